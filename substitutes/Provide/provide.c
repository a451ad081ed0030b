/* libProvide.so: the stand-in for the catalogue's text provider.
 *
 * CPR_GetTestText gives the user texts the registration library asks for, in
 * our own wording; any other number gives "". The result is never NULL and
 * belongs to the library. ProvideInitialize accepts the user settings file
 * and its section; the stand-in keeps nothing and answers 1 when a path was
 * given.
 */
#include <stddef.h>
#include "platform/export.h"

struct ProvidedText {
  long number;
  const char *text;
};

static const struct ProvidedText kTexts[] = {
    {991, "Zuva registration"},
    {3276, "Cannot determine the workstation's host name or"},
    {12502, "No backbone address is configured for this workstation."},
};

ZUVA_EXPORT const char *CPR_GetTestText(long number) {
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
    if (kTexts[i].number == number) return kTexts[i].text;
  }
  return "";
}

ZUVA_EXPORT int ProvideInitialize(const char *ini_path, const char *section) {
  (void)section;
  return ini_path != NULL && ini_path[0] != '\0';
}

/* The boundary between Kolvit and the two libraries of the catalogue
 * installation it relies on.
 *
 * Provide ("Provide.dll", libProvide.so) is linked at load time: Kolvit
 * cannot load without it. ZuvaMsg ("ZuvaMsg.dll", libZuvaMsg.so) is loaded at
 * run time and only its function ShowZuvaMsg is called. Plain C calling
 * convention; texts are NUL-terminated, in the ANSI code page.
 */
#ifndef KOLVIT_OUTSIDE_LIBRARIES_H
#define KOLVIT_OUTSIDE_LIBRARIES_H

#ifdef __cplusplus
extern "C" {
#endif

/* A user text by its number; never NULL (unknown numbers give ""). The text
 * belongs to the library. */
const char *CPR_GetTestText(long number);

/* Prepares the text provider for the user settings file and its section;
 * the result is not used. */
int ProvideInitialize(const char *ini_path, const char *section);

/* ShowZuvaMsg of ZuvaMsg, looked up by name. */
typedef int (*ShowZuvaMsgFunction)(int a, const char *ini, int b, int c, const char *text,
                                   const char *caption, int owner, int d, int e);

#ifdef __cplusplus
}
#endif

/* Text numbers Kolvit asks the provider for. */
enum {
  KOLVIT_TEXT_DEBUG_CAPTION = 991,   /* caption of the debug displays */
  KOLVIT_TEXT_NO_HOST = 3276,        /* host name or address not available */
  KOLVIT_TEXT_NO_TARGET = 12502      /* no target address configured */
};

#endif

#include "windows_names.h"

#include <string>

#include "ascii_text.h"

namespace platform {

namespace {

// COM and LPT take a digit, or a superscript one, two or three (one byte in
// the ANSI code page, two in UTF-8).
bool IsPortNumber(std::string_view number) {
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  for (const std::string_view superscript : {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
    if (number == superscript) return true;
  }
  return false;
}

}  // namespace

// Windows opens a device for these names in any folder, whatever follows the
// first dot and whatever the letter case.
bool IsWindowsDeviceName(std::string_view name) {
  std::string base = AsciiUpper(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (base == device) return true;
  }
  const std::string_view prefix = std::string_view(base).substr(0, 3);
  return (prefix == "COM" || prefix == "LPT") && IsPortNumber(std::string_view(base).substr(3));
}

}  // namespace platform

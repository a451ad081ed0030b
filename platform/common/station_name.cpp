// The station-name rule of the mailbox, the same on every platform, so that a
// station list means the same wherever it is read.
#include <cstddef>
#include <string>
#include <string_view>

#include "ascii_text.h"
#include "platform/messenger.h"
#include "windows_names.h"

namespace platform {

namespace {

bool HoldsPathCharacter(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') return true;
  }
  return name.find("..") != std::string_view::npos;
}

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

bool IsDeliverableStationName(const std::string& station) {
  if (station.empty() || HoldsPathCharacter(station)) return false;
  // Windows drops trailing dots and blanks from a file name.
  if (station.back() == '.' || station.back() == ' ') return false;
  return !IsWindowsDeviceName(station);
}

}  // namespace platform

// The station-name rule of the mailbox, the same on every platform, so that a
// station list means the same wherever it is read.
#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace

bool IsDeliverableStationName(const std::string& station) {
  if (station.empty() || HoldsPathCharacter(station)) return false;
  // Windows drops trailing dots and blanks from a file name.
  if (station.back() == '.' || station.back() == ' ') return false;
  return !IsWindowsDeviceName(station);
}

}  // namespace platform

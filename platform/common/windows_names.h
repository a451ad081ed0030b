// Names that Windows does not take as file names.
#pragma once
#include <string_view>

namespace platform {

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with a
// superscript 1-3), in any letter case, with or without an extension or
// trailing blanks: Windows opens the device instead of a file in any folder.
bool IsWindowsDeviceName(std::string_view name);

}  // namespace platform

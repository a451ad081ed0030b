// The local host name.
#pragma once
#include <string>

namespace platform {

// False (and out empty) when the system cannot tell. At most 255 bytes.
bool GetHostName(std::string& out);

}  // namespace platform

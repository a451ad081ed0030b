// The process environment, read the same way by every layer: on Windows
// through the wide calls (the C library's narrow copy is not kept in step
// with them), on Linux through the C library.
#pragma once
#include <optional>
#include <string>

namespace platform {

// The variable's value in the ANSI code page; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

// The variable's value; "" when it is not set.
inline std::string EnvironmentText(const char* name) { return EnvironmentVariable(name).value_or(""); }

}  // namespace platform

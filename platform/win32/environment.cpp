#include "platform/environment.h"

#include <windows.h>

#include "wide_text.h"

namespace platform {

std::optional<std::string> EnvironmentVariable(const char* name) {
  const std::wstring wide_name = Wide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  value.resize(length < needed ? length : 0);
  return Narrow(value);
}

}  // namespace platform

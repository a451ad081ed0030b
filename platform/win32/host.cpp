#include "platform/host.h"

#include <windows.h>

#include "wide_text.h"

namespace platform {

// The DNS host name, what the sockets' gethostname answers, without having
// to start the sockets library for it.
bool GetHostName(std::string& out) {
  out.clear();
  wchar_t buffer[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) return false;
  out = Narrow(std::wstring(buffer, size)).substr(0, 255);
  return !out.empty();
}

}  // namespace platform

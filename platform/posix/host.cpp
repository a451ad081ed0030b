#include "platform/host.h"

#include <unistd.h>

#include <cstring>

namespace platform {

bool GetHostName(std::string& out) {
  out.clear();
  char buffer[256] = {};
  // The name may be cut without a terminator when it does not fit.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return false;
  out.assign(buffer, strnlen(buffer, sizeof buffer - 1));
  return !out.empty();
}

}  // namespace platform

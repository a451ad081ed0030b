#include <cstdio>
#include <string>

#include "platform/message_box.h"

namespace platform {

std::string MessageBoxLine(const std::string& text) {
  std::string line;
  line.reserve(text.size() + 1);
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line + "\n";
}

void WriteMessageBoxLine(const std::string& text) {
  const std::string line = MessageBoxLine(text);
  // One write, so that lines of concurrent writers do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform

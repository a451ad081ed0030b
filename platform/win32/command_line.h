// A Windows command line that the child's C runtime splits back into exactly
// the arguments given (CommandLineToArgvW's rules).
#pragma once
#include <string>
#include <vector>

namespace platform {

std::wstring QuotedCommandLine(const std::vector<std::string>& args);

}  // namespace platform

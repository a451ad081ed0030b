// Starting a program without waiting for it.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Starts program with the argument vector args (args[0] is the program's own
// name), without a shell, and returns at once. The child's standard input and
// output are /dev/null, so a web server waiting for the caller's output is
// not held up by it. False when the program cannot be started.
bool StartProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform

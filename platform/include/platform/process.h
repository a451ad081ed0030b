// Starting a program without waiting for it.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Starts program (a path, not searched in PATH) with the argument vector args
// (args[0] is the program's own name; empty args means {program}), without a
// shell, and returns at once. The child's standard input, output and error
// are /dev/null, so a web server waiting for the end of the caller's output
// or error output is not held up by it; the environment is inherited, no
// descriptor is; every signal starts with its default action, none blocked. False when the
// program cannot be started. Programs started earlier that have ended are
// reaped at each call; no signal setting of the caller is changed.
bool StartProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform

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
// On Windows the arguments are quoted into one command line so that the
// child's C runtime splits it back into exactly args; the child's standard
// streams are the null device and it inherits no other handle.
bool StartProgram(const std::string& program, const std::vector<std::string>& args);

// The file name of a program of this system: "Nudra" on Linux, "Nudra.exe" on Windows.
std::string ExecutableFileName(const std::string& program);

}  // namespace platform

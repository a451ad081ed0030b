// Staging names and the sweep of the ones ended processes left behind: the
// grammar and the rule are the same on every platform (staging_names.cpp);
// each platform's files.cpp gives the few OS steps below.
//
// A staging name is "<target's name>.<count>-<random>-<ProcessTag()>.new".
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kStagingSuffix[] = ".new";

// A name for a new file in folder that becomes target: unique to this process
// among all hosts sharing the folder, with a count for this process and a
// random number against a leftover of an earlier process of the same pid;
// never ending like the target.
std::string StagingName(const std::string& folder, const std::string& target);

// --- The OS steps (posix/files.cpp, win32/files.cpp) ---

// The part of ProcessTag that every process of this boot shares: "<boot
// id>-<pid namespace>" on Linux ("" when /proc does not tell them),
// "<computer name>-<boot time>" on Windows.
const std::string& MachineAndBootTag();
unsigned long CurrentProcessNumber();
// True when no process of this number runs (one that is there or that cannot
// be asked about counts as running).
bool ProcessHasEnded(unsigned long pid);
// A number that differs between processes and calls; it needs no strength.
unsigned StagingRandom();
// Deletes each file of folder whose name doomed accepts; only names are read.
void DeleteMatchingFiles(const std::string& folder, const std::function<bool(std::string_view name)>& doomed);

}  // namespace platform

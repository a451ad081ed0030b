#include "staging_names.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/files.h"
#include "platform/folders.h"

namespace platform {

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string FileNameOf(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  return path.substr(start);
}

// True when name ends in "-" + ProcessTag() of a process of this machine
// and boot that no longer runs. Anything else (another host, an earlier
// boot, a pid that runs, a name of another form) is kept.
bool EndsWithTagOfEndedProcess(std::string_view name) {
  const std::string& here = MachineAndBootTag();
  const std::size_t pid_dash = name.rfind('-');
  if (here.empty() || pid_dash == std::string_view::npos || pid_dash < here.size() + 1) return false;
  const std::string_view pid_text = name.substr(pid_dash + 1);
  if (name.substr(pid_dash - here.size() - 1, here.size() + 1) != "-" + here || !AllDigits(pid_text) ||
      pid_text.size() > 9) {
    return false;
  }
  const unsigned long pid = std::stoul(std::string(pid_text));
  return pid != CurrentProcessNumber() && ProcessHasEnded(pid);
}

}  // namespace

std::string ProcessTag() {
  const std::string& here = MachineAndBootTag();
  return (here.empty() ? "0-0" : here) + "-" + std::to_string(CurrentProcessNumber());
}

std::string StagingName(const std::string& folder, const std::string& target) {
  static std::atomic<unsigned> count{0};
  char middle[32];
  std::snprintf(middle, sizeof middle, ".%u-%08x-", count++, StagingRandom());
  return JoinPath(folder, FileNameOf(target) + middle + ProcessTag() + kStagingSuffix);
}

// Only names are read, no file is opened: cheap enough for every replacement.
void RemoveLeftoversOfEndedProcesses(const std::string& folder, const std::string& prefix,
                                     const std::string& suffix) {
  DeleteMatchingFiles(folder, [&](std::string_view name) {
    return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix &&
           EndsWithTagOfEndedProcess(name.substr(0, name.size() - suffix.size()));
  });
}

}  // namespace platform

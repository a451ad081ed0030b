#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

#include "started_programs.h"

extern char** environ;

namespace platform {

namespace {

// Programs started here and not yet reaped. Each start reaps those that have
// ended, so a long-lived caller does not gather zombies; no process-wide
// signal setting is changed, so the caller's own waitpid keeps working.
std::mutex& StartedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<pid_t>& StartedPrograms() {
  static std::vector<pid_t> pids;
  return pids;
}

void Remember(pid_t pid) {
  std::lock_guard<std::mutex> guard(StartedMutex());
  StartedPrograms().push_back(pid);
}

}  // namespace

void ReapEndedPrograms() {
  std::lock_guard<std::mutex> guard(StartedMutex());
  std::erase_if(StartedPrograms(), [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool StartProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> texts = args;
  if (texts.empty()) texts.push_back(program);
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Only the three standard descriptors pass to the child: a file, lock or
  // pipe the caller holds open must not live on in a program that may outlast it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling and nothing blocked,
  // whatever the caller set (ignored signals and the mask survive an exec).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  sigset_t nothing_blocked;
  sigemptyset(&nothing_blocked);
  posix_spawnattr_setsigmask(&attributes, &nothing_blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  ReapEndedPrograms();
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  Remember(pid);
  return true;
}

std::string ExecutableFileName(const std::string& program) { return program; }

}  // namespace platform

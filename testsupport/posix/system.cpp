// Running programs and the environment on Linux.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../system.h"
#include "testsupport/testsupport.h"

namespace testsupport {

std::string CreateTempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string pattern = base + "/zuva-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) == nullptr ? "" : buffer.data();
}

void SetVariable(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void UnsetVariable(const std::string& name) { unsetenv(name.c_str()); }

bool ChildrenKeepSystemDrive() { return true; }

bool RunsUnderWine() { return false; }

namespace {

// Pipes of one child: index 0 is read, 1 is write.
struct Pipes {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~Pipes() {
    for (int* pair : {in, out, err}) {
      for (int i = 0; i < 2; ++i) {
        if (pair[i] >= 0) close(pair[i]);
      }
    }
  }
  bool Open() { return pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0; }
};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::vector<char*> CStringVector(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Feeds stdin and drains stdout/stderr together, so that neither side blocks
// on a full pipe. Returns false when the deadline passed.
bool PumpChildPipes(int& stdin_fd, int& stdout_fd, int& stderr_fd, const std::string& input,
                    RunResult& result, std::chrono::steady_clock::time_point deadline) {
  std::size_t written = 0;
  if (input.empty()) CloseFd(stdin_fd);
  while (stdout_fd >= 0 || stderr_fd >= 0 || stdin_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[3] = {{stdin_fd, POLLOUT, 0}, {stdout_fd, POLLIN, 0}, {stderr_fd, POLLIN, 0}};
    int ready = poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (stdin_fd >= 0 && fds[0].revents != 0) {
      ssize_t n = write(stdin_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      bool would_block = n < 0 && (errno == EAGAIN || errno == EINTR);
      if ((n < 0 && !would_block) || written == input.size()) CloseFd(stdin_fd);  // EPIPE: the child stopped reading
    }
    std::pair<int*, std::string*> readers[2] = {{&stdout_fd, &result.out}, {&stderr_fd, &result.err}};
    for (int i = 0; i < 2; ++i) {
      if (*readers[i].first < 0 || fds[i + 1].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(*readers[i].first, buffer, sizeof buffer);
      if (n > 0) {
        readers[i].second->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseFd(*readers[i].first);
      }
    }
  }
  return true;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult RunProgram(const std::string& program_path, const EnvMap& env, const std::string& stdin_bytes,
                     const RunOptions& options) {
  RunResult result;
  Pipes pipes;
  if (!pipes.Open()) {
    ADD_FAILURE() << "cannot create pipes";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
  if (!options.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }

  std::vector<std::string> argv_texts = {program_path};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> argv = CStringVector(argv_texts);
  std::vector<char*> envp = CStringVector(env_texts);

  // A child that exits before reading its input must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = -1;
  int spawn_error = posix_spawn(&pid, program_path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    ADD_FAILURE() << "cannot start " << program_path << ": " << std::strerror(spawn_error);
    return result;
  }
  CloseFd(pipes.in[0]);
  CloseFd(pipes.out[1]);
  CloseFd(pipes.err[1]);
  // Writes to the child must never block: it may be waiting for us to drain its output.
  fcntl(pipes.in[1], F_SETFL, fcntl(pipes.in[1], F_GETFL) | O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  if (!PumpChildPipes(pipes.in[1], pipes.out[0], pipes.err[0], stdin_bytes, result, deadline)) {
    result.timedOut = true;
    kill(pid, SIGKILL);
  }
  result.exitCode = WaitForExit(pid);
  return result;
}

struct NameWatch::State {
  int fd = -1;
};

NameWatch::NameWatch(const std::string& folder) : state_(new State{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)}) {
  if (state_->fd < 0 || inotify_add_watch(state_->fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    ADD_FAILURE() << "cannot watch " << folder;
  }
}

NameWatch::~NameWatch() {
  if (state_->fd >= 0) close(state_->fd);
}

std::vector<std::string> NameWatch::Appeared() {
  std::vector<std::string> names;
  alignas(inotify_event) char events[4096];
  for (ssize_t size; (size = read(state_->fd, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) names.push_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

}  // namespace testsupport

#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/folders.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

// Waits until the started program has written its file (it renames it into
// place when done).
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !testsupport::FileExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testsupport::ReadFileBytes(path);
}

const std::string kWriter = testsupport::BuildDir() + "/tests/platform_test_writer";

TEST(ProcessTest, StartsAProgramWithItsArgumentsUntouchedAndAnEmptyInput) {
  testsupport::TempDir temp;
  const std::string out = temp.Path("out file.txt");
  ASSERT_TRUE(StartProgram(kWriter, {"writer", out, "\"New order 4711 arrived\"", "a b", "$HOME;|`x`", ""}));
  EXPECT_EQ(WaitForFile(out), "\"New order 4711 arrived\"\na b\n$HOME;|`x`\n\n");
}

// The states ('R', 'S', 'Z', ...) of this process's children.
std::vector<char> ChildStates() {
  std::vector<char> states;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    fields >> state >> parent;
    if (parent == getpid()) states.push_back(state);
  }
  return states;
}

bool AllChildrenEnded() {
  std::vector<char> states = ChildStates();
  return std::all_of(states.begin(), states.end(), [](char state) { return state == 'Z'; });
}

TEST(ProcessTest, ManyStartsLeaveNoZombiesBehind) {
  testsupport::TempDir temp;
  for (int i = 0; i < 6; ++i) {
    const std::string out = temp.Path("out" + std::to_string(i));
    ASSERT_TRUE(StartProgram(kWriter, {"writer", out}));
    EXPECT_EQ(WaitForFile(out), "");
  }
  for (int i = 0; i < 500 && !AllChildrenEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(AllChildrenEnded());
  // The next start reaps every program that has ended; only it may be left.
  ASSERT_TRUE(StartProgram(kWriter, {"writer", temp.Path("last")}));
  EXPECT_LE(ChildStates().size(), 1u);
  WaitForFile(temp.Path("last"));
}

// Whatever the caller holds open, blocks or ignores must not reach the
// started program: a leaked descriptor (a lock, the web server's pipe) would
// live on in it, and an inherited mask or ignored signal would make it
// unstoppable.
TEST(ProcessTest, TheProgramInheritsNoDescriptorsBlockedOrIgnoredSignals) {
  testsupport::TempDir temp;
  const std::string out = temp.Path("state");
  int leaked = open(temp.path().c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  struct sigaction ignore = {}, previous_hup = {}, previous_int = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &previous_hup);
  sigaction(SIGINT, &ignore, &previous_int);

  bool started = StartProgram(kWriter, {"writer", out, "--state"});

  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGHUP, &previous_hup, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  close(leaked);
  ASSERT_TRUE(started);
  std::istringstream state(WaitForFile(out));
  std::string fds, line;
  for (int i = 0; i < 3 && std::getline(state, line); ++i) fds += line + "\n";
  // Standard error too: a web server waits for the caller's error output to end.
  EXPECT_EQ(fds, "fd 0 /dev/null\nfd 1 /dev/null\nfd 2 /dev/null\n");
  // Signals 1 to 31 are bits 0 to 30; the C library's own real-time signals
  // above them are its business.
  std::string label, blocked_mask, ignored_mask;
  state >> label >> blocked_mask >> label >> ignored_mask;
  EXPECT_EQ(label, "SigIgn:");
  EXPECT_EQ(std::stoull(blocked_mask, nullptr, 16) & 0x7FFFFFFFu, 0u) << blocked_mask;
  EXPECT_EQ(std::stoull(ignored_mask, nullptr, 16) & 0x7FFFFFFFu, 0u) << ignored_mask;
}

TEST(ProcessTest, AMissingProgramIsReported) {
  EXPECT_FALSE(StartProgram("/no/such/program", {"program"}));
}

}  // namespace
}  // namespace platform

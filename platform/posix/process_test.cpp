#include "platform/process.h"

#include <gtest/gtest.h>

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

TEST(ProcessTest, AMissingProgramIsReported) {
  EXPECT_FALSE(StartProgram("/no/such/program", {"program"}));
}

}  // namespace
}  // namespace platform

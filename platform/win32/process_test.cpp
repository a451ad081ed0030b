#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

// Waits until the started program has written its file (it renames it into
// place when done).
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000 && !testsupport::FileExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testsupport::ReadFileBytes(path);
}

const std::string kWriter = testsupport::BuildDir() + "/tests/platform_test_writer.exe";

// The child's C runtime must split the command line back into exactly these
// arguments: quotes, blanks, backslashes before quotes and at the end, empty ones.
TEST(ProcessTest, StartsAProgramWithItsArgumentsUntouchedAndAnEmptyInput) {
  testsupport::TempDir temp;
  const std::string out = temp.Path("out file.txt");
  const std::vector<std::string> args = {
      "\"New order 4711 arrived\"", "a b", "%PATH%;|`x`", "", "C:\\a b\\", "x\\\"y", "\\\\server\\share", "tab\there"};
  std::vector<std::string> argv = {"writer", out};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_TRUE(StartProgram(kWriter, argv));
  std::string expected;
  for (const std::string& arg : args) expected += arg + "\n";
  EXPECT_EQ(WaitForFile(out), expected);
}

// The child's standard streams are the null device, and a handle the caller
// made inheritable (a pipe to the web server, a locked file) stays behind.
TEST(ProcessTest, TheChildGetsTheNullDeviceAndNoHandleOfTheCaller) {
  testsupport::TempDir temp;
  const std::string out = temp.Path("state.txt");
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  const std::string value = std::to_string(reinterpret_cast<INT_PTR>(write_end));
  ASSERT_TRUE(StartProgram(kWriter, {"writer", out, "--state", value}));
  EXPECT_EQ(WaitForFile(out), "stdin char\nstdout char\nstderr char\nhandle " + value + " closed\n");
  CloseHandle(read_end);
  CloseHandle(write_end);
}

TEST(ProcessTest, AMissingProgramFails) {
  EXPECT_FALSE(StartProgram(testsupport::BuildDir() + "/tests/no_such_program.exe", {}));
}

TEST(ProcessTest, ProgramsOfThisSystemEndInExe) { EXPECT_EQ(ExecutableFileName("Nudra"), "Nudra.exe"); }

}  // namespace
}  // namespace platform

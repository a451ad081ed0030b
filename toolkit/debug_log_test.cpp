#include "toolkit/debug_log.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/testsupport.h"

namespace {

class DebugLogTest : public ::testing::Test {
 protected:
  ~DebugLogTest() override { InstallServiceSettings({}); }

  // Each setting writes a log of its own name.
  void SetDebug(int debug) {
    ServiceSettings settings;
    settings.debugFile = temp_.Path("Test" + std::to_string(debug) + ".dbg");
    settings.debug = debug;
    InstallServiceSettings(settings);
  }
  std::string Log() const { return testsupport::ReadFileBytes(CurrentSettings().debugFile); }

  testsupport::TempDir temp_;
};

// Debug is the first character of the setting minus '0': "-1" reads as -3,
// "Yes" as 41. The plain records go out for anything but 0; Halmo's graded
// ones only from their level up.
TEST_F(DebugLogTest, PlainRecordsNeedAnyDebugValueGradedOnesTheirLevel) {
  struct Case {
    int debug;
    const char* expected;
  };
  const Case cases[] = {
      {0, ""},
      {1, "plain\r\nlevel 1\r\n"},
      {2, "plain\r\nlevel 1\r\nlevel 2\r\n"},
      {-3, "plain\r\n"},
      {41, "plain\r\nlevel 1\r\nlevel 2\r\n"},
  };
  for (const Case& c : cases) {
    SetDebug(c.debug);
    DebugLogLine("plain");
    DebugLogLine("level 1", 1);
    DebugLogLine("level 2", 2);
    EXPECT_EQ(Log(), c.expected) << "Debug " << c.debug;
  }
}

// The marker lines are what readers of the log search for, letter for letter.
TEST_F(DebugLogTest, BlocksStandBetweenTheirMarkerLinesAsTheyAreWritten) {
  SetDebug(1);
  DebugLogBlock(kDebugStart, "a", kDebugEnd);
  DebugLogBlock(kDebugRequestStart, "b\nc", kDebugRequestEnd);
  DebugLogBlock(kDebugResponseStart, "d", kDebugResponseEnd, 1);
  DebugLogBlock(kDebugResponseStart, "e", kDebugOrderListResponseEnd);
  DebugLogBlock(kDebugZuvaResponseStart, "f", kDebugZuvaResponseEnd);
  DebugLogBlock(kDebugStart, "not written", kDebugEnd, 2);
  EXPECT_EQ(Log(),
            "***********************START***********************\r\n"
            "a\r\n"
            "***********************END***********************\r\n"
            "***********************START Request***********************\r\n"
            "b\r\nc\r\n"
            "***********************END Request***********************\r\n"
            "***********************START Response***********************\r\n"
            "d\r\n"
            "***********************END Response***********************\r\n"
            "***********************START Response***********************\r\n"
            "e\r\n"
            "***********************END Respone***********************\r\n"
            "***********************START Response ZUVA***********************\r\n"
            "f\r\n"
            "***********************END Response ZUVA***********************\r\n");
}

}  // namespace

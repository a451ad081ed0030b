#include "toolkit/notifier_start.h"

#include <gtest/gtest.h>

#include <string>

// The start itself is watched by the services' program tests, whose Nudra
// lies in their program folder; a test program's folder holds none.
TEST(StartStationNotifierTest, RefusesTooLongCommandLinesAndMissingPrograms) {
  EXPECT_FALSE(StartStationNotifier("\"text\"", std::string(kNotifierCommandLineCapacity, 'x')));
  EXPECT_FALSE(StartStationNotifier("\"text\"", "/tmp/stations.ini"));
}

#include <gtest/gtest.h>

#include <string>

#include "platform/messenger.h"

namespace platform {
namespace {

TEST(StationNameTest, RefusesEveryNameThatWouldBeAPathOnSomePlatform) {
  const std::string refused[] = {
      "", ".", "..", "../../etc/zuvax", "a..b", "/etc/zuvaabs", "a/b", "C:\\zuvawin", "a\\b", "\\\\srv\\x",
      "C:", "WS:1", std::string("a\0b", 3), "a\tb", "a\rb", "a\nb", "a\x7F" "b", "WS01.", "WS01 ",
      "CON", "con", "Con.txt", "NUL", "nul.x.y", "PRN", "AUX", "AUX .log", "CONIN$", "conout$",
      "COM1", "com9", "COM0", "LPT1.txt", "lpt5", "COM\xB9", "LPT\xC2\xB2", "com\xC2\xB3.x"};
  for (const std::string& name : refused) EXPECT_FALSE(IsDeliverableStationName(name)) << name;
}

TEST(StationNameTest, AcceptsWorkstationNames) {
  const std::string accepted[] = {
      "WS01", "ws-02", "O'B", "a=b", ";x", "[S]", ".hidden", "a.b", " lead", "WS\xE4", "WS\xC3\xA4",
      "CONSOLE", "CON1", "NULL", "COM10", "COM", "LPT", "COMA", "AUXILIARY", "xCON", "COM\xB4"};
  for (const std::string& name : accepted) EXPECT_TRUE(IsDeliverableStationName(name)) << name;
}

}  // namespace
}  // namespace platform

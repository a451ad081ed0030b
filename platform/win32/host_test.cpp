#include "platform/host.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace platform {
namespace {

TEST(HostTest, GivesTheSystemsHostName) {
  wchar_t expected[256] = {};
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, expected, &size));
  std::string name;
  ASSERT_TRUE(GetHostName(name));
  EXPECT_EQ(name.size(), size);
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 255u);
}

}  // namespace
}  // namespace platform

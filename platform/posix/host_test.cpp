#include "platform/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(HostTest, GivesTheSystemsHostName) {
  char expected[256] = {};
  gethostname(expected, sizeof expected - 1);
  std::string name;
  ASSERT_TRUE(GetHostName(name));
  EXPECT_EQ(name, expected);
  EXPECT_LE(name.size(), 255u);
}

}  // namespace
}  // namespace platform

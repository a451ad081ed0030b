#include "order_folder.h"

#include <gtest/gtest.h>

namespace {

TEST(IsUsableOrderName, OnlyPlainNamesWithinTheirCapacity) {
  const std::pair<std::string, bool> cases[] = {
      {"4711_001", true},  {"a.b", true},         {"", true},           {std::string(16, 'x'), true},
      {std::string(17, 'x'), false},              {"../x", false},      {"..", false},
      {"a..b", false},     {"x/y", false},        {"/abs", false},      {"x\\y", false},
      {std::string("a\0b", 3), false},            {"a\tb", false},      {"a\rb", false},
      {"a\nb", false},
  };
  for (const auto& [name, usable] : cases) {
    EXPECT_EQ(usable, IsUsableOrderName(name, 16)) << "[" << name << "]";
  }
}

}  // namespace

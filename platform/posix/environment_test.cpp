#include "platform/environment.h"

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

struct EnvironmentCase {
  const char* label;
  const char* value;  // testsupport::kUnset removes the variable
  bool set;
  const char* text;
};

class EnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

// Unset and empty differ for EnvironmentVariable and read alike as text; a
// value comes back whole, blanks and the "=" included.
TEST_P(EnvironmentTest, ReadsTheVariable) {
  const EnvironmentCase& c = GetParam();
  testsupport::ScopedEnv env({{"ZUVA_ENVIRONMENT_TEST", c.value}});
  const std::optional<std::string> value = platform::EnvironmentVariable("ZUVA_ENVIRONMENT_TEST");
  EXPECT_EQ(value.has_value(), c.set);
  EXPECT_EQ(value.value_or("<none>"), c.set ? c.text : "<none>");
  EXPECT_EQ(platform::EnvironmentText("ZUVA_ENVIRONMENT_TEST"), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentTest,
                         ::testing::Values(EnvironmentCase{"Value", " a=b c ", true, " a=b c "},
                                           EnvironmentCase{"Empty", "", true, ""},
                                           EnvironmentCase{"Unset", testsupport::kUnset, false, ""}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

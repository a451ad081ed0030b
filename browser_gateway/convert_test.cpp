// CConvert: the form field decoding and the code-page conversion.
#include "convert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConvertTest, HexValueSkipsBlanksAndStopsAtTheFirstOtherCharacter) {
  const CConvert convert;
  const std::pair<std::string, int> cases[] = {
      {"41", 0x41}, {"fF", 0xFF}, {"4 ", 4}, {" 4", 4}, {"\t1", 1}, {"zz", 0}, {"4z", 4}, {"", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(convert.HexValue(text), value) << text;
}

TEST(ConvertTest, UrlDecode) {
  const CConvert convert;
  struct Case {
    std::string text;
    bool plusToBlank;
    std::string decoded;
  } cases[] = {
      {"%41%42", true, "AB"},
      {"%4 1", true, std::string("\x04") + "1"},  // the blank inside the two characters is skipped
      {"%zz", true, std::string(1, '\0')},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"%2B", true, " "},  // the plus replacement comes last
      {"%2B", false, "+"},
      {"%3CMESSAGE%3E+x&other=1", true, "<MESSAGE> x&other=1"},
      {"%C3%A4", true, "\xC3\xA4"},
      {"100%", true, std::string("100") + '\0'},
      {"%4", true, std::string("\x04")},
  };
  for (const Case& c : cases) EXPECT_EQ(convert.UrlDecode(c.text, c.plusToBlank), c.decoded) << c.text;
}

TEST(ConvertTest, ConvertsUtf8AnswersToTheAnsiCodePage) {
  std::string out;
  ASSERT_TRUE(CConvert().ConvertCodePage("Stra\xC3\x9F" "e", 65001, out, 0));
  EXPECT_EQ(out, "Stra\xDF" "e");
}

}  // namespace

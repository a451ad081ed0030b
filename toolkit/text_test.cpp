#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextHelpersTest, LetterCaseChangesAsciiLettersOnly) {
  // Code page letters (é, Ä in Windows-1252) and UTF-8 bytes stay as they are.
  const std::string mixed = "aZ09_-\xE9\xC4\xC3\xA9";
  EXPECT_EQ(AsciiUpper(mixed), "AZ09_-\xE9\xC4\xC3\xA9");
  EXPECT_EQ(AsciiLower(mixed), "az09_-\xE9\xC4\xC3\xA9");
  std::string in_place = "ListOrder";
  AsciiUpperInPlace(in_place);
  EXPECT_EQ(in_place, "LISTORDER");
  AsciiLowerInPlace(in_place);
  EXPECT_EQ(in_place, "listorder");

  EXPECT_TRUE(EqualNoCase("Utf-8", "UTF-8"));
  EXPECT_TRUE(EqualNoCase("", ""));
  EXPECT_FALSE(EqualNoCase("UTF-8", "UTF-8 "));
  EXPECT_FALSE(EqualNoCase("\xE9", "\xC9"));  // é and É differ: not ASCII
  EXPECT_FALSE(EqualNoCase("[", "{"));        // 0x5B and 0x7B are not letters
}

TEST(TextHelpersTest, TrimsTakeOnlyTheGivenBytesAtTheEnds) {
  struct Case {
    const char* text;
    const char* blanks;
    const char* expected;
  };
  const Case cases[] = {
      {" \t\r\n\v\f a b \r\n", nullptr, "a b"},
      {"", nullptr, ""},
      {" \t\r\n", nullptr, ""},
      {"\r\n x \t", " \t", "\r\n x"},
      {"xx", " ", "xx"},
  };
  for (const Case& c : cases) {
    const std::string_view trimmed = c.blanks == nullptr ? Trimmed(c.text) : Trimmed(c.text, c.blanks);
    EXPECT_EQ(trimmed, c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(StripLeading("\t\t x\t", "\t"), " x\t");
  EXPECT_EQ(StripLeading("\t\t", "\t"), "");
}

TEST(TextHelpersTest, EscapedTextIsNeverCutInsideAnEntityReference) {
  struct Case {
    const char* text;
    std::size_t capacity;
    const char* expected;
  };
  const Case cases[] = {
      {"a&amp;b", 7, "a&amp;b"},  // fits
      {"a&amp;b", 6, "a&amp;"},   // the cut falls right after the reference
      {"a&amp;b", 5, "a"},        // inside: the reference goes whole
      {"a&amp;b", 2, "a"},
      {"a&amp;b", 1, "a"},
      {"&quot;&quot;", 10, "&quot;"},
      {"abc;", 2, "ab"},  // a semicolon without a reference is text
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    CutEscapedText(text, c.capacity);
    EXPECT_EQ(text, c.expected) << c.text << " cut to " << c.capacity;
  }
}

}  // namespace

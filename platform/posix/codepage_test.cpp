#include "platform/codepage.h"

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

class CodepageTest : public ::testing::Test {
 protected:
  // The ANSI code page is Windows-1252 unless a test says otherwise.
  testsupport::ScopedEnv env_{{{"ZUVA_ANSI_CODEPAGE", testsupport::kUnset}}};
};

TEST_F(CodepageTest, AnsiAndUtf8RoundTripThroughUtf16) {
  struct Case {
    std::string ansi;
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {"", u"", ""},
      {"Plain ASCII 123", u"Plain ASCII 123", "Plain ASCII 123"},
      {"Gr\xfc\xdf" "e \x80 \x84\x93", u"Grüße € „“", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xe2\x80\x9e\xe2\x80\x9c"},
      // Windows maps the five bytes that 1252 leaves undefined to U+0081 etc.
      {"\x81\x8d\x8f\x90\x9d", u"\u0081\u008d\u008f\u0090\u009d", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},
  };
  for (const Case& c : cases) {
    std::u16string utf16;
    std::string back;
    ASSERT_TRUE(ToUtf16Strict(c.ansi, kAnsiCodePage, utf16));
    EXPECT_EQ(utf16, c.utf16);
    ASSERT_TRUE(FromUtf16Strict(c.utf16, kAnsiCodePage, back));
    EXPECT_EQ(back, c.ansi);
    ASSERT_TRUE(ToUtf16(c.utf8, kUtf8CodePage, utf16));
    EXPECT_EQ(utf16, c.utf16);
    ASSERT_TRUE(FromUtf16(c.utf16, kUtf8CodePage, back));
    EXPECT_EQ(back, c.utf8);
    ASSERT_TRUE(ToUtf16(c.ansi, 1252, utf16));  // 1252 by number is the same
    EXPECT_EQ(utf16, c.utf16);
  }
}

TEST_F(CodepageTest, EveryAnsiByteSurvivesARoundTrip) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  std::u16string utf16;
  std::string back;
  ASSERT_TRUE(ToUtf16Strict(all, kAnsiCodePage, utf16));
  ASSERT_TRUE(FromUtf16Strict(utf16, kAnsiCodePage, back));
  EXPECT_EQ(back, all);
}

TEST_F(CodepageTest, PlainConversionsReplaceStrictOnesFail) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string plain;
  };
  const Case invalid_utf8[] = {
      {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence at the end", "a\xe2\x82", u"a\uFFFD\uFFFD"},
      {"encoded surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong slash", "\xc0\xaf", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : invalid_utf8) {
    std::u16string out = u"stale";
    ASSERT_TRUE(ToUtf16(c.utf8, kUtf8CodePage, out)) << c.what;
    EXPECT_EQ(out, c.plain) << c.what;
    EXPECT_FALSE(ToUtf16Strict(c.utf8, kUtf8CodePage, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }

  struct OutCase {
    const char* what;
    std::u16string utf16;
    unsigned codePage;
    std::string plain;
  };
  const OutCase unrepresentable[] = {
      {"Cyrillic in 1252", u"a\u0416b", kAnsiCodePage, "a?b"},
      {"character outside the BMP in 1252", u"a\U0001F600b", kAnsiCodePage, "a?b"},
      {"lone high surrogate to UTF-8", std::u16string(u"a") + char16_t(0xD800) + u"b", kUtf8CodePage,
       "a\xef\xbf\xbd" "b"},
      {"lone low surrogate at the end to 1252", std::u16string(u"a") + char16_t(0xDC00), kAnsiCodePage, "a?"},
  };
  for (const OutCase& c : unrepresentable) {
    std::string out = "stale";
    ASSERT_TRUE(FromUtf16(c.utf16, c.codePage, out)) << c.what;
    EXPECT_EQ(out, c.plain) << c.what;
    EXPECT_FALSE(FromUtf16Strict(c.utf16, c.codePage, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST_F(CodepageTest, TheAnsiCodePageCanBeNamedByTheEnvironment) {
  testsupport::ScopedEnv env({{"ZUVA_ANSI_CODEPAGE", "ISO-8859-5"}});
  std::u16string utf16;
  ASSERT_TRUE(ToUtf16Strict("\xb6", kAnsiCodePage, utf16));
  EXPECT_EQ(utf16, u"\u0416");
  // The five-byte rule belongs to Windows-1252 only.
  std::string out;
  EXPECT_FALSE(FromUtf16Strict(u"\u0081", 1251, out) && out == "\x81");
}

TEST_F(CodepageTest, AnUnknownCodePageFails) {
  std::u16string utf16;
  std::string out;
  EXPECT_FALSE(ToUtf16("a", 99999, utf16));
  EXPECT_FALSE(FromUtf16(u"a", 99999, out));
  testsupport::ScopedEnv env({{"ZUVA_ANSI_CODEPAGE", "NO-SUCH-CHARSET"}});
  EXPECT_FALSE(ToUtf16("a", kAnsiCodePage, utf16));
}

}  // namespace
}  // namespace platform

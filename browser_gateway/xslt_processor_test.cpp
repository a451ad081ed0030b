// CXSLTProcessor (libxslt on Linux, MSXML on Windows): output encodings,
// failures and the safety limits.
#include "xslt_processor.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/testsupport.h"
#include "xslt_page.h"

namespace {

using testsupport::TempDir;

// A style sheet copying /a's text into <out>, with the given declaration
// (empty: none) and xsl:output attributes.
std::string Style(const std::string& declaration, const std::string& output, const std::string& body = "") {
  return declaration +
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:output " + output + "/>"
         "<xsl:template match=\"/\">" + (body.empty() ? "<out><xsl:value-of select=\"/a\"/></out>" : body) +
         "</xsl:template></xsl:stylesheet>";
}

// A page as both processors give it, apart from what a browser does not see:
// libxslt ends the declaration and the page with a line feed, MSXML does not;
// wine's MSXML leaves out the encoding="UTF-16" that libxslt and Windows' own
// MSXML write into the declaration of the Unicode result.
std::string Comparable(std::string page) {
  for (std::size_t at = page.find("?>\n"); at != std::string::npos; at = page.find("?>\n", at)) page.erase(at + 2, 1);
  if (!page.empty() && page.back() == '\n') page.pop_back();
  const std::string utf16 = " encoding=\"UTF-16\"";
  if (testsupport::RunsUnderWine() && page.find(utf16) != std::string::npos) page.erase(page.find(utf16), utf16.size());
  return page;
}

TEST(EncodePageTest, DeclarationsNameWhatThePageIs) {
  struct Case {
    const char* name;
    std::string result, encoding, page;
  } cases[] = {
      {"a Unicode declaration names utf-8", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA4</a>", "UTF-8",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA4</a>"},
      {"a declaration without encoding gains it", "<?xml version=\"1.0\"?><a/>", "utf-8",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
      {"another encoding is left as it is", "<?xml version=\"1.0\" encoding=\"ascii\"?><a/>", "Utf-8",
       "<?xml version=\"1.0\" encoding=\"ascii\"?><a/>"},
      {"no declaration, none added", "<a>\xC3\xA4</a>", "utf-8", "<a>\xC3\xA4</a>"},
      {"an HTML page's meta element names UTF-8",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-16\"></head>", "UTF-8",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>"},
      {"ANSI page keeps its declaration", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA4</a>",
       "ISO-8859-1", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xE4</a>"},
      {"no encoding declared: ANSI", "<a>\xE2\x82\xAC\xE4\xB8\x80</a>", "", "<a>\x80?</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page = "untouched";
    EXPECT_TRUE(EncodePage(c.result, c.encoding, page));
    EXPECT_EQ(page, c.page);
  }
}

class XsltProcessorTest : public testing::Test {
 protected:
  std::string StylePath(const std::string& text) {
    const std::string path = temp_.Path("style" + std::to_string(++count_) + ".xsl");
    testsupport::WriteFileBytes(path, text);
    return path;
  }
  // The page, or "<failed>" on failure (the page must then stay untouched).
  std::string Render(const std::string& xml, const std::string& style_path) {
    std::string page = "untouched";
    CXSLTProcessor processor;
    if (processor.Transform(xml, style_path, page)) return page;
    EXPECT_EQ(page, "untouched");
    return "<failed>";
  }

  TempDir temp_;
  int count_ = 0;
};

// "\xE4" is an a-umlaut in the ANSI code page, "\xC3\xA4" the same in UTF-8.
TEST_F(XsltProcessorTest, OutputEncodingFollowsTheDeclarations) {
  const std::string utf8_source = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE4</a>";
  const std::string plain_source = "<?xml version=\"1.0\"?><a>\xE4</a>";
  struct Case {
    const char* name;
    std::string source, declaration, output, page;
  } cases[] = {
      {"style ISO-8859-1, source UTF-8: ANSI", utf8_source,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "method=\"xml\"",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<out>\xE4</out>\n"},
      {"style without encoding, source UTF-8: UTF-8", utf8_source, "<?xml version=\"1.0\"?>", "method=\"xml\"",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<out>\xC3\xA4</out>\n"},
      {"no declaration in the style sheet, source UTF-8: UTF-8", utf8_source, "", "method=\"xml\"",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<out>\xC3\xA4</out>\n"},
      {"UTF-8 result without declaration stays without", utf8_source, "",
       "method=\"xml\" omit-xml-declaration=\"yes\"", "<out>\xC3\xA4</out>\n"},
      {"neither declares an encoding: ANSI", plain_source, "<?xml version=\"1.0\"?>", "method=\"xml\"",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<out>\xE4</out>\n"},
      {"xsl:output encoding does not decide", plain_source, "<?xml version=\"1.0\"?>",
       "method=\"xml\" encoding=\"UTF-8\"", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<out>\xE4</out>\n"},
      {"source declared UTF-16 is still read as ANSI text",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xE4</a>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
       "method=\"text\"", "\xC3\xA4"},
      {"HTML page in UTF-8", utf8_source, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "method=\"html\"",
       "<out>\xC3\xA4</out>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Comparable(Render(c.source, StylePath(Style(c.declaration, c.output)))), Comparable(c.page));
  }
}

// An answer as long as a dealer's order list, ASCII markup and values with
// ANSI characters mixed: every character arrives as the ANSI code page says.
TEST_F(XsltProcessorTest, ALongAnsiTextArrivesWhole) {
  std::string source = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>";
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    source += "<b x=\"\xE4" + n + "\">plain " + n + "</b><c>M\xFCller \x80" + n + "</c>";
    expected += "\xC3\xA4" + n + "plain " + n + "M\xC3\xBCller \xE2\x82\xAC" + n;
  }
  source += "</a>";
  const std::string style = StylePath(Style(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "method=\"text\"",
      "<xsl:for-each select=\"/a/*\"><xsl:value-of select=\"@x\"/><xsl:value-of select=\".\"/></xsl:for-each>"));
  EXPECT_EQ(Render(source, style), expected);
}

TEST_F(XsltProcessorTest, ReadsVersionAndEncodingOfTheLastDeclaration) {
  const std::string source = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>";
  struct Case {
    const char* name;
    std::string declaration, encoding;
  } cases[] = {
      {"the style sheet's encoding, in single quotes", "<?xml version='1.0' encoding='windows-1252'?>",
       "windows-1252"},
      {"a style sheet without encoding keeps the source's", "<?xml version=\"1.0\"?>", "UTF-8"},
      {"a style sheet without declaration keeps the source's", "", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CXSLTProcessor processor;
    std::string page;
    ASSERT_TRUE(processor.Transform(source, StylePath(Style(c.declaration, "method=\"text\"")), page));
    EXPECT_EQ(processor.version(), "1.0");
    EXPECT_EQ(processor.encoding(), c.encoding);
  }
}

TEST_F(XsltProcessorTest, FailuresLeaveThePageUnchanged) {
  const std::string fine = StylePath(Style("", "method=\"text\""));
  const std::string source = "<?xml version=\"1.0\"?><a>x</a>";
  const std::string failed = "<failed>";
  struct Case {
    const char* name;
    std::string xml, stylePath;
    bool wineRenders = false;  // wine's MSXML ignores terminate="yes"; Windows' own stops
  } cases[] = {
      {"empty XML text", "", fine},
      {"XML text that does not parse", "<?xml version=\"1.0\"?><a>", fine},
      {"empty style sheet path", source, ""},
      {"missing style sheet", source, temp_.Path("missing.xsl")},
      {"style sheet not well-formed", source, StylePath("<xsl:stylesheet version=\"1.0\"")},
      {"no style sheet at all", source, StylePath("<?xml version=\"1.0\"?><html/>")},
      {"xsl:message terminate", source,
       StylePath(Style("", "method=\"text\"", "<xsl:message terminate=\"yes\">stop</xsl:message>")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wineRenders && testsupport::RunsUnderWine()) continue;
    EXPECT_EQ(Render(c.xml, c.stylePath), failed);
  }
}

TEST_F(XsltProcessorTest, StyleSheetsCannotWriteFilesOrReachOutside) {
  testsupport::WriteFileBytes(temp_.Path("secret.txt"), "SECRET");
  // Writing a file through the EXSLT document element is refused.
  const std::string writer = StylePath(
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
      " xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
      "<xsl:template match=\"/\"><exsl:document href=\"" + temp_.Path("written.txt") +
      "\" method=\"text\">x</exsl:document>done</xsl:template></xsl:stylesheet>");
  Render("<?xml version=\"1.0\"?><a/>", writer);
  EXPECT_FALSE(testsupport::FileExists(temp_.Path("written.txt")));

  // Reaching for a network document stops the transformation (wine's MSXML
  // gives the forbidden document() an empty node-set instead).
  const std::string network = StylePath(Style(
      "", "method=\"text\"", "[<xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/>]"));
  EXPECT_EQ(Render("<?xml version=\"1.0\"?><a/>", network), testsupport::RunsUnderWine() ? "[]" : "<failed>");

  // An external entity of the source is not expanded.
  const std::string copy = StylePath(Style("", "method=\"text\"", "[<xsl:value-of select=\"/a\"/>]"));
  const std::string source = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"" + temp_.Path("secret.txt") +
                             "\">]><a>&e;</a>";
  EXPECT_EQ(Render(source, copy).find("SECRET"), std::string::npos);

  // Nested internal entities that would expand to gigabytes are refused.
  std::string entities = "<!ENTITY l0 \"hahahahahahahahahahaha\">";
  for (int level = 1; level < 10; ++level) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "&l" + std::to_string(level - 1) + ";";
    entities += "<!ENTITY l" + std::to_string(level) + " \"" + text + "\">";
  }
  EXPECT_EQ(Render("<?xml version=\"1.0\"?><!DOCTYPE a [" + entities + "]><a>&l9;</a>", copy),
            "<failed>");
}

}  // namespace

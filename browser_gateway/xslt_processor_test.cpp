// CXSLTProcessor on libxslt: output encodings, failures and the safety limits.
#include "xslt_processor.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/testsupport.h"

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
    EXPECT_EQ(Render(c.source, StylePath(Style(c.declaration, c.output))), c.page);
  }
}

TEST_F(XsltProcessorTest, ReadsVersionAndEncodingOfTheLastDeclaration) {
  CXSLTProcessor processor;
  std::string page;
  ASSERT_TRUE(processor.Transform("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
                                  StylePath(Style("<?xml version='1.1' encoding='latin1'?>", "method=\"text\"")),
                                  page));
  EXPECT_EQ(processor.version(), "1.1");
  EXPECT_EQ(processor.encoding(), "latin1");
}

TEST_F(XsltProcessorTest, FailuresLeaveThePageUnchanged) {
  const std::string fine = StylePath(Style("", "method=\"text\""));
  const std::string source = "<?xml version=\"1.0\"?><a>x</a>";
  const std::string failed = "<failed>";
  struct Case {
    const char* name;
    std::string xml, stylePath;
  } cases[] = {
      {"empty XML text", "", fine},
      {"XML text that does not parse", "<?xml version=\"1.0\"?><a>", fine},
      {"empty style sheet path", source, ""},
      {"missing style sheet", source, temp_.Path("missing.xsl")},
      {"style sheet not well-formed", source, StylePath("<xsl:stylesheet version=\"1.0\"")},
      {"no style sheet at all", source, StylePath("<?xml version=\"1.0\"?><html/>")},
      {"xsl:message terminate", source,
       StylePath(Style("", "method=\"text\"", "<xsl:message terminate=\"yes\">stop</xsl:message>"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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

  // Reaching for a network document stops the transformation.
  const std::string network = StylePath(Style(
      "", "method=\"text\"", "[<xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/>]"));
  EXPECT_EQ(Render("<?xml version=\"1.0\"?><a/>", network), "<failed>");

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

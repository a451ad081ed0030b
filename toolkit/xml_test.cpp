/*
 * Checks the XML toolkit end to end: parsing text into CNode trees, writing trees back as indented
 * text, the node and attribute accessors, escaping and code page helpers, and loading and saving
 * files. Most parse checks compare a one-line description of the root's children, built with the
 * reference Describe, against an expected string, so shape, text and attributes are checked in one
 * comparison. The differential tests run ParseXmlElements and the copying reference parser on the
 * same hand-written and random texts, with several stop names and both rule sets, and demand equal
 * results and trees. Cost tests time hostile and very deep inputs to hold parsing, writing and
 * destruction to linear time.
 */
#include "toolkit/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "testsupport/xml_reference.h"

namespace {

using xml_reference::Describe;

// Joins the descriptions of the direct children with "; ". A node without children gives "", and
// children A and B give "A; B".
std::string DescribeChildren(const CNode& node) {
  std::string out;
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += "; ";
    out += Describe(node.children[i]);
  }
  return out;
}

// ------------------------------------------------------------------------
// Parsing

struct ParseCase {
  const char* label;
  std::string text;
  std::string expected;  // DescribeChildren of the root
};

// Lets gtest name a failing case by its label instead of printing its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, BuildsTheExpectedTree) {
  const ParseCase& c = GetParam();
  OwnCZuvaXml xml;
  // Every case gets a minimal declaration in front, because Parse refuses text that does not start
  // with one (see DeclarationMustBeTheFirstMarkup).
  ASSERT_TRUE(xml.Parse("<?xml version=\"1.0\"?>" + c.text));
  EXPECT_EQ(DescribeChildren(xml.root), c.expected);
}

// The last argument names each instantiated test after its label. Labels must therefore stay
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{"short_empty_element", "<A x=\"1\"/>", "A @x=\"1\""},
        ParseCase{"blank_before_slash_kept", "<A x=\"1\" />", "A @x=\"1\" "},
        ParseCase{"layout_whitespace_dropped", "<A>\n\t<B>x</B>\n</A>", "A {B 'x'}"},
        ParseCase{"text_pieces_joined", "<A>hello<B/>world</A>", "A 'helloworld' {B}"},
        ParseCase{"spaces_kept", "<B> x </B>", "B ' x '"},
        ParseCase{"only_tab_cr_lf_stripped", "<A>\r\n\t x<B/>\n\ty \n</A>", "A ' xy \n' {B}"},
        ParseCase{"entities_stay_escaped", "<A>a&lt;b&amp;c</A>", "A 'a&lt;b&amp;c'"},
        ParseCase{"siblings_and_depth", "<R><P N=\"1\">a</P><P N=\"2\"><Q/></P></R>",
                  "R {P @N=\"1\" 'a'; P @N=\"2\" {Q}}"},
        ParseCase{"same_name_does_not_nest", "<A><A>1</A></A>", "A"},
        ParseCase{"tab_is_part_of_the_name", "<A\tx=\"1\">v</A>", ""},
        ParseCase{"cr_lf_end_the_name", "<A\r\nx=\"1\">v</A>", "A @x=\"1\" 'v'"},
        ParseCase{"doctype_is_a_childless_node", "<!DOCTYPE X><A>1</A>", "!DOCTYPE @X; A '1'"},
        ParseCase{"comment_is_a_childless_node", "<!-- c --><A/>", "!-- @c --; A"},
        // "<!" counts only in the remaining text of the same level.
        ParseCase{"declaration_before_on_same_level", "<A><!x><B>1</A>", "A {!x}"},
        ParseCase{"declaration_after_on_same_level", "<A><B>1<!x></A>", "A '1' {B; !x}"},
        ParseCase{"declaration_outside_the_level", "<!x><A><A>1</A></A>", "!x; A"},
        ParseCase{"stray_end_tag_ends_level", "<A>a</B>b</A><C/>", "A 'a'; C"},
        ParseCase{"stray_end_tag_at_top", "<A/></B><C/>", "A"},
        ParseCase{"missing_close_bracket", "<A>x<B</A><C/>", "A 'x'; C"},
        ParseCase{"missing_end_tag_ends_level", "<A>x<B>y</A><C/>", "A 'x'; C"},
        ParseCase{"empty_tag_is_no_element", "<A>x<>y</A>", "A 'x'"},
        ParseCase{"blank_after_lt_is_no_element", "<A>x< B>y</B></A>", "A 'x'"},
        ParseCase{"lt_at_end", "<A/>tail<", "A"},
        ParseCase{"end_tag_inside_start_tag", "<A x</A><B/>", "A @x</A; B"},
        ParseCase{"slash_gt_before_next_lt_is_empty_end", "<A>a/>b<B/></A>", "A @>a; B"},
        ParseCase{"empty_element_wins_over_end_tag", "<A/>x</A>", "A"},
        ParseCase{"text_after_last_element_kept", "<A/>\n\ttail", "A"},
        ParseCase{"no_elements", "just text", ""},
        // A CDATA section is text: its content is kept escaped like any text.
        ParseCase{"cdata_is_escaped_text", "<DATE><![CDATA[a<b>c & d]]></DATE>",
                  "DATE 'a&lt;b&gt;c &amp; d'"},
        ParseCase{"cdata_quotes_escaped", "<T><![CDATA['\"]]></T>", "T '&apos;&quot;'"},
        ParseCase{"cdata_beside_text_and_references", "<T>x &amp; <![CDATA[<y> &amp;]]> z</T>",
                  "T 'x &amp; &lt;y&gt; &amp;amp; z'"},
        ParseCase{"several_cdata_sections", "<T><![CDATA[a]]><![CDATA[]]>b<![CDATA[c]]></T>", "T 'abc'"},
        ParseCase{"cdata_ends_at_the_first_close", "<T><![CDATA[a]]b]]]></T>", "T 'a]]b]'"},
        ParseCase{"cdata_between_children", "<A><B/><![CDATA[x]]><C>1</C><![CDATA[y]]></A>",
                  "A 'xy' {B; C '1'}"},
        ParseCase{"markup_inside_cdata_is_text", "<T><![CDATA[</T><U/>]]></T><V/>",
                  "T '&lt;/T&gt;&lt;U/&gt;'; V"},
        ParseCase{"declaration_inside_cdata_is_text", "<A><B>1<![CDATA[<!x>]]></A><C/>", "A; C"},
        // As in any text piece, TAB, CR and LF at its start are layout.
        ParseCase{"cdata_starts_a_text_piece", "<A>\n\t<![CDATA[\tx]]></A>", "A 'x'"},
        ParseCase{"cdata_close_outside_a_section_is_text", "<A>x]]>y</A>", "A 'x]]>y'"},
        // Without "]]>" the section runs to the end: the elements around it
        // miss their end tags.
        ParseCase{"unterminated_cdata", "<R/><A>x<![CDATA[y</A><B/>", "R"},
        ParseCase{"unterminated_cdata_after_a_declaration", "<!x><A>x<![CDATA[y<!z></A>", "!x"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

TEST(ParseTest, TopLevelTextGoesToTheRoot) {
  OwnCZuvaXml xml;
  // The "\n\t" after the declaration is layout at the start of a text piece and is dropped. "head"
  // and "tail" lie outside every element and are joined on the root.
  ASSERT_TRUE(xml.Parse("<?xml?>\n\thead<A/>tail"));
  EXPECT_EQ(xml.root.text, "headtail");
}

TEST(ParseTest, CDataTextReadsBackLiterallyAndIsWrittenEscaped) {
  const std::string body = "<ORDER><INVOICE_TEXT><![CDATA[Disc <front> & rear]]></INVOICE_TEXT></ORDER>";
  OwnCZuvaXml xml;
  ASSERT_TRUE(xml.Parse("<?xml?>" + body));
  std::string text;
  // GetChild hands back the text unescaped, so the CDATA content reads as it was written. The node
  // itself stores it escaped, which is what GetText writes.
  ASSERT_NE(xml.root.children.at(0).GetChild("INVOICE_TEXT", text), nullptr);
  EXPECT_EQ(text, "Disc <front> & rear");
  std::string out;
  xml.GetText(out);
  EXPECT_EQ(out, "<?xml?>\n\t<ORDER>\n\t\t<INVOICE_TEXT>Disc &lt;front&gt; &amp; rear</INVOICE_TEXT>\n\t</ORDER>");
  // source keeps the body after the declaration untouched, CDATA section included.
  EXPECT_EQ(xml.source, body);
}

struct DeclarationCase {
  std::string text;
  bool accepted;
  std::string attributes;  // of the root when accepted
};

TEST(ParseTest, DeclarationMustBeTheFirstMarkup) {
  // An accepted declaration sets the root's attributes to everything between "<?xml" and "?>"
  // verbatim. The name's case is not checked, a leading blank is kept, and "<?xmlversion?>" gives
  // "version". A byte order mark and a blank before the declaration are skipped. Other markup
  // first, a missing "?>" or empty text is refused.
  const DeclarationCase cases[] = {
      {"<?XML version=\"1.0\"?><A>1</A>", true, " version=\"1.0\""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true, " version=\"1.0\" encoding=\"UTF-8\""},
      {"\xEF\xBB\xBF <?xml?><A/>", true, ""},
      {"<?xmlversion?>", true, "version"},
      {"<A>1</A>", false, ""},
      {"<!-- x --><?xml?>", false, ""},
      {"<?xml version=\"1.0\">", false, ""},
      {"<?xml", false, ""},
      {"", false, ""},
  };
  for (const DeclarationCase& c : cases) {
    OwnCZuvaXml xml;
    // The OLD child shows that Parse, whether it accepts or refuses, removes none of the existing
    // children.
    xml.root.AddChild("OLD", "", "");
    EXPECT_EQ(xml.Parse(c.text), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(xml.root.attributes, c.attributes) << c.text;
    } else {
      // On refusal the root keeps the attributes a new document starts with.
      EXPECT_EQ(xml.root.attributes, "version=\"1.0\" encoding=\"utf-8\"") << c.text;
    }
    EXPECT_EQ(DescribeChildren(xml.root).substr(0, 3), "OLD") << "children are kept: " << c.text;
  }
}

// A second Parse appends its elements after the first one's. It replaces the root's attributes
// with its own declaration's and overwrites source with its own text after the declaration.
TEST(ParseTest, ParseAppendsAndKeepsTheSourceWithoutDeclaration) {
  OwnCZuvaXml xml;
  ASSERT_TRUE(xml.Parse("<?xml?><A/>"));
  ASSERT_TRUE(xml.Parse("<?xml v?>\n<B/>"));
  EXPECT_EQ(DescribeChildren(xml.root), "A; B");
  EXPECT_EQ(xml.root.attributes, " v");
  EXPECT_EQ(xml.source, "\n<B/>");
}

TEST(ParseTest, StopElementEndsEveryLevel) {
  const std::string text = "<R><X><ORDER>1<I/></ORDER><ORDER>2</ORDER></X><Y/></R><Z/>";
  CNode parent;
  // With a stop name, parsing ends at the end of the first element of that name and returns true.
  // The elements around it end there too, so the second ORDER, Y and Z are never read.
  EXPECT_TRUE(ParseXmlElements(text, parent, "ORDER"));
  EXPECT_EQ(DescribeChildren(parent), "R {X {ORDER '1' {I}}}");

  CNode whole;
  // An empty stop name reads the whole text. The result is false because no stop element was met.
  EXPECT_FALSE(ParseXmlElements(text, whole, ""));
  EXPECT_EQ(DescribeChildren(whole), "R {X {ORDER '1' {I}; ORDER '2'}; Y}; Z");
}

TEST(ParseTest, AnswerFileRulesDifferInThreePoints) {
  XmlParseRules rules;
  rules.nameEndsAtSpaceOnly = true;
  rules.contentStripsAllBlanks = true;
  rules.textDropsAllLineChars = true;
  CNode parent;
  // Under these rules a name ends only at a space, so "B\rC=\"1\"" is the whole name and its end
  // tag must repeat it. The blanks in "  x\ty" and the TAB before w are dropped from the text.
  ParseXmlElements("<A>  x\ty<B\rC=\"1\">z</B\rC=\"1\">\tw</A>", parent, "", rules);
  EXPECT_EQ(DescribeChildren(parent), "A 'xyw' {B\rC=\"1\" 'z'}");
}

TEST(ParseTest, DeepNestingIsCutInsteadOfExhaustingTheStack) {
  // 500 levels beyond the cap make sure the cut is actually reached.
  const int depth = kMaxXmlNesting + 500;
  std::string text = "<?xml?>";
  for (int i = 0; i < depth; ++i) text += "<E" + std::to_string(i) + ">";
  for (int i = depth - 1; i >= 0; --i) text += "</E" + std::to_string(i) + ">";
  text += "<AFTER/>";
  OwnCZuvaXml xml;
  ASSERT_TRUE(xml.Parse(text));
  int levels = 0;
  const CNode* node = &xml.root;
  while (!node->children.empty()) {
    node = &node->children.front();
    ++levels;
  }
  // The first-child chain stops at exactly the cap. The element after the deep chain is still read
  // as the root's second child, so the cut does not swallow the rest of the text.
  EXPECT_EQ(levels, kMaxXmlNesting);
  ASSERT_EQ(xml.root.children.size(), 2u);
  EXPECT_EQ(xml.root.children[1].name, "AFTER");
  std::string out;
  xml.GetText(out);  // the writer copes with the deepest tree
  // The length check is only a sanity bound. What matters is that writing the deepest tree
  // finishes at all.
  EXPECT_GT(out.size(), text.size());
}

// With "<!" somewhere, every unclosed element is read as a childless node and
// its end tag is looked for in the rest of the text. Searching that rest once
// per element would take minutes here.
TEST(ParseTest, ManyUnclosedElementsStayFast) {
  std::string text = "<?xml?>";
  // 200000 unclosed elements, using only 97 distinct names so the same names repeat often. They
  // are followed by "<!x>" and a run of bare '<' characters.
  for (int i = 0; i < 200000; ++i) text += "<A" + std::to_string(i % 97) + ">";
  text += "<!x>" + std::string(100000, '<');
  const auto start = std::chrono::steady_clock::now();
  OwnCZuvaXml xml;
  ASSERT_TRUE(xml.Parse(text));
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Each of the 200000 elements becomes a child of the root, and "<!x>" is the 200001st. The run
  // of '<' adds no children.
  EXPECT_EQ(xml.root.children.size(), 200001u);
  // The bound is loose so that a busy machine cannot fail the test. It only catches cost that
  // grows with the square of the size.
  EXPECT_LT(seconds, 20.0);
}

// Every "</" before one ">" starts an end tag name that holds the names of
// the later ones ("</</</x>"); indexing each such name by reading it whole
// would take minutes here.
TEST(ParseTest, RunsOfEndTagOpenersStayFast) {
  std::string text = "<?xml?><A>";
  // A million "</" openers all stand before the single ">".
  for (int i = 0; i < 1000000; ++i) text += "</";
  text += "><B>1</B><!x>";
  const auto start = std::chrono::steady_clock::now();
  OwnCZuvaXml xml;
  ASSERT_TRUE(xml.Parse(text));
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(DescribeChildren(xml.root), "A");  // the stray end tag ends the level
  EXPECT_LT(seconds, 20.0);
}

// ------------------------------------------------------------------------
// The offset parser against the copying reference

void ExpectSameAsReference(const std::string& text, const std::string& stop,
                           const XmlParseRules& rules = {}) {
  // The parent holds a child and text already: parsing appends to both.
  CNode expected("P", "before", "");
  // The parent already holds an OLD child and the text "before", so the comparison also covers how
  // each parser appends to existing content.
  expected.children.emplace_back("OLD", "", "");
  // The copy is taken before either parser runs, so both start from identical parents.
  CNode actual = expected;
  const bool expected_met = xml_reference::ParseChildren(text, expected, stop, rules);
  const bool actual_met = ParseXmlElements(text, actual, stop, rules);
  // Each check is an ASSERT, so the helper returns at the first mismatch. Callers check
  // HasFatalFailure to stop their loops.
  ASSERT_EQ(actual_met, expected_met) << "text: " << text << "\nstop: " << stop;
  ASSERT_EQ(Describe(actual), Describe(expected)) << "text: " << text << "\nstop: " << stop;
  // Describe makes a failure readable, and SameTree then compares the two trees directly.
  ASSERT_TRUE(xml_reference::SameTree(actual, expected)) << "text: " << text << "\nstop: " << stop;
}

TEST(DifferentialTest, HandWrittenTextsMatchTheReference) {
  // Each text runs against five stop names under both rule sets, which makes ten comparisons per
  // text.
  const char* texts[] = {
      "<A><B>1</B><B>2</B></A>",
      "<A><B>1<!x></A><B>2</B>",
      "<!DOCTYPE X [<!ENTITY y>]><A>1</A>",
      "<A>1</A></A></A><B/>",
      "<A x=\"</A>\">v</A>",
      "<A x='/>'>v</A>",
      "<A>\t\r\n</A>",
      "<A\n/>",
      "<A/B>x</A/B>",
      "<A<B>x</A<B>",
      "<A>x</A >y</A>",
      "<A>x<!--<B>-->y</A>",
      "<?pi x?><A/>",
      "<A>x</A>x</A><!>",
      "</A><A/>",
      "<<A>>x</A>",
      "<A></A><A></A></A><A>",
      "<A>x<A>y</A>z</A>",
      "<A><B><C>1</C></B><!D></A>",
      // Names that hold "</" end where the end tags of shorter names end.
      "<x</y>1</x</y><y>2</y>",
      "<a</b>q</b></a</b></b><!c>",
      "<!c><a</b></a</b></a</a</b><a</a</b>r</a</a</b>",
      "</</</A><A>1</</A><B></</B></B>",
      // A "<!" after the last ">" still lets elements without an end tag be
      // read, also behind a "</" that no ">" follows.
      "<A></<!",
      "<A>x</B<!",
      "<A>1</A><B>2</</C<!",
      "<A><B>y</A>z</\n<!",
      "<!x><A>1</A><B></B",
      // CDATA sections: markup inside them is text, one without "]]>" runs
      // to the end, and the stop element may stand before or after them.
      "<A><![CDATA[</A>]]></A><B/>",
      "<A><![CDATA[x]]></A><B>1</B><![CDATA[<C>",
      "<A>1<![CDATA[<!x>]]><B>2</A>",
      "<![CDATA[<A>]]><A><![CDATA[]]]]><![CDATA[>]]></A>",
      "<A x=\"<![CDATA[\">]]>\">v</A>",
      "<A><B><![CDATA[</B>",
      "<!x><A><![CDATA[</A>",
  };
  XmlParseRules answer_file_rules;
  answer_file_rules.nameEndsAtSpaceOnly = true;
  answer_file_rules.contentStripsAllBlanks = true;
  answer_file_rules.textDropsAllLineChars = true;
  for (const char* text : texts) {
    // "!x" checks that a declaration's name also works as a stop name.
    for (const char* stop : {"", "A", "B", "C", "!x"}) {
      ExpectSameAsReference(text, stop);
      ExpectSameAsReference(text, stop, answer_file_rules);
    }
  }
}

// Random texts from pieces that hit every rule: names that repeat, unclosed
// and stray tags, declarations, "/>" in odd places, TAB/CR/LF around names,
// names that hold "</".
std::string RandomText(std::mt19937& random) {
  // Each piece targets one parser rule, so random concatenations combine rules in orders that
  // hand-written cases miss.
  static const char* const pieces[] = {
      "<A>", "</A>", "<B>", "</B>", "<AB>", "</AB>", "<A/>", "<B />", "<A x=\"1\">",
      "<B\ty>", "</B\ty>", "<A\r\nz=\"2\"/>", "<!x>", "<!DOCTYPE A>", "<!-- c -->", "<",
      ">", "/>", "</", "<>", "< A>", "text", " ", "\t", "\r\n", "\n", "&amp;", "\"",
      "=", "<?xml?>", "<C>", "</C>", "<C/>", "x/>y",
      "<A</B>", "</A</B>", "</</B>", "</</", "<![CDATA[", "]]>", "]]", "<![CDATA[<A>&]]>"};
  // Up to 24 pieces per text. A count of zero yields the empty text.
  std::uniform_int_distribution<int> count(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::string text;
  for (int n = count(random); n > 0; --n) text += pieces[pick(random)];
  return text;
}

// Random well-formed trees with a little noise, so that deep and long
// element chains are covered too.
void AppendRandomTree(std::mt19937& random, int depth, std::string& text) {
  static const char* const names[] = {"A", "B", "C", "PARAM", "ORDER"};
  // Only depths 0 to 4 get children, which bounds both the recursion and the size of the text.
  std::uniform_int_distribution<int> children(0, depth > 4 ? 0 : 4);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(names) - 1);
  std::uniform_int_distribution<int> noise(0, 30);
  for (int n = children(random); n > 0; --n) {
    const std::string name = names[pick(random)];
    // About one child in 31 gets noise before it: a declaration, a stray end tag, an unclosed
    // start tag, or, in case 3, an empty element instead of the child itself.
    switch (noise(random)) {
      case 0: text += "<!n>"; break;
      case 1: text += "</" + name + ">"; break;
      case 2: text += "<" + name; break;
      case 3: text += "<" + name + "/>"; continue;
      default: break;
    }
    // Every real child gets layout before it, an attribute, and the text "t" before its own
    // children.
    text += "\n\t<" + name + " N=\"v\">t";
    AppendRandomTree(random, depth + 1, text);
    text += "</" + name + ">";
  }
}

TEST(DifferentialTest, RandomTextsMatchTheReference) {
  // A fixed seed makes any failure reproducible.
  std::mt19937 random(20240611);
  XmlParseRules answer_file_rules;
  answer_file_rules.nameEndsAtSpaceOnly = true;
  answer_file_rules.contentStripsAllBlanks = true;
  answer_file_rules.textDropsAllLineChars = true;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomText(random);
    // The stop name cycles through none, "A" and "B".
    const char* stop = i % 3 == 0 ? "" : (i % 3 == 1 ? "A" : "B");
    ExpectSameAsReference(text, stop);
    ExpectSameAsReference(text, stop, answer_file_rules);
    // Stops at the first mismatch instead of reporting thousands of them.
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    AppendRandomTree(random, 0, text);
    // Half the trees run with ORDER as the stop, one of the names the generator uses.
    ExpectSameAsReference(text, i % 2 == 0 ? "" : "ORDER");
    if (HasFatalFailure()) return;
  }
}

// Documents of the shape the services exchange (indentation, attributes,
// entity references, short empty elements, names that differ by depth),
// now and then with one foreign piece put in at a random place, so that both
// the one-pass reading of such documents and its fall back to the general
// steps at every kind of surprise are held against the reference.
void AppendUsualTree(std::mt19937& random, int depth, std::string& text) {
  static const char* const attributes[] = {"", " N=\"v\"", " NAME=\"a &amp; b\" VALUE=\"&quot;1&quot;\"",
                                           "\r\nID=\"3\"", " X=\"1\" "};
  static const char* const texts[] = {"", "1K0 615 301", "a &lt; b &amp; c", " spaced ",
                                      "\r\n\ttabbed", "<![CDATA[Disc <front> & rear]]>"};
  // Only depths 0 to 3 get children.
  std::uniform_int_distribution<int> children(0, depth > 3 ? 0 : 4);
  std::uniform_int_distribution<std::size_t> pick_attributes(0, std::size(attributes) - 1);
  std::uniform_int_distribution<std::size_t> pick_text(0, std::size(texts) - 1);
  std::uniform_int_distribution<int> form(0, 9);
  // A newline plus one TAB more than the depth: depth 0 gives "\n\t", depth 2 gives "\n\t\t\t".
  const std::string indent = "\n" + std::string(static_cast<std::size_t>(depth) + 1, '\t');
  for (int n = children(random); n > 0; --n) {
    // Mostly a name of this depth; sometimes one of an outer level.
    const int name_depth = form(random) == 0 ? depth / 2 : depth;
    // The letter is 'A' plus the depth: depth 0 gives "A_LINE" or "A.2", depth 2 gives "C_LINE" or
    // "C.2". Each suffix is chosen half the time.
    const std::string name = std::string(1, static_cast<char>('A' + name_depth)) +
                             (form(random) < 5 ? "_LINE" : ".2");
    text += indent + "<" + name + attributes[pick_attributes(random)];
    // One child in five is a short empty element, written as " />" half the time.
    if (form(random) < 2) {
      text += form(random) < 5 ? "/>" : " />";
      continue;
    }
    text += ">";
    text += texts[pick_text(random)];
    AppendUsualTree(random, depth + 1, text);
    // About three in ten closing tags above depth 3 get their own indented line. The rest follow
    // the content directly.
    if (depth < 3 && form(random) < 3) text += indent;
    text += "</" + name + ">";
  }
}

TEST(DifferentialTest, UsualDocumentsMatchTheReference) {
  static const char* const foreign[] = {"<", ">", "/>", "</", "</A_LINE>", "<!x>", "<?p?>", "\t",
                                        "<B_LINE", "&", "<A_LINE>", "x/>y", "<Z\tq>", "<>",
                                        "<![CDATA[", "]]>", "<![CDATA[</A_LINE>]]>"};
  std::mt19937 random(20251213);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(foreign) - 1);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    AppendUsualTree(random, 0, text);
    // Only odd iterations get a foreign piece, so half the documents stay as generated. The
    // position may also be the very start or the very end.
    if (i % 2 == 1 && !text.empty()) {
      std::uniform_int_distribution<std::size_t> where(0, text.size());
      text.insert(where(random), foreign[pick(random)]);
    }
    // The stop cycles through "A_LINE", "C.2" and no stop, with no stop on two iterations out of
    // four.
    const char* stop = i % 4 == 0 ? "A_LINE" : (i % 4 == 1 ? "C.2" : "");
    ExpectSameAsReference(text, stop);
    if (HasFatalFailure()) return;
  }
}

// ------------------------------------------------------------------------
// Cost on hostile input

// Seconds of processor time for one parse: unlike the wall clock, it does
// not count the time other processes on the machine take.
double ParseSeconds(const std::string& text) {
  const std::clock_t start = std::clock();
  OwnCZuvaXml xml;
  xml.Parse(text);
  // std::clock counts processor time of the process and can be coarse, which is why the test below
  // sets a floor on the small times.
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// Repeats whole pieces until the text reaches at least the given size, so it may overshoot by up
// to one piece: a 2-byte piece and 5 bytes give 6 bytes.
std::string Repeat(const std::string& piece, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + piece.size());
  while (text.size() < bytes) text += piece;
  return text;
}

// Sixteen times the text must cost about sixteen times the time; a cost that
// grows with the square of the size would take 256 times. The two sizes are
// timed in turns and the shortest time of each counts, so that a busy moment
// of the machine cannot decide. The bound leaves room for cache and memory
// effects: where the small text's index still fits the caches and reuses
// freed memory while the large one's takes fresh pages, a byte costs up to
// five times more (measured). The small runs get a floor of 2 ms against
// timer resolution.
TEST(CostTest, HostileTextsCostTimeInProportionToTheirSize) {
  struct Pattern {
    const char* label;
    std::string head, piece, tail;
  };
  // Each pattern is a head, a piece repeated to the size, and a tail. The small and large texts
  // differ only in the number of pieces.
  const Pattern patterns[] = {
      {"lt_runs", "<A>", "<", "</A>"},
      {"end_tag_opener_runs", "<A>", "</", "><!x>"},
      {"end_tag_opener_runs_without_close", "<!x><A>", "</", "<!y"},
      {"ampersand_runs", "<A>", "&", "</A>"},
      {"quote_runs", "<A x=\"", "\"", ">v</A>"},
      {"unclosed_elements_with_declaration", "<!x>", "<A>", ""},
      {"unclosed_named_elements", "<!x>", "<A1 q=\"</A2>\">", ""},
      {"same_name_nesting", "", "<A>", "</A>"},
      {"empty_elements", "<R>", "<E a=\"1\"/>", "</R>"},
      {"slash_runs_in_tags", "<A", "/", ">x</A>"},
      {"end_tag_names_with_openers", "<!c>", "<a</b>q</a</b>", ""},
      {"deep_distinct_names", "", "<E><F><G><H>", ""},
      {"cdata_sections", "<A>", "<![CDATA[<x>&]]>", "</A>"},
      {"cdata_openers_in_one_unterminated_section", "<A>", "<![CDATA[", "</A>"},
      {"cdata_close_brackets", "<A><![CDATA[", "]", "]]></A>"},
  };
  // 128 KiB for the small text, so the large one is 2 MiB.
  const std::size_t small = 128 * 1024;
  for (const Pattern& pattern : patterns) {
    const auto make = [&pattern](std::size_t bytes) {
      return "<?xml?>" + pattern.head + Repeat(pattern.piece, bytes) + pattern.tail;
    };
    const std::string small_text = make(small);
    const std::string large_text = make(16 * small);
    // Starting at 1e9 lets the first round's times become the minimum.
    double small_seconds = 1e9;
    double large_seconds = 1e9;
    for (int round = 0; round < 3; ++round) {
      small_seconds = std::min(small_seconds, ParseSeconds(small_text));
      large_seconds = std::min(large_seconds, ParseSeconds(large_text));
    }
    // A limit of 128 is eight times the linear ratio of 16 and still half of the 256 a quadratic
    // cost would need. Example: a 1 ms small run counts as 2 ms, so the large run must take under
    // 256 ms.
    EXPECT_LT(large_seconds, 128 * std::max(small_seconds, 0.002))
        << pattern.label << ": " << small_seconds << " s for 128 KiB, " << large_seconds
        << " s for 2 MiB";
  }
}

TEST(CostTest, VeryDeepNestingIsCutAndCostsLinearTime) {
  // Far deeper than the cut: neither the parser, the writer nor the
  // destructor may recurse once per level of the text.
  const int depth = 200000;
  std::string text = "<?xml?>";
  // Ten names repeat down the chain, so an element's end tag name also occurs at many other
  // levels.
  for (int i = 0; i < depth; ++i) text += "<N" + std::to_string(i % 10) + ">";
  for (int i = depth - 1; i >= 0; --i) text += "</N" + std::to_string(i % 10) + ">";
  OwnCZuvaXml xml;
  ASSERT_TRUE(xml.Parse(text));
  int levels = 0;
  // Follows first children only, which is the only chain the text builds.
  for (const CNode* node = &xml.root; !node->children.empty(); node = &node->children.front()) {
    ++levels;
  }
  // The upper bound alone is checked here. DeepNestingIsCutInsteadOfExhaustingTheStack pins the
  // exact level.
  EXPECT_LE(levels, kMaxXmlNesting);
  std::string out;
  xml.GetText(out);
  EXPECT_FALSE(out.empty());
}

// ------------------------------------------------------------------------
// Writing

TEST(WriteTest, MessageExampleIsWrittenExactly) {
  OwnCZuvaXml xml;
  CNode& message = xml.root.AddChild("MESSAGE", "", " DTD=\"XMLMSG\"");
  message.AddChild("CODE", "E1", "");
  std::string out;
  xml.GetText(out);
  // The declaration uses the root's default attributes. Each element goes on its own line,
  // indented with one TAB per depth, with its text inline and its end tag after the children.
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\t<MESSAGE DTD=\"XMLMSG\">\n\t\t<CODE>E1"
            "</CODE>\n\t</MESSAGE>");
}

TEST(WriteTest, ParsedDocumentsAreLaidOutAgain) {
  // Short empty elements are written as a start and end tag pair, a leading attribute blank is
  // kept, and text pieces joined while parsing are written before the children.
  const std::pair<std::string, std::string> cases[] = {
      {"<?xml version=\"1.0\"?>\n\t<A>1</A>", "<?xml version=\"1.0\"?>\n\t<A>1</A>"},
      {"<?xml version=\"1.0\"?><A><B/><C x=\"1\">2</C></A>",
       "<?xml version=\"1.0\"?>\n\t<A>\n\t\t<B></B>\n\t\t<C x=\"1\">2</C>\n\t</A>"},
      {"<?xml?><!DOCTYPE X><A/>", "<?xml?>\n\t<!DOCTYPE X>\n\t<A></A>"},
      {"<?xml?><A>x<B/>y</A>", "<?xml?>\n\t<A>xy\n\t\t<B></B>\n\t</A>"},
      {"<?xml a=\"1\"?>", "<?xml a=\"1\"?>"},
      // A "?xml" element inside the document is an element like any other:
      // only the root's declaration replaces what was written before it.
      {"<?xml?><A/><?xml b?><!c>", "<?xml?>\n\t<A></A>\n\t<?xml b?></?xml>\n\t<!c>"},
  };
  for (const auto& [input, expected] : cases) {
    OwnCZuvaXml xml;
    ASSERT_TRUE(xml.Parse(input));
    // Starting from "replaced" shows that GetText overwrites its output instead of appending to
    // it.
    std::string out = "replaced";
    xml.GetText(out);
    EXPECT_EQ(out, expected);
  }
}

TEST(WriteTest, DeclarationSpacingFollowsTheAttributes) {
  const std::pair<std::string, std::string> cases[] = {
      {" version=\"1.0\"", "<?xml version=\"1.0\"?>"},
      {"version=\"1.0\"", "<?xml version=\"1.0\"?>"},
      {"", "<?xml?>"},
  };
  for (const auto& [attributes, expected] : cases) {
    // A blank is put between "xml" and the attributes only when they lack one, and empty
    // attributes give none.
    CZuvaXML xml(attributes);
    std::string out;
    // At depth 0 the root writes only its declaration, with no leading newline.
    xml.root.Write(out, 0);
    EXPECT_EQ(out, expected);
  }
}

TEST(WriteTest, ElementAttributesGetOneSeparatingBlank) {
  CNode node("X", "t", "a=\"1\"");
  std::string out = "pre";
  // Write appends to what the string already holds, starting with a newline and one TAB per depth.
  // Attributes without a leading blank get one.
  node.Write(out, 2);
  EXPECT_EQ(out, "pre\n\t\t<X a=\"1\">t</X>");
  node.attributes = " a=\"1\"";
  out.clear();
  node.Write(out, 0);
  EXPECT_EQ(out, "\n<X a=\"1\">t</X>");
}

// ------------------------------------------------------------------------
// Node operations

TEST(NodeTest, SetEscapesGetUnescapesAndWriteKeepsTheEscapes) {
  CNode node;
  // Set escapes the text but stores the attributes as given.
  node.Set("X", "a<b&c", "q=\"&\"");
  EXPECT_EQ(node.text, "a&lt;b&amp;c");
  EXPECT_EQ(node.attributes, "q=\"&\"");
  std::string name, text, attributes;
  // Get hands back the text unescaped.
  node.Get(name, text, attributes);
  EXPECT_EQ(name, "X");
  EXPECT_EQ(text, "a<b&c");
  EXPECT_EQ(attributes, "q=\"&\"");
  node.attributes.clear();
  std::string out;
  node.Write(out, 0);
  // Write emits the stored, already escaped text unchanged.
  EXPECT_EQ(out, "\n<X>a&lt;b&amp;c</X>");
}

TEST(NodeTest, ChildLookupCountsOnlyThatName) {
  CNode node("R", "", "");
  node.AddChild("P", "1", "");
  node.AddChild("Q", "x", "");
  node.AddChild("P", "a&b", "");
  std::string text = "stale";
  // The index counts only children of that name, so 1 is the second P, even though Q stands
  // between them.
  const CNode* second = node.GetChild("P", text, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(text, "a&b");
  EXPECT_EQ(node.GetChild("P", text, 2), nullptr);
  // A miss returns null and clears the text.
  EXPECT_EQ(text, "");
  // A negative index finds nothing, and names are compared case-sensitively.
  EXPECT_EQ(node.FindChild("P", -1), nullptr);
  EXPECT_EQ(node.FindChild("p"), nullptr);
  EXPECT_EQ(node.FindChild("Q"), &node.children[1]);
  const CNode& constant = node;
  // The const overload finds the same child as the non-const one.
  EXPECT_EQ(constant.FindChild("P", 1), second);
}

TEST(NodeTest, SetChildReplacesOrAppends) {
  CNode node("R", "", "");
  // No P exists yet, so this call appends one.
  node.SetChild("P", "1", "a");
  // Index 0 now matches the first P and replaces its text and attributes.
  node.SetChild("P", "2", "b");
  // Index 1 asks for a second P, which does not exist, so this call appends.
  node.SetChild("P", "3", "c", 1);
  EXPECT_EQ(DescribeChildren(node), "P @b '2'; P @c '3'");
}

TEST(NodeTest, RemoveChildMovesLaterChildrenUp) {
  CNode node("R", "", "");
  for (const char* name : {"P", "Q", "P", "P"}) node.AddChild(name, name, "");
  node.children[2].text = "second";
  // Index 1 is the second P, the child whose text was set to "second", and the children after it
  // move up.
  node.RemoveChild("P", 1);
  EXPECT_EQ(DescribeChildren(node), "P 'P'; Q 'Q'; P 'P'");
  node.RemoveChild("P", 5);
  // An index past the last match and an unknown name both leave the children unchanged.
  node.RemoveChild("Z");
  EXPECT_EQ(node.children.size(), 3u);
  node.SetName("RESULT");
  EXPECT_EQ(node.name, "RESULT");
}

TEST(NodeTest, AddChildFromASiblingsFieldsIsSafe) {
  CNode node("R", "", "");
  node.AddChild("FIRST", "text of the first", "a=\"1\"");
  // The arguments are references into the children, which move when the children grow. AddChild
  // must take its values before that happens.
  for (int i = 0; i < 40; ++i) {  // forces the children to move
    node.AddChild(node.children[0].name, node.children[0].text, node.children[0].attributes);
  }
  EXPECT_EQ(node.children.back().text, "text of the first");
  // Swapping name and text through the node's own fields shows that Set reads all its arguments
  // before assigning any of them.
  node.children[0].Set(node.children[0].text, node.children[0].name, "");
  EXPECT_EQ(node.children[0].name, "text of the first");
  EXPECT_EQ(node.children[0].text, "FIRST");
}

TEST(NodeTest, FieldsHoldAnyTextInlineOrShared) {
  // The lengths lie on both sides of the short sizes, plus an embedded NUL and a long text, so
  // both ways of holding a text are checked.
  for (const std::string& text : {std::string(), std::string("a"), std::string("7 bytes"),
                                  std::string("8 bytes!"), std::string("a\0b", 3), std::string(300, 'x')}) {
    const XmlString kept = text;
    XmlString copy = kept;
    EXPECT_EQ(kept.size(), text.size());
    EXPECT_EQ(kept.empty(), text.empty());
    EXPECT_EQ(std::string(kept), text);
    EXPECT_TRUE(copy == kept && kept == text && text == kept);
    // Assigning to the copy must leave the original untouched.
    copy = "other";
    EXPECT_EQ(copy, "other");
    EXPECT_EQ(std::string_view(kept), text) << "a copy changed with the original";
    // After the move, clear must still work on the target.
    XmlString moved = std::move(copy);
    EXPECT_EQ(moved, "other");
    moved.clear();
    EXPECT_TRUE(moved.empty());
  }
}

TEST(NodeTest, CopiedNodesOwnTheirSubtree) {
  CNode node("R", "", "");
  CNode& first = node.AddChild("LONGER_NAME", "text", "");
  first.AddChild("G", "grandchild", "");
  node.AddChild("B", "", "");
  CNode copy = node;
  // Changes to the copy's grandchild and children must not reach the original. The tree is copied
  // level by level.
  copy.children[0].children[0].text = "changed";
  copy.children.erase(copy.children.begin() + 1, copy.children.end());
  EXPECT_EQ(DescribeChildren(node), "LONGER_NAME 'text' {G 'grandchild'}; B");
  EXPECT_EQ(DescribeChildren(copy), "LONGER_NAME 'text' {G 'changed'}");
  // Copy assignment replaces the whole subtree.
  node = copy;
  EXPECT_EQ(DescribeChildren(node), "LONGER_NAME 'text' {G 'changed'}");
  // erase_if returns the number of children it removed.
  EXPECT_EQ(erase_if(node.children, [](const CNode& child) { return child.name == "LONGER_NAME"; }), 1u);
  EXPECT_TRUE(node.children.empty());
  // at checks the index and throws on an empty list.
  EXPECT_THROW(node.children.at(0), std::out_of_range);
}

struct AttributeCase {
  std::string attributes;
  std::string name;
  bool found;
  std::string value;
};

TEST(NodeTest, GetAttributeIsStrict) {
  // GetAttribute accepts only double quotes and allows blanks around "=". It trims blanks from the
  // asked name, unescapes the value, and finds the name by plain substring search. The first
  // occurrence of the name decides, so "XID" matches "ID" and "ID X" fails. On failure the value
  // is cleared, and a name of blanks only is never found.
  const AttributeCase cases[] = {
      {" DTD=\"X\" ID = \"7\"", "ID", true, "7"},
      {"ID='7'", "ID", false, ""},
      {"ID=\"a&lt;b&quot;\"", "ID", true, "a<b\""},
      {"ID= \"7\"", " ID\t", true, "7"},
      {"ID  =\n \"7\"", "ID", true, "7"},
      {"XID=\"1\" ID=\"2\"", "ID", true, "1"},  // plain substring search
      {"IDX=\"1\" ID=\"2\"", "ID", true, "2"},
      {"ID X=\"1\" ID=\"2\"", "ID", false, ""},  // the first "ID " decides
      {"ID=\"7", "ID", false, ""},
      {"ID 7", "ID", false, ""},
      {"ID", "ID", false, ""},
      {"ID=\"\"", "ID", true, ""},
      {"", "ID", false, ""},
      {"ID=\"7\"", "  ", false, ""},
      {"encoding=\"UTF-8\" version=\"1.0\"", "version", true, "1.0"},
  };
  for (const AttributeCase& c : cases) {
    CNode node("N", "", c.attributes);
    std::string value = "stale";
    EXPECT_EQ(node.GetAttribute(c.name, value), c.found) << c.attributes;
    EXPECT_EQ(value, c.value) << c.attributes;
  }
}

TEST(DocumentTest, FindAttributeValueIsLenient) {
  // FindAttributeValue also finds the name by plain substring search. It returns the value still
  // escaped and leaves the output unchanged on failure. After the name it takes the next
  // double-quoted value, so " ID='7' X=\"8\"" gives 8.
  const AttributeCase cases[] = {
      {" NAME=\"GetStatus\" ID=\"42\"", "ID", true, "42"},
      {" NAME=\"GetStatus\"", "ID", false, "unchanged"},
      {" XID=\"5\" ID=\"6\"", "ID", true, "5"},
      {" ID=\"a&amp;b\"", "ID", true, "a&amp;b"},
      {" ID=\"open", "ID", false, "unchanged"},
      {" ID=7", "ID", false, "unchanged"},
      {" ID='7' X=\"8\"", "ID", true, "8"},
  };
  for (const AttributeCase& c : cases) {
    std::string value = "unchanged";
    // It is static and needs no node or document, only the attribute text.
    OwnCZuvaXml::FindAttributeValue(c.name, c.attributes, value);
    EXPECT_EQ(value, c.value) << c.attributes;
  }
}

// ------------------------------------------------------------------------
// Text helpers

TEST(TextTest, EscapeAndUnescape) {
  // Escaping turns every "&" into "&amp;", including one that already starts an entity, so
  // unescaping returns the raw text exactly.
  const std::pair<std::string, std::string> escapes[] = {
      {"", ""},
      {"plain", "plain"},
      {"<>&'\"", "&lt;&gt;&amp;&apos;&quot;"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& [raw, escaped] : escapes) {
    std::string text = raw;
    EscapeXmlText(text);
    EXPECT_EQ(text, escaped);
    UnescapeXmlText(text);
    EXPECT_EQ(text, raw);
  }
  // Only the five named entities are unescaped, in one pass. "&amp;lt;" therefore becomes "&lt;",
  // while numeric entities, other names and an entity without ";" stay as written.
  const std::pair<std::string, std::string> unescapes[] = {
      {"&lt;&gt;&apos;&quot;&amp;", "<>'\"&"},
      {"&amp;lt;", "&lt;"},
      {"&#65;&#x41;&nbsp;", "&#65;&#x41;&nbsp;"},
      {"&lt", "&lt"},
  };
  for (const auto& [escaped, raw] : unescapes) {
    std::string text = escaped;
    UnescapeXmlText(text);
    EXPECT_EQ(text, raw);
  }
}

TEST(TextTest, CodePageConversionsRoundTrip) {
  std::string text = "Gr\xFC\xDF \x80";  // "Grüß €" in Windows-1252
  AnsiToUtf8(text);
  EXPECT_EQ(text, "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
  Utf8ToAnsi(text);
  EXPECT_EQ(text, "Gr\xFC\xDF \x80");
  std::string out = "stale";
  // Empty input succeeds and clears the stale output.
  EXPECT_TRUE(ConvertCodePage("", 0, 65001, out));
  EXPECT_EQ(out, "");
}

// ------------------------------------------------------------------------
// Files

TEST(FileTest, SaveConvertsToUtf8OnlyWhenDeclared) {
  testsupport::TempDir dir;
  OwnCZuvaXml utf8;
  // A new document declares utf-8, so SaveFile writes this single byte as its two-byte UTF-8 form.
  utf8.root.AddChild("A", "\xE4", "");
  ASSERT_TRUE(utf8.SaveFile(dir.Path("utf8.xml")));
  EXPECT_EQ(testsupport::ReadFileBytes(dir.Path("utf8.xml")),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\t<A>\xC3\xA4</A>");

  OwnCZuvaXml latin;
  // Under any other declared encoding the bytes are written unchanged.
  latin.root.attributes = "version=\"1.0\" encoding=\"ISO-8859-1\"";
  latin.root.AddChild("A", "\xE4", "");
  ASSERT_TRUE(latin.SaveFile(dir.Path("latin.xml")));
  EXPECT_EQ(testsupport::ReadFileBytes(dir.Path("latin.xml")),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n\t<A>\xE4</A>");
}

TEST(FileTest, LoadConvertsFromUtf8AndReplacesTheChildren) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.Path("in.xml"),
                              "<?xml version=\"1.0\" encoding=\"Utf-8\"?>\r\n<A>\xC3\xA4</A>");
  OwnCZuvaXml xml;
  xml.root.AddChild("OLD", "", "");
  // The encoding name is matched without regard to case, so "Utf-8" is converted back. Unlike
  // Parse, LoadFile replaces the children, and OLD is gone.
  ASSERT_TRUE(xml.LoadFile(dir.Path("in.xml")));
  EXPECT_EQ(DescribeChildren(xml.root), "A '\xE4'");
  EXPECT_EQ(xml.root.attributes, " version=\"1.0\" encoding=\"Utf-8\"");
  // source holds the converted text after the declaration, with its "\r\n" kept.
  EXPECT_EQ(xml.source, "\r\n<A>\xE4</A>");
}

TEST(FileTest, ByteOrderMarkDoesNotShiftTheCut) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.Path("bom.xml"),
                              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><A>x</A>");
  OwnCZuvaXml xml;
  // The byte order mark in front of the declaration must not move the point where the declaration
  // is cut off from the body.
  ASSERT_TRUE(xml.LoadFile(dir.Path("bom.xml")));
  EXPECT_EQ(DescribeChildren(xml.root), "A 'x'");
}

TEST(FileTest, LoadStopsAfterTheStopElement) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(
      dir.Path("orders.xml"),
      "<?xml version=\"1.0\"?><L><G><ORDER N=\"1\"><P/></ORDER></G><ORDER N=\"2\"/></L><T/>");
  OwnCZuvaXml xml;
  // The stop name is handed on to the parser: only the first ORDER and the elements around it are
  // read.
  ASSERT_TRUE(xml.LoadFile(dir.Path("orders.xml"), "ORDER"));
  EXPECT_EQ(DescribeChildren(xml.root), "L {G {ORDER @N=\"1\" {P}}}");
}

TEST(FileTest, LoadAndSaveFailures) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.Path("plain.txt"), "<A>1</A>");
  OwnCZuvaXml xml;
  xml.root.AddChild("OLD", "", "");
  // A file without a declaration is refused, and the children are cleared even so.
  EXPECT_FALSE(xml.LoadFile(dir.Path("plain.txt")));
  EXPECT_TRUE(xml.root.children.empty());
  EXPECT_FALSE(xml.LoadFile(dir.Path("missing.xml")));
  // A missing file and a directory both fail to load, and a missing folder or a directory both
  // fail to save.
  EXPECT_FALSE(xml.LoadFile(dir.path()));
  EXPECT_FALSE(xml.SaveFile(dir.Path("no/such/folder/x.xml")));
  EXPECT_FALSE(xml.SaveFile(dir.path()));
}

TEST(FileTest, SaveThenLoadWritesTheSameText) {
  testsupport::TempDir dir;
  OwnCZuvaXml xml;
  CNode& message = xml.root.AddChild("MESSAGE", "", " DTD=\"XMLMSG\"");
  message.AddChild("PARAM", "a<b \xE9", "NAME=\"X\" VALUE=\"1\"");
  message.AddChild("EMPTY", "", "");
  ASSERT_TRUE(xml.SaveFile(dir.Path("m.xml")));
  OwnCZuvaXml loaded;
  ASSERT_TRUE(loaded.LoadFile(dir.Path("m.xml")));
  std::string written, rewritten;
  xml.GetText(written);
  loaded.GetText(rewritten);
  // Writing the loaded document gives the same text as writing the saved one, so the UTF-8
  // conversion on saving and on loading cancel out.
  EXPECT_EQ(rewritten, written);
  // The loaded text stays escaped in the node, just as Set stored it.
  EXPECT_EQ(loaded.root.children[0].children[0].text, "a&lt;b \xE9");
}

}  // namespace

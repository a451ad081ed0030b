// The order list file as text: sections, lines, the customer filter, tab fields.
#include "toolkit/order_list_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kList =
    "[INFO_0112345_WSO]\r\n1=1\tW\tD\tWORKSHOPORDER\t100\t\r\n2=2\tW\tD\tWORKSHOPORDER\t0100\t\r\n"
    "[INFO_01123456_SPO]\r\n9=9\t\r\n"
    "[INFO_0112345_SPO]\r\n3=3\tS\tD\tSPAREPARTORDER\t100\t\r\n";

TEST(OrderListTextTest, SectionsRunToTheNextSectionOrTheEnd) {
  EXPECT_EQ(OrderListSectionText(kList, "01", "12345", "_WSO"),
            "[INFO_0112345_WSO]\r\n1=1\tW\tD\tWORKSHOPORDER\t100\t\r\n2=2\tW\tD\tWORKSHOPORDER\t0100\t\r\n");
  EXPECT_EQ(OrderListSectionText(kList, "01", "12345", "_SPO"),
            "[INFO_0112345_SPO]\r\n3=3\tS\tD\tSPAREPARTORDER\t100\t\r\n");
  EXPECT_EQ(OrderListSectionText(kList, "01", "999", "_WSO"), "");
}

TEST(OrderListTextTest, CustomerLinesMatchFieldFourExactly) {
  const std::string text = WithLineFeedEnds(kList);
  EXPECT_EQ(CustomerOrderLines(OrderListSectionText(text, "01", "12345", "_WSO"), "100"),
            "[INFO_0112345_WSO]\n1=1\tW\tD\tWORKSHOPORDER\t100\t\n");
  EXPECT_EQ(CustomerOrderLines(OrderListSectionText(text, "01", "12345", "_WSO"), "10"), "");
  // A last line without a line break is never examined.
  EXPECT_EQ(CustomerOrderLines("[INFO_0112345_WSO]\n1=1\tW\tD\tX\t100\t", "100"), "");
}

TEST(OrderListTextTest, LinesEndWithTheirLineFeedAndLongOnesAreCut) {
  const std::string long_line = std::string(400, 'x') + "\n";
  EXPECT_EQ(OrderListLines("a\nb\r\n" + long_line + "last"),
            (std::vector<std::string>{"a\n", "b\r\n", std::string(290, 'x') + "\n"}));
  EXPECT_EQ(OrderListLines(std::string(299, 'y') + "\n")[0].size(), 300u);
  EXPECT_EQ(WithLineFeedEnds("a\r\nb\rc\r"), "a\nb\rc\r");
}

TEST(OrderListTextTest, TabFieldCountsOnlyWithTheTabAfterIt) {
  struct Case {
    std::size_t index;
    std::string line;
    bool found;
    std::string field;
  } cases[] = {
      {0, "471=471\tW\t", true, "471=471"}, {1, "471=471\tW\t", true, "W"},
      {2, "471=471\tW\t", false, "-"},       {0, "no tab", false, "-"},
      {1, "a\t\t", true, ""},
  };
  for (const Case& c : cases) {
    std::string field = "-";
    EXPECT_EQ(GetTabField(c.index, c.line, field), c.found) << c.index << " " << c.line;
    EXPECT_EQ(field, c.field);
  }
}

}  // namespace

// The request reader, the UTF-8 conversion and the order file names.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "order_store.h"
#include "parts_request.h"

namespace {

std::string Envelope(const std::string& request_attributes, const std::string& params) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.0.0.0\">\n"
         "<COMMAND>\n<REQUEST " + request_attributes + ">\n" + params + "</REQUEST>\n</COMMAND>\n</MESSAGE>";
}

std::string Param(const std::string& name, const std::string& value) {
  return "<PARAM NAME=\"" + name + "\" VALUE=\"" + value + "\"/>\n";
}

struct ReaderCase {
  const char* what;
  std::string text;
  PartsCommand command;
  std::string id, version, orderNo, dealerId;
  std::string client = "", message = "";  // SetMessage's own two
};

// Printed and named by what they show, so that ctest lists them by name.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.what; }

std::string CaseName(const testing::TestParamInfo<ReaderCase>& info) {
  std::string name;
  for (const char* p = info.param.what; *p != '\0'; ++p) {
    const bool letter = std::isalnum(static_cast<unsigned char>(*p)) != 0;
    if (letter) name += *p;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

class ReaderTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, ReadsCommandAndFields) {
  const ReaderCase& c = GetParam();
  PartsRequest request;
  EXPECT_EQ(ReadPartsRequest(c.text, request), c.command) << c.what;
  EXPECT_EQ(request.id, c.id) << c.what;
  EXPECT_EQ(request.version, c.version) << c.what;
  EXPECT_EQ(request.orderNo, c.orderNo) << c.what;
  EXPECT_EQ(request.dealerId, c.dealerId) << c.what;
  EXPECT_EQ(request.client, c.client) << c.what;
  EXPECT_EQ(request.message, c.message) << c.what;
}

const std::string kLong50(50, 'A');
const std::string kLong49(49, 'A');
const std::string kLong20(20, 'D');
const std::string kLong19(19, 'D');

INSTANTIATE_TEST_SUITE_P(
    Requests, ReaderTest,
    testing::Values(
        ReaderCase{"plain Scrutinize",
                   Envelope("NAME=\"Scrutinize\" DTD=\"PartsCatalog\" VERSION=\"2.0\" ID=\"7\"",
                            Param("ORDER_NO", "4711") + Param("DEALER_ID", "D1")),
                   PartsCommand::Scrutinize, "7", "2.0", "4711", "D1"},
        ReaderCase{"a name in the ID wins by the search order",
                   Envelope("NAME=\"ListOrder\" ID=\"GetEntry-1\"", Param("DEALER_ID", "D1")),
                   PartsCommand::GetEntry, "GetEntry-1", "", "", "D1"},
        ReaderCase{"AliveTest before everything else",
                   Envelope("NAME=\"GetOrder\" ID=\"AliveTest\"", Param("ORDER_NO", "1")),
                   PartsCommand::AliveTest, "AliveTest", "", "", ""},
        ReaderCase{"PARAM names are upper-cased, values are not",
                   Envelope("NAME=\"GetResult\" ID=\"1\"", Param("order_no", "ab") + Param("Dealer_Id", "x")),
                   PartsCommand::GetResult, "1", "", "ab", "x"},
        ReaderCase{"a NAME with a trailing blank is not recognised",
                   Envelope("NAME=\"GetOrder\" ID=\"1\"", Param("ORDER_NO ", "ab")),
                   PartsCommand::GetOrder, "1", "", "", ""},
        ReaderCase{"a later PARAM overrides, a PARAM without VALUE empties",
                   Envelope("NAME=\"CloseOrder\" ID=\"1\"",
                            Param("ORDER_NO", "1") + Param("ORDER_NO", "2") + Param("DEALER_ID", "D") +
                                "<PARAM NAME=\"DEALER_ID\"/>\n"),
                   PartsCommand::CloseOrder, "1", "", "2", ""},
        ReaderCase{"SetMessage reads CLIENT and MESSAGE",
                   Envelope("NAME=\"SetMessage\" ID=\"3\"",
                            Param("CLIENT", "WS/01") + Param("MESSAGE", "1") + Param("ORDER_NO", "9")),
                   PartsCommand::SetMessage, "3", "", "", "", "WS/01", "1"},
        ReaderCase{"ListOrder reads only DEALER_ID",
                   Envelope("NAME=\"ListOrder\" ID=\"3\"", Param("ORDER_NO", "9") + Param("DEALER_ID", "D")),
                   PartsCommand::ListOrder, "3", "", "", "D"},
        ReaderCase{"capacities: 49 and 19 characters fit",
                   Envelope("NAME=\"DeleteOrder\" ID=\"1\"", Param("ORDER_NO", kLong49) + Param("DEALER_ID", kLong19)),
                   PartsCommand::DeleteOrder, "1", "", kLong49, kLong19},
        ReaderCase{"capacities: one more is refused as missing",
                   Envelope("NAME=\"DeleteOrder\" ID=\"1\"", Param("ORDER_NO", kLong50) + Param("DEALER_ID", kLong20)),
                   PartsCommand::DeleteOrder, "1", "", "", ""},
        ReaderCase{"an over-long ID and VERSION read as empty",
                   Envelope("NAME=\"GetOrder\" VERSION=\"" + std::string(256, 'v') + "\" ID=\"" +
                                std::string(512, '9') + "\"",
                            ""),
                   PartsCommand::GetOrder, "", "", "", ""},
        ReaderCase{"path separators never reach a file name",
                   Envelope("NAME=\"GetOrder\" ID=\"1\"", Param("ORDER_NO", "../x") + Param("DEALER_ID", "a\\b")),
                   PartsCommand::GetOrder, "1", "", "", ""},
        ReaderCase{"wildcards never reach a file name",
                   Envelope("NAME=\"GetOrder\" ID=\"1\"", Param("ORDER_NO", "4*") + Param("DEALER_ID", "D?")),
                   PartsCommand::GetOrder, "1", "", "", ""},
        ReaderCase{"a slash alone is refused too, a single dot is not",
                   Envelope("NAME=\"GetOrder\" ID=\"1\"", Param("ORDER_NO", "a/b") + Param("DEALER_ID", "D.1")),
                   PartsCommand::GetOrder, "1", "", "", "D.1"},
        ReaderCase{"an order number ending in _r would name another order's result file",
                   Envelope("NAME=\"Scrutinize\" ID=\"1\"", Param("ORDER_NO", "5_r") + Param("DEALER_ID", "D")),
                   PartsCommand::Scrutinize, "1", "", "", "D"},
        ReaderCase{"... also in upper case",
                   Envelope("NAME=\"GetOrder\" ID=\"1\"", Param("ORDER_NO", "5_R") + Param("DEALER_ID", "Dr")),
                   PartsCommand::GetOrder, "1", "", "", "Dr"},
        ReaderCase{"a dealer with _ would share file names with another dealer's orders",
                   Envelope("NAME=\"DeleteOrder\" ID=\"1\"", Param("ORDER_NO", "2") + Param("DEALER_ID", "A_1")),
                   PartsCommand::DeleteOrder, "1", "", "2", ""},
        ReaderCase{"control characters would break file names and station messages",
                   Envelope("NAME=\"Scrutinize\" ID=\"1\"", Param("ORDER_NO", "47\n11") + Param("DEALER_ID", "D\t")),
                   PartsCommand::Scrutinize, "1", "", "", ""},
        ReaderCase{"an order number with _r inside stays",
                   Envelope("NAME=\"GetOrder\" ID=\"1\"", Param("ORDER_NO", "5_r1")),
                   PartsCommand::GetOrder, "1", "", "5_r1", ""},
        ReaderCase{"no declaration", "<MESSAGE><COMMAND><REQUEST NAME=\"GetOrder\"/></COMMAND></MESSAGE>",
                   PartsCommand::NoCommand, "", "", "", ""},
        ReaderCase{"no REQUEST",
                   "<?xml version=\"1.0\"?><MESSAGE><COMMAND><REQUESTS NAME=\"GetOrder\" ID=\"5\"/></COMMAND></MESSAGE>",
                   PartsCommand::NoCommand, "", "", "", ""},
        ReaderCase{"an unknown command keeps its ID", Envelope("NAME=\"Frobnicate\" ID=\"5\"", ""),
                   PartsCommand::NoCommand, "5", "", "", ""}),
    CaseName);

TEST(Latin1ToUtf8Test, EveryByteIsItsOwnCharacter) {
  EXPECT_EQ(Latin1ToUtf8(""), "");
  EXPECT_EQ(Latin1ToUtf8("Az\t\n"), "Az\t\n");
  EXPECT_EQ(Latin1ToUtf8("\xE4\xF6\xFC"), "\xC3\xA4\xC3\xB6\xC3\xBC");
  // 0x80 to 0x9F are the control characters of that range, not Windows-1252.
  EXPECT_EQ(Latin1ToUtf8("\x80\x9F"), "\xC2\x80\xC2\x9F");
  EXPECT_EQ(Latin1ToUtf8("\xA0\xFF"), "\xC2\xA0\xC3\xBF");
}

struct NameCase {
  std::string name, dealer, order;
};

TEST(SplitOrderFileNameTest, TakesDealerAndOrderPieces) {
  const NameCase cases[] = {
      {"Yarlo_D_A-17", "D", "A-17"},
      {"Yarlo_D_4711R", "D", "4711R"},
      {"Yarlo_D_A_B", "D", "A_B"},          // an order number with "_" stays whole
      {"Yarlo_D_E_A", "D", "E_A"},          // a dealer with "_" is cut at it
      {"Yarlo__D__A", "D", "_A"},           // runs of "_" before the dealer count as one
      {"Yarlo_D_ A B", "D", "A"},           // leading blanks skipped, cut at the next blank
      {"Yarlo_D", "D", "???"},
      {"Yarlo_D_", "D", "???"},
      {"Yarlo", "???", "???"},
      {"YarloX_D_1", "D", "1"},
  };
  for (const NameCase& c : cases) {
    std::string dealer, order;
    SplitOrderFileName(c.name, dealer, order);
    EXPECT_EQ(dealer, c.dealer) << c.name;
    EXPECT_EQ(order, c.order) << c.name;
  }
}

TEST(OrderFilesTest, NamesTheFourFiles) {
  const OrderFiles files = OrderFilesOf("/srv/orders", "D1", "4711");
  EXPECT_EQ(files.openOrder, "/srv/orders/Yarlo_D1_4711.xml");
  EXPECT_EQ(files.lockCopy, "/srv/orders/Yarlo_D1_4711.sav");
  EXPECT_EQ(files.result, "/srv/orders/Yarlo_D1_4711_r.xml");
  EXPECT_EQ(files.delivered, "/srv/orders/Yarlo_D1_4711.tmp");
}

}  // namespace

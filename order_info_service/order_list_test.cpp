// The order list pieces that need no backbone: the list import's results,
// list file names, tab fields, entity decoding, the partner answer cut and the
// brand parameter.
#include "order_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "partner_lookup.h"
#include "platform/ini.h"
#include "subscription.h"
#include "testsupport/testsupport.h"
#include "toolkit/order_list_text.h"
#include "toolkit/settings.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

class OrderListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings settings;
    settings.folder = temp_.path();
    InstallServiceSettings(settings);
    CurrentOrderInfoSettings() = OrderInfoSettings{};
    CurrentBrandLetter().clear();
  }
  void TearDown() override { InstallServiceSettings(ServiceSettings{}); }

  std::string List() const { return ReadFileBytes(temp_.Path("ZuvaOrderList.ini")); }

  ImportOutcome Import(const std::string& message, ListMessageForm form, bool clear_section = false) {
    WriteFileBytes(temp_.Path("message.xml"), message);
    return ImportOrderList(temp_.Path("message.xml"), "http://127.0.0.1:1", "01", "12345", form, false,
                           clear_section);
  }

  testsupport::TempDir temp_;
};

TEST_F(OrderListTest, ImportResults) {
  const std::string orders = "<DATA><ORDER><ORDER_NO>A1</ORDER_NO></ORDER></DATA>";
  const std::string listorder = "<RESPONSE NAME=\"LISTORDER\">" + orders + "</RESPONSE>";
  struct Case {
    const char* name;
    ListMessageForm form;
    std::string message;
    int result;
    std::string text;
    std::string code;
  };
  const ListMessageForm request = ListMessageForm::Request;
  const ListMessageForm answer = ListMessageForm::Answer;
  const std::vector<Case> cases = {
      {"answer", answer, "<MESSAGE><RESULT>" + listorder + "</RESULT></MESSAGE>", 0, "", ""},
      {"request", request, "<MESSAGE><COMMAND><REQUEST>" + orders + "</REQUEST></COMMAND></MESSAGE>", 0, "", ""},
      {"not XML", answer, "", 2, "Service not available", ""},
      {"no MESSAGE", answer, "<OTHER/>", 2, "Service not available", ""},
      {"no RESULT", answer, "<MESSAGE/>", 3, "Message not readable", ""},
      {"EXCEPTION without ERROR", answer, "<MESSAGE><EXCEPTION/></MESSAGE>", 4, "Message not readable", ""},
      {"ERROR without TEXT", answer, "<MESSAGE><EXCEPTION><ERROR/></EXCEPTION></MESSAGE>", 5,
       "Message not readable", ""},
      {"exception", answer,
       "<MESSAGE><EXCEPTION><ERROR><CODE>upper</CODE><TEXT>Busy</TEXT></ERROR></EXCEPTION></MESSAGE>", 6, "Busy",
       ""},
      {"exception with Code", answer,
       "<MESSAGE><RESULT/><EXCEPTION><ERROR><Code>B17</Code><TEXT>Busy</TEXT></ERROR></EXCEPTION></MESSAGE>", 6,
       "Busy", "B17"},
      {"exception beside DATA-less RESPONSE", answer,
       "<MESSAGE><RESULT><RESPONSE NAME=\"ListOrder\"/></RESULT><EXCEPTION><ERROR><TEXT>Later</TEXT></ERROR>"
       "</EXCEPTION></MESSAGE>",
       6, "Later", ""},
      {"no RESPONSE", answer, "<MESSAGE><RESULT/></MESSAGE>", 7, "Message not readable", ""},
      {"no COMMAND", request, "<MESSAGE><RESULT>" + listorder + "</RESULT></MESSAGE>", 8, "Message not readable", ""},
      {"no REQUEST", request, "<MESSAGE><COMMAND/></MESSAGE>", 9, "Message not readable", ""},
      {"other RESPONSE", answer, "<MESSAGE><RESULT><RESPONSE NAME=\"Get&amp;List\"/></RESULT></MESSAGE>", 12,
       "wrong function header : Get&List", ""},
      {"no DATA", answer, "<MESSAGE><RESULT><RESPONSE NAME=\"listOrder\"/></RESULT></MESSAGE>", 13,
       "wrong data header", ""},
      {"no usable ORDER_NO", answer,
       "<MESSAGE><RESULT><RESPONSE NAME=\"ListOrder\"><DATA><ORDER/><ORDER><ORDER_NO>" + std::string(50, 'X') +
           "</ORDER_NO></ORDER><ORDER><ORDER_NO>A=B</ORDER_NO></ORDER></DATA></RESPONSE></RESULT></MESSAGE>",
       15, "No entries", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportOutcome outcome = Import(c.message.empty() ? "garbage" : kDeclaration + c.message, c.form);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.errorText, c.text);
    EXPECT_EQ(outcome.lastErrorCode, c.code);
  }
}

TEST_F(OrderListTest, ImportClearsOnlyItsSectionAndCutsLongLines) {
  WriteFileBytes(temp_.Path("ZuvaOrderList.ini"),
                 "[INFO_0112345_WSO]\r\nOLD=OLD\t\r\n[INFO_0112345_SPO]\r\nS=S\t\r\n");
  CurrentBrandLetter() = "A";
  const std::string type(300, 't');
  const ImportOutcome outcome =
      Import(kDeclaration + "<MESSAGE><RESULT><RESPONSE NAME=\"ListOrder\"><DATA><ORDER><ORDER_NO>N1</ORDER_NO>"
                            "<ORDER_TYPE>A\tB</ORDER_TYPE></ORDER><ORDER><ORDER_NO>N2</ORDER_NO><ORDER_TYPE>" +
                 type + "</ORDER_TYPE></ORDER></DATA></RESPONSE></RESULT></MESSAGE>",
             ListMessageForm::Answer, true);
  EXPECT_EQ(outcome.result, 0);
  const std::string cut = ("N2\t" + type).substr(0, 255);
  EXPECT_EQ(List(), "[INFO_0112345_SPO]\r\nS=S\t\r\n[INFO_0112345_WSO]\r\nN1=N1\tA B\t\tWORKSHOPORDER" +
                        std::string(15, '\t') + "A\t\r\nN2=" + cut + "\r\n");
}

// With NoFullReko an import adds what the list lacks and keeps every line it
// has (an order twice in the message counts once), reading the list once
// however many orders it checks.
TEST_F(OrderListTest, ImportWithoutFullRekoKeepsListedOrdersAndReadsTheListOnce) {
  CurrentOrderInfoSettings().noFullReko = true;
  const std::string listed = "[INFO_0112345_WSO]\r\nA1=A1\tOLD\t\r\n";
  WriteFileBytes(temp_.Path("ZuvaOrderList.ini"), listed);
  std::string orders;
  for (const std::string order_no : {"A1", "B1", "B1", "C1"}) {
    orders += "<ORDER><ORDER_NO>" + order_no + "</ORDER_NO></ORDER>";
  }
  const std::string message = kDeclaration + "<MESSAGE><RESULT><RESPONSE NAME=\"ListOrder\"><DATA>" + orders +
                              "</DATA></RESPONSE></RESULT></MESSAGE>";
  const std::string empty_fields = "\t\t\tWORKSHOPORDER" + std::string(15, '\t');

  std::uint64_t reads_before = platform::IniFileReadCount();
  EXPECT_EQ(Import(message, ListMessageForm::Answer).result, 0);
  EXPECT_EQ(platform::IniFileReadCount() - reads_before, 2u);  // the check and the write
  EXPECT_EQ(List(), listed + "B1=B1" + empty_fields + "\r\nC1=C1" + empty_fields + "\r\n");

  reads_before = platform::IniFileReadCount();
  const ImportOutcome again = Import(message, ListMessageForm::Answer);
  EXPECT_EQ(again.result, 15);
  EXPECT_EQ(again.errorText, "No entries");
  EXPECT_EQ(platform::IniFileReadCount() - reads_before, 1u);
}

TEST_F(OrderListTest, ListFileNames) {
  EXPECT_EQ(OrderListPath("01", "12345"), temp_.Path("ZuvaOrderList.ini"));
  CurrentOrderInfoSettings().mandant = true;
  EXPECT_EQ(OrderListPath("01", "12345"), temp_.Path("0112345List.ini"));
  for (const char* dealer : {"/../x", "..", "a\\b", "a\nb"}) {
    EXPECT_EQ(OrderListPath("01", dealer), "") << dealer;
  }
  EXPECT_EQ(OrderListSection("01", "12345", true), "INFO_0112345_SPO");
  EXPECT_EQ(OrderListSection("01", "12345", false), "INFO_0112345_WSO");
}

TEST(GetTabFieldTest, AFieldCountsOnlyWithTheTabAfterIt) {
  struct Case {
    int index;
    std::string line;
    bool found;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "A=A\tB\t\tD\t", true, "A=A"}, {1, "A=A\tB\t\tD\t", true, "B"}, {2, "A=A\tB\t\tD\t", true, ""},
      {3, "A=A\tB\t\tD\t", true, "D"},   {4, "A=A\tB\t\tD\t", false, ""}, {1, "A\tlast", false, ""},
      {0, "", false, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(GetTabField(c.index, c.line, text), c.found) << c.index << " " << c.line;
    if (c.found) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(DecodeUmlautEntitiesTest, EachReferenceInTableOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"M&#252;ller &#220;&#214;&#196;&#228;&#246;&#223;", "M\xFCller \xDC\xD6\xC4\xE4\xF6\xDF"},
      {"&#38;#220;", "&#220;"},
      {"&#38;#38;", "&"},
      {"&#252", "&#252"},
      {"&amp;", "&amp;"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    DecodeUmlautEntities(text);
    EXPECT_EQ(text, out) << in;
  }
}

TEST_F(OrderListTest, TrimPartnerAnswerCutsOnlyLargeAnswersWithVehicles) {
  const std::string head = kDeclaration + "<MESSAGE><RESULT><RESPONSE><DATA><BUSINESS_PARTNER><NAME>X</NAME>";
  std::string vehicles;
  while (vehicles.size() <= 200000) vehicles += "<VEHICLE_REF>WVW0000001</VEHICLE_REF>";
  const std::string file = temp_.Path("answer.xml");
  WriteFileBytes(file, head + vehicles);
  TrimPartnerAnswer(file);
  EXPECT_EQ(ReadFileBytes(file), head + "</BUSINESS_PARTNER></DATA></RESPONSE></RESULT></MESSAGE>");

  const std::string without_vehicles = head + std::string(200001, ' ');
  const std::string small = head + "<VEHICLE_REF>1</VEHICLE_REF>";
  for (const std::string& content : {without_vehicles, small}) {
    WriteFileBytes(file, content);
    TrimPartnerAnswer(file);
    EXPECT_EQ(ReadFileBytes(file), content);
  }
}

TEST(AddBrandParamTest, AddsTheParameterLastOrLeavesTheBody) {
  const std::string body = kDeclaration + "<MESSAGE><COMMAND><REQUEST ID=\"1\"><PARAM NAME=\"A\"/></REQUEST></COMMAND></MESSAGE>";
  EXPECT_EQ(AddBrandParam(body, "V"),
            kDeclaration + "\n\t<MESSAGE>\n\t\t<COMMAND>\n\t\t\t<REQUEST ID=\"1\">\n\t\t\t\t<PARAM NAME=\"A\"></PARAM>"
                           "\n\t\t\t\t<PARAM NAME=\"BRAND_ID\" VALUE=\"V\"></PARAM>\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>");
  EXPECT_NE(AddBrandParam(body, "\"").find("VALUE=\"&quot;\""), std::string::npos);
  for (const std::string& unchanged : {std::string("<MESSAGE/>"), kDeclaration + "<MESSAGE><COMMAND/></MESSAGE>"}) {
    EXPECT_EQ(AddBrandParam(unchanged, "V"), unchanged);
  }
}

}  // namespace

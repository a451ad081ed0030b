// Dravo run as the web server runs it: whole replies and stored files, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/host.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::RunResult;

// Every reply starts with this header, and Reply returns it as part of the output.
const std::string kHeader = "Content-type: text/xml\r\n\r\n";
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const std::string kMessageStart = "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.0.0.0\">";

// A RESPONSE with no content that echoes the command, version and ID of the request.
std::string PlainReply(const std::string& command, const std::string& version, const std::string& id) {
  return kHeader + kDeclaration + kMessageStart + "\n\t\t<RESULT>\n\t\t\t<RESPONSE NAME=\"" + command +
         "\" DTD=\"PartsCatalog\" VERSION=\"" + version + "\" ID=\"" + id +
         "\"></RESPONSE>\n\t\t</RESULT>\n\t</MESSAGE>";
}

// The exception form of a reply; IDREFS carries the request's ID, or "0"/"" when none was read.
std::string ErrorReply(const std::string& idrefs, const std::string& code, const std::string& text) {
  return kHeader + kDeclaration + kMessageStart + "\n\t\t<EXCEPTION>\n\t\t\t<ERROR IDREFS=\"" + idrefs +
         "\">\n\t\t\t\t<CODE>" + code + "</CODE>\n\t\t\t\t<TEXT>" + text +
         "</TEXT>\n\t\t\t</ERROR>\n\t\t</EXCEPTION>\n\t</MESSAGE>";
}

// A request in the layout the tree writes, so that a stored message read back
// and written again keeps every byte. "\xC3\xA4" is an a-umlaut in UTF-8.
std::string Request(const std::string& command, const std::string& id, const std::string& order_no,
                    const std::string& dealer_id, const std::string& version = "1.0",
                    const std::string& line = "Bremsscheibe \xC3\xA4") {
  // Written with the same tabs and newlines the tree writes, so a stored copy read back matches
  // the request byte for byte.
  std::string text = kDeclaration + kMessageStart + "\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME=\"" + command +
                     "\" DTD=\"PartsCatalog\" VERSION=\"" + version + "\" ID=\"" + id + "\">";
  // An empty order number or dealer leaves its PARAM out, which is how the "not found" cases are
  // driven.
  if (!order_no.empty()) text += "\n\t\t\t\t<PARAM NAME=\"ORDER_NO\" VALUE=\"" + order_no + "\"></PARAM>";
  if (!dealer_id.empty()) text += "\n\t\t\t\t<PARAM NAME=\"DEALER_ID\" VALUE=\"" + dealer_id + "\"></PARAM>";
  text += "\n\t\t\t\t<DATA>\n\t\t\t\t\t<ORDER_LINE PART=\"1K0 615 301\">" + line +
          "</ORDER_LINE>\n\t\t\t\t</DATA>\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>";
  return text;
}

std::string SetMessageRequest(const std::string& id, const std::string& client, const std::string& message) {
  return kDeclaration + "<MESSAGE><COMMAND><REQUEST NAME=\"SetMessage\" VERSION=\"1.0\" ID=\"" + id +
         "\"><PARAM NAME=\"CLIENT\" VALUE=\"" + client + "\"/><PARAM NAME=\"MESSAGE\" VALUE=\"" + message +
         "\"/></REQUEST></COMMAND></MESSAGE>";
}

// The dealer value is irrelevant: the listing covers every dealer in the folder.
std::string ListOrderRequest(const std::string& id) {
  return kDeclaration + "<MESSAGE><COMMAND><REQUEST NAME=\"ListOrder\" VERSION=\"1.0\" ID=\"" + id +
         "\"><PARAM NAME=\"DEALER_ID\" VALUE=\"ignored\"/></REQUEST></COMMAND></MESSAGE>";
}

// Replaces only the first occurrence; text without `from` comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t pos = text.find(from);
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

// What CloseOrder stores: the workstation's message as a GetResult response.
std::string StoredResult(const std::string& close_request, const std::string& close_command_attributes,
                         const std::string& result_attributes) {
  // Each Replace swaps only the first match, and the REQUEST tag is matched with its exact
  // attribute text. Wrong attributes therefore leave REQUEST in place, and the comparison fails.
  std::string text = Replace(close_request, "<COMMAND>", "<RESULT>");
  text = Replace(text, "</COMMAND>", "</RESULT>");
  text = Replace(text, "<REQUEST" + close_command_attributes + ">", "<RESPONSE" + result_attributes + ">");
  return Replace(text, "</REQUEST>", "</RESPONSE>");
}

class DravoTest : public testing::Test {
 protected:
  // Each test starts with an existing order folder named by SAVEPATH, written with CRLF line ends
  // as the ini reader expects.
  void SetUp() override {
    platform::CreateFolders(OrderFolder());
    WriteSettings("[PFADE]\r\nSAVEPATH=" + OrderFolder() + "\r\n");
  }

  std::string OrderFolder() const { return sandbox_.Path("orders"); }
  std::string OrderPath(const std::string& name) const { return OrderFolder() + "/" + name; }
  std::string SettingsFile() const { return sandbox_.SettingsFolder() + "/DravoInfo.ini"; }
  void WriteSettings(const std::string& text) const { testsupport::WriteFileBytes(SettingsFile(), text); }

  // Run gives the raw result for tests that check refusals or a custom environment; Reply adds the
  // exit checks.
  RunResult Run(const std::string& body, const testsupport::EnvMap& env = {}) const {
    return testsupport::RunCgi(sandbox_, "Dravo", body, env);
  }

  // The reply, after checking that the process ended well.
  std::string Reply(const std::string& body) const {
    // A reply only counts when the process exited with 0 and wrote nothing to stderr.
    const RunResult result = Run(body);
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_EQ(result.err, "") << result;
    return result.out;
  }

  std::set<std::string> OrderFiles() const {
    std::set<std::string> names;
    for (const auto& entry : platform::FindFiles(OrderFolder(), "*")) names.insert(entry.name);
    return names;
  }

  void PutOrderFile(const std::string& name, const std::string& bytes) const {
    testsupport::WriteFileBytes(OrderPath(name), bytes);
  }
  std::string OrderFile(const std::string& name) const { return testsupport::ReadFileBytes(OrderPath(name)); }

  testsupport::Sandbox sandbox_;
};

// ---------------------------------------------------------------- start-up

TEST_F(DravoTest, GetIsRefusedBeforeAnySettingIsRead) {
  // Debug is on but the GET is refused. The missing log file shows the refusal comes before the
  // settings are read.
  WriteSettings("[Settings]\r\nDebug=1\r\n");
  const RunResult result = Run("", {{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", "0"}});
  EXPECT_EQ(result.out, ErrorReply("0", "ZUV1000E", "Request : message not readable"));
  EXPECT_FALSE(sandbox_.Exists("settings/DravoInfo.dbg"));
}

// A body shorter than announced gets no reply (its sender is gone); an empty
// one is told that it cannot be read, as a GET is.
TEST_F(DravoTest, BodyThatCannotBeReadGetsNoReplyAnEmptyOneIsRefused) {
  // An empty body is answered like a GET, with IDREFS "0".
  EXPECT_EQ(Run("", {{"CONTENT_LENGTH", "0"}}).out, ErrorReply("0", "ZUV1000E", "Request : message not readable"));
  // Five bytes arrive where fifty were announced, so no reply is written at all.
  EXPECT_EQ(Run("<?xml", {{"CONTENT_LENGTH", "50"}}).out, "");
}

TEST_F(DravoTest, UnknownOrUnreadableRequestIsNotImplemented) {
  // A well-formed request with an unknown name still has its ID read, so IDREFS is "9".
  const std::string unknown = kDeclaration + "<MESSAGE><COMMAND><REQUEST NAME=\"Frob\" ID=\"9\"/></COMMAND></MESSAGE>";
  EXPECT_EQ(Reply(unknown), ErrorReply("9", "ZUV0999E", "Function not implemented"));
  // Without an XML declaration the request is not understood, so no ID is read and IDREFS is
  // empty.
  EXPECT_EQ(Reply("<MESSAGE><COMMAND><REQUEST NAME=\"GetOrder\" ID=\"9\"/></COMMAND></MESSAGE>"),
            ErrorReply("", "ZUV0999E", "Function not implemented"));
  // With COMMAND missing, REQUEST is not found, so the ID is not read either.
  EXPECT_EQ(Reply(kDeclaration + "<MESSAGE><REQUEST NAME=\"GetOrder\" ID=\"9\"/></MESSAGE>"),
            ErrorReply("", "ZUV0999E", "Function not implemented"));
}

TEST_F(DravoTest, AliveTestDescribesTheNineMethods) {
  std::string host;
  platform::GetHostName(host);
  const std::string request = kDeclaration + "<MESSAGE><COMMAND><REQUEST NAME=\"AliveTest\" ID=\"A1\"/></COMMAND></MESSAGE>";
  // Expected byte for byte, including the two spaces before NAME and the empty DTD and VERSION of
  // the response.
  std::string expected = kHeader + kDeclaration + kMessageStart +
                         "\n\t\t<RESULT>\n\t\t\t<RESPONSE  NAME=\"AliveTest\" DTD=\"\" VERSION=\"\" ID=\"A1\">"
                         "\n\t\t\t\t<DATA>\n\t\t\t\t\t<APPLICATION HOSTNAME=\"" + host +
                         "\" NAME=\"ZUVA\" VERSION=\"7.1\" VENDOR=\"Brenlo\"></APPLICATION>"
                         "\n\t\t\t\t\t<SERVICE NAME=\"PartsCatalog\" DTD=\"PartsCatalog\" VERSION=\"1.0.0.0\">";
  // The nine METHOD entries must appear in this order, with ListOrder before CloseOrder.
  for (const char* method : {"AliveTest", "GetEntry", "Scrutinize", "GetResult", "SetMessage", "GetOrder",
                             "ListOrder", "CloseOrder", "DeleteOrder"}) {
    expected += "\n\t\t\t\t\t\t<METHOD VERSION=\"1.0.0.0\">" + std::string(method) + "</METHOD>";
  }
  expected += "\n\t\t\t\t\t</SERVICE>\n\t\t\t\t</DATA>\n\t\t\t</RESPONSE>\n\t\t</RESULT>\n\t</MESSAGE>";
  EXPECT_EQ(Reply(request), expected);
}

TEST_F(DravoTest, DebugLogHoldsRequestAndReply) {
  WriteSettings("[PFADE]\r\nSAVEPATH=" + OrderFolder() + "\r\n[Settings]\r\nDebug=1\r\n");
  const std::string request = Request("DeleteOrder", "7", "1", "D");
  const std::string reply = Reply(request);
  // The log holds the reply without the CGI header.
  const std::string body = reply.substr(kHeader.size());
  // The log stores every line end as CRLF, so the expected request and reply are converted from
  // LF.
  auto crlf = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  EXPECT_EQ(sandbox_.ReadFile("settings/DravoInfo.dbg"),
            "***********************START Request***********************\r\n" + crlf(request) +
                "\r\n***********************END Request***********************\r\n"
                "***********************START Response***********************\r\n" +
                crlf(body) + "\r\n***********************END Response***********************\r\n");

  // With Debug=0, an existing empty log must stay empty, so nothing is appended.
  WriteSettings("[PFADE]\r\nSAVEPATH=" + OrderFolder() + "\r\n[Settings]\r\nDebug=0\r\n");
  testsupport::WriteFileBytes(sandbox_.SettingsFolder() + "/DravoInfo.dbg", "");
  Reply(request);
  EXPECT_EQ(sandbox_.ReadFile("settings/DravoInfo.dbg"), "");
}

// ---------------------------------------------------------------- error table

struct ErrorCase {
  const char* what;
  std::string request;
  std::string idrefs, code, text;
};

TEST_F(DravoTest, MissingValuesAnswerWithTheSideOwnCodes) {
  // Fifty characters, one over the 49 an order number may have.
  const std::string too_long_order(50, '1');
  // Scrutinize and GetResult answer with ZUV0 codes, while GetOrder, CloseOrder and DeleteOrder
  // answer with ZUV1 codes. Order numbers or dealers that could reach outside the folder, or that
  // are too long, are treated as not found.
  const ErrorCase cases[] = {
      {"Scrutinize without order", Request("Scrutinize", "1", "", "D"), "1", "ZUV0003E", "Order number not found"},
      {"Scrutinize without dealer", Request("Scrutinize", "1", "4711", ""), "1", "ZUV0004E", "Dealer ID not found"},
      {"GetResult without order", Request("GetResult", "2", "", "D"), "2", "ZUV0003E", "Order number not found"},
      {"GetResult without dealer", Request("GetResult", "2", "4711", ""), "2", "ZUV0004E", "Dealer ID not found"},
      {"GetOrder without order", Request("GetOrder", "3", "", "D"), "3", "ZUV1003E", "Order number not found"},
      {"GetOrder without dealer", Request("GetOrder", "3", "4711", ""), "3", "ZUV1004E", "Dealer ID not found"},
      {"CloseOrder without order", Request("CloseOrder", "4", "", "D"), "4", "ZUV1003E", "Order number not found"},
      {"CloseOrder without dealer", Request("CloseOrder", "4", "4711", ""), "4", "ZUV1004E", "Dealer ID not found"},
      {"DeleteOrder without order", Request("DeleteOrder", "5", "", "D"), "5", "ZUV1003E", "Order number not found"},
      {"DeleteOrder without dealer", Request("DeleteOrder", "5", "4711", ""), "5", "ZUV1004E", "Dealer ID not found"},
      {"an order number that leaves the folder", Request("Scrutinize", "6", "../../etc/x", "D"), "6", "ZUV0003E",
       "Order number not found"},
      {"a dealer with a wildcard", Request("GetOrder", "6", "1", "*"), "6", "ZUV1004E", "Dealer ID not found"},
      {"an order number over 49 characters", Request("GetResult", "6", too_long_order, "D"), "6", "ZUV0003E",
       "Order number not found"},
      {"a dealer over 19 characters", Request("DeleteOrder", "6", "1", std::string(20, 'D')), "6", "ZUV1004E",
       "Dealer ID not found"},
      {"SetMessage without client", SetMessageRequest("7", "", "1"), "7", "ZUV1110E", "Client not found"},
      {"SetMessage with a station name over 19", SetMessageRequest("7", std::string(20, 'W'), "1"), "7", "ZUV1111E",
       "Error in edit"},
      {"ListOrder in an empty folder", ListOrderRequest("8"), "8", "ZUV1020E", "NoOrders"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(Reply(c.request), ErrorReply(c.idrefs, c.code, c.text)) << c.what;
  }
  // None of the refused requests may leave a file behind.
  EXPECT_EQ(OrderFiles(), std::set<std::string>{});
  // The order number with "../.." wrote nothing outside the order folder.
  EXPECT_FALSE(testsupport::FileExists(sandbox_.Path("etc/x.xml")));
}

TEST_F(DravoTest, MissingOrderFolderAnswersInternalSaveError) {
  // The settings lose SAVEPATH, so every file-based command fails before touching a file.
  WriteSettings("[Settings]\r\nDebug=0\r\n");
  const ErrorCase cases[] = {
      {"Scrutinize", Request("Scrutinize", "1", "4711", "D"), "1", "ZUV0002E", "Internal save error"},
      {"GetResult", Request("GetResult", "1", "4711", "D"), "1", "ZUV0002E", "Internal save error"},
      {"GetOrder", Request("GetOrder", "1", "4711", "D"), "1", "ZUV1002E", "Internal save error"},
      {"CloseOrder", Request("CloseOrder", "1", "4711", "D"), "1", "ZUV1002E", "Internal save error"},
      {"DeleteOrder", Request("DeleteOrder", "1", "4711", "D"), "1", "ZUV1002E", "Internal save error"},
      {"ListOrder", ListOrderRequest("1"), "1", "ZUV1002E", "Internal save error"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(Reply(c.request), ErrorReply(c.idrefs, c.code, c.text)) << c.what;
  }
}

TEST_F(DravoTest, FilesThatCannotBeWrittenAnswerSaveError) {
  // A folder in the place of the file makes its creation fail.
  platform::CreateFolders(OrderPath("Yarlo_D_1.xml"));
  // Scrutinize stores the order as Yarlo_D_1.xml, which a folder now blocks.
  EXPECT_EQ(Reply(Request("Scrutinize", "1", "1", "D")), ErrorReply("1", "ZUV0002E", "Save error"));
  platform::CreateFolders(OrderPath("Yarlo_D_2_r.xml"));
  // CloseOrder stores the result as Yarlo_D_2_r.xml, which is likewise blocked.
  EXPECT_EQ(Reply(Request("CloseOrder", "2", "2", "D")), ErrorReply("2", "ZUV1009E", "Save error"));
}

// A folder in the place of the lock copy or the delivered result makes the
// copy or the move fail: the request answers an error and leaves the order
// as it was, never handed out as if it were in work or delivered.
TEST_F(DravoTest, AFailedCopyOrMoveAnswersAnErrorAndKeepsTheOrder) {
  const std::string order = Request("Scrutinize", "S", "1", "D");
  const std::string result = kDeclaration + "<MESSAGE><RESULT><RESPONSE NAME=\"GetResult\"/></RESULT></MESSAGE>";
  PutOrderFile("Yarlo_D_1.xml", order);
  // The .sav file is the lock copy GetOrder makes; a folder in its place makes the copy fail.
  platform::CreateFolders(OrderPath("Yarlo_D_1.sav"));
  EXPECT_EQ(Reply(Request("GetOrder", "1", "1", "D")), ErrorReply("1", "ZUV1002E", "Internal save error"));
  // A result on its way back to work stays a result.
  PutOrderFile("Yarlo_D_2_r.xml", result);
  platform::CreateFolders(OrderPath("Yarlo_D_2.sav"));
  EXPECT_EQ(Reply(Request("GetOrder", "2", "2", "D")), ErrorReply("2", "ZUV1002E", "Internal save error"));
  PutOrderFile("Yarlo_D_3_r.xml", result);
  // The .tmp file is where GetResult moves the delivered result.
  platform::CreateFolders(OrderPath("Yarlo_D_3.tmp"));
  EXPECT_EQ(Reply(Request("GetResult", "3", "3", "D")), ErrorReply("3", "ZUV0002E", "Internal save error"));
  // Each order is left with exactly its original file and its original bytes.
  EXPECT_EQ(OrderFiles(), (std::set<std::string>{"Yarlo_D_1.xml", "Yarlo_D_2_r.xml", "Yarlo_D_3_r.xml"}));
  EXPECT_EQ(OrderFile("Yarlo_D_1.xml"), order);
  EXPECT_EQ(OrderFile("Yarlo_D_2_r.xml"), result);
  EXPECT_EQ(OrderFile("Yarlo_D_3_r.xml"), result);
}

TEST_F(DravoTest, UnreadableStoredFilesAnswerErrorReadingOrder) {
  // A file without a declaration cannot be read as an order.
  PutOrderFile("Yarlo_D_1.xml", "<MESSAGE>no declaration</MESSAGE>");
  PutOrderFile("Yarlo_D_1.sav", "x");
  // The lock copy is removed on failure, so the order does not stay marked as in work.
  EXPECT_EQ(Reply(Request("GetOrder", "1", "1", "D")), ErrorReply("1", "ZUV1006E", "Error reading Order"));
  // The lock copy is gone, the order stays.
  EXPECT_EQ(OrderFiles(), std::set<std::string>{"Yarlo_D_1.xml"});

  PutOrderFile("Yarlo_D_2_r.xml", "no declaration");
  // An unreadable result is answered with the ZUV0 code and left as it was, not moved to .tmp.
  EXPECT_EQ(Reply(Request("GetResult", "2", "2", "D")), ErrorReply("2", "ZUV0006E", "Error reading Order"));
  EXPECT_EQ(OrderFile("Yarlo_D_2_r.xml"), "no declaration");
}

TEST_F(DravoTest, IncompleteStoredResultNamesTheMissingElement) {
  // The stored file lacks part of the MESSAGE/RESULT/RESPONSE path. The error names the first
  // missing element, with IDREFS "0".
  const ErrorCase cases[] = {
      {"no MESSAGE", kDeclaration + "<OTHER/>", "0", "ZUV0012E", "Missing MESSAGE - TAG"},
      {"no RESULT", kDeclaration + "<MESSAGE><COMMAND/></MESSAGE>", "0", "ZUV0012E", "Missing RESULT - TAG"},
      {"no RESPONSE", kDeclaration + "<MESSAGE><RESULT><REQUEST/></RESULT></MESSAGE>", "0", "ZUV0012E",
       "Missing RESPONSE - TAG"},
  };
  for (const ErrorCase& c : cases) {
    PutOrderFile("Yarlo_D_3_r.xml", c.request);
    EXPECT_EQ(Reply(Request("GetResult", "3", "3", "D")), ErrorReply(c.idrefs, c.code, c.text)) << c.what;
    // A broken result is never moved to its delivered name.
    EXPECT_EQ(OrderFiles(), std::set<std::string>{"Yarlo_D_3_r.xml"}) << c.what;
  }
}

// ---------------------------------------------------------------- order life cycle

TEST_F(DravoTest, OrderLifeCycle) {
  const std::string scrutinize = Request("Scrutinize", "S-1", "4711", "D1");
  EXPECT_EQ(Reply(scrutinize), PlainReply("Scrutinize", "1.0", "S-1"));
  // The order's file is named after the dealer and the order number.
  EXPECT_EQ(OrderFiles(), std::set<std::string>{"Yarlo_D1_4711.xml"});
  // Stored as received, byte for byte.
  EXPECT_EQ(OrderFile("Yarlo_D1_4711.xml"), scrutinize);

  // The workstation fetches the dealer side's message itself.
  EXPECT_EQ(Reply(Request("GetOrder", "G-1", "4711", "D1")), kHeader + scrutinize);
  // The lock copy next to the order marks it as in work.
  EXPECT_EQ(OrderFiles(), (std::set<std::string>{"Yarlo_D1_4711.xml", "Yarlo_D1_4711.sav"}));
  EXPECT_EQ(OrderFile("Yarlo_D1_4711.sav"), scrutinize);

  // In work: a new Scrutinize is refused and changes nothing.
  EXPECT_EQ(Reply(Request("Scrutinize", "S-2", "4711", "D1", "1.0", "changed")),
            ErrorReply("S-2", "ZUV0010E", "Order is locked"));
  EXPECT_EQ(OrderFile("Yarlo_D1_4711.xml"), scrutinize);

  // The dealer side asks too early.
  EXPECT_EQ(Reply(Request("GetResult", "R-0", "4711", "D1")),
            ErrorReply("R-0", "ZUV1103E", "Scrutinizing not finished"));

  // A different version and line text, so the stored result is shown to come from this request.
  const std::string close = Request("CloseOrder", "C-9", "4711", "D1", "1.1", "Bremsscheibe \xC3\xA4 ok");
  EXPECT_EQ(Reply(close), PlainReply("CloseOrder", "1.1", "C-9"));
  // CloseOrder leaves only the result, removing both the order and its lock copy.
  EXPECT_EQ(OrderFiles(), std::set<std::string>{"Yarlo_D1_4711_r.xml"});
  const std::string close_attributes = " NAME=\"CloseOrder\" DTD=\"PartsCatalog\" VERSION=\"1.1\" ID=\"C-9\"";
  const std::string stored =
      StoredResult(close, close_attributes, " NAME=\"GetResult\" DTD=\"PartsCatalog\" VERSION=\"1.1\" ID=\"C-9\"");
  EXPECT_EQ(OrderFile("Yarlo_D1_4711_r.xml"), stored);

  // Each GetResult reply has the stored result with its ID replaced by the asking request's ID.
  auto result_reply = [&](const std::string& id) {
    return kHeader + StoredResult(close, close_attributes,
                                  " NAME=\"GetResult\" DTD=\"PartsCatalog\" VERSION=\"1.1\" ID=\"" + id + "\"");
  };
  EXPECT_EQ(Reply(Request("GetResult", "R-1", "4711", "D1")), result_reply("R-1"));
  // Delivery renames the result to .tmp with unchanged contents.
  EXPECT_EQ(OrderFiles(), std::set<std::string>{"Yarlo_D1_4711.tmp"});
  EXPECT_EQ(OrderFile("Yarlo_D1_4711.tmp"), stored);

  // Collected again: the same answer but for the ID.
  EXPECT_EQ(Reply(Request("GetResult", "R-2", "4711", "D1")), result_reply("R-2"));
  EXPECT_EQ(OrderFiles(), std::set<std::string>{"Yarlo_D1_4711.tmp"});

  // Deleting removes the delivered result. The reply echoes version "2".
  EXPECT_EQ(Reply(Request("DeleteOrder", "X-1", "4711", "D1", "2")), PlainReply("DeleteOrder", "2", "X-1"));
  EXPECT_EQ(OrderFiles(), std::set<std::string>{});
  // Deleting an order that no longer exists still answers plainly.
  EXPECT_EQ(Reply(Request("DeleteOrder", "X-2", "4711", "D1", "2")), PlainReply("DeleteOrder", "2", "X-2"));
}

// Every transition of the order states, each from files laid out directly.
enum class State { None, New, InWork, ResultReady, Delivered };

// One row of the transition table: the state laid out, the command sent, and the state and reply
// expected.
struct TransitionCase {
  State from;
  const char* command;
  State to;
  const char* reply;  // "plain", "order", "result", or an error code
};

const char* StateName(State state) {
  switch (state) {
    case State::None: return "None";
    case State::New: return "New";
    case State::InWork: return "InWork";
    case State::ResultReady: return "ResultReady";
    case State::Delivered: return "Delivered";
  }
  return "";
}

// Printed and named as "<state>_<command>", so that ctest lists them by name.
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << StateName(c.from) << ' ' << c.command; }

// Used as the parameter name. Each state and command pair occurs once in the table, so every name
// is unique.
std::string TransitionName(const testing::TestParamInfo<TransitionCase>& info) {
  return std::string(StateName(info.param.from)) + "_" + info.param.command;
}

class TransitionTest : public DravoTest, public testing::WithParamInterface<TransitionCase> {
 protected:
  const std::string order_ = Request("Scrutinize", "S-1", "9", "D");
  const std::string close_ = Request("CloseOrder", "C-1", "9", "D");
  // The result exactly as CloseOrder would store it from close_, so states laid out here match
  // those the program makes.
  const std::string result_ = StoredResult(close_, " NAME=\"CloseOrder\" DTD=\"PartsCatalog\" VERSION=\"1.0\" ID=\"C-1\"",
                                           " NAME=\"GetResult\" DTD=\"PartsCatalog\" VERSION=\"1.0\" ID=\"C-1\"");

  // Lays out each state purely through the files present: a new order is .xml, in work adds .sav,
  // a ready result is _r.xml, and a delivered one is .tmp.
  void Enter(State state) {
    switch (state) {
      case State::None: break;
      case State::New: PutOrderFile("Yarlo_D_9.xml", order_); break;
      case State::InWork:
        PutOrderFile("Yarlo_D_9.xml", order_);
        PutOrderFile("Yarlo_D_9.sav", order_);
        break;
      case State::ResultReady: PutOrderFile("Yarlo_D_9_r.xml", result_); break;
      case State::Delivered: PutOrderFile("Yarlo_D_9.tmp", result_); break;
    }
  }

  // The exact file set of each state, compared after the command has run.
  static std::set<std::string> FilesOf(State state) {
    switch (state) {
      case State::None: return {};
      case State::New: return {"Yarlo_D_9.xml"};
      case State::InWork: return {"Yarlo_D_9.xml", "Yarlo_D_9.sav"};
      case State::ResultReady: return {"Yarlo_D_9_r.xml"};
      case State::Delivered: return {"Yarlo_D_9.tmp"};
    }
    return {};
  }
};

TEST_P(TransitionTest, MovesTheOrderAndAnswers) {
  const TransitionCase& c = GetParam();
  Enter(c.from);
  const std::string command = c.command;
  // CloseOrder sends close_, so the result it stores equals result_. The other commands use ID
  // Q-7.
  const std::string request = command == "CloseOrder" ? close_ : Request(command, "Q-7", "9", "D");
  const std::string reply = Reply(request);
  const std::string expected_reply = c.reply;
  std::string open_order = order_;
  if (expected_reply == "plain") {
    // A CloseOrder reply carries the ID from close_, C-1.
    EXPECT_EQ(reply, PlainReply(command, "1.0", command == "CloseOrder" ? "C-1" : "Q-7"));
  } else if (expected_reply == "order") {
    // A result taken back into work is sent (and kept) as the open order.
    if (c.from == State::ResultReady) open_order = result_;
    EXPECT_EQ(reply, kHeader + open_order);
  } else if (expected_reply == "result") {
    // The delivered result, with its ID replaced by the request's ID Q-7.
    EXPECT_EQ(reply, kHeader + Replace(result_, "ID=\"C-1\"", "ID=\"Q-7\""));
  } else {
    // Errors are checked only by their code and IDREFS.
    EXPECT_NE(reply.find("<CODE>" + expected_reply + "</CODE>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("IDREFS=\"Q-7\""), std::string::npos) << reply;
  }
  EXPECT_EQ(OrderFiles(), FilesOf(c.to));
  if (c.to == State::New || c.to == State::InWork) {
    // Only an accepted Scrutinize replaces the order file with its own request; every other case
    // keeps the order that was laid out.
    const bool stored_anew = command == "Scrutinize" && expected_reply == "plain";
    EXPECT_EQ(OrderFile("Yarlo_D_9.xml"), stored_anew ? request : open_order);
  }
  if (c.to == State::ResultReady || c.to == State::Delivered) {
    EXPECT_EQ(OrderFile(c.to == State::Delivered ? "Yarlo_D_9.tmp" : "Yarlo_D_9_r.xml"), result_);
  }
}

// Twenty-five rows, covering all five commands from all five states.
INSTANTIATE_TEST_SUITE_P(
    OrderStates, TransitionTest,
    testing::Values(TransitionCase{State::None, "Scrutinize", State::New, "plain"},
                    TransitionCase{State::New, "Scrutinize", State::New, "plain"},
                    TransitionCase{State::InWork, "Scrutinize", State::InWork, "ZUV0010E"},
                    TransitionCase{State::ResultReady, "Scrutinize", State::New, "plain"},
                    TransitionCase{State::Delivered, "Scrutinize", State::New, "plain"},
                    TransitionCase{State::None, "GetOrder", State::None, "ZUV1005E"},
                    TransitionCase{State::New, "GetOrder", State::InWork, "order"},
                    TransitionCase{State::InWork, "GetOrder", State::InWork, "order"},
                    TransitionCase{State::ResultReady, "GetOrder", State::InWork, "order"},
                    TransitionCase{State::Delivered, "GetOrder", State::Delivered, "ZUV1005E"},
                    TransitionCase{State::None, "CloseOrder", State::ResultReady, "plain"},
                    TransitionCase{State::New, "CloseOrder", State::ResultReady, "plain"},
                    TransitionCase{State::InWork, "CloseOrder", State::ResultReady, "plain"},
                    TransitionCase{State::ResultReady, "CloseOrder", State::ResultReady, "plain"},
                    TransitionCase{State::Delivered, "CloseOrder", State::ResultReady, "plain"},
                    TransitionCase{State::None, "GetResult", State::None, "ZUV0005E"},
                    TransitionCase{State::New, "GetResult", State::New, "ZUV1103E"},
                    TransitionCase{State::InWork, "GetResult", State::InWork, "ZUV1103E"},
                    TransitionCase{State::ResultReady, "GetResult", State::Delivered, "result"},
                    TransitionCase{State::Delivered, "GetResult", State::Delivered, "result"},
                    TransitionCase{State::None, "DeleteOrder", State::None, "plain"},
                    TransitionCase{State::New, "DeleteOrder", State::None, "plain"},
                    TransitionCase{State::InWork, "DeleteOrder", State::None, "plain"},
                    TransitionCase{State::ResultReady, "DeleteOrder", State::None, "plain"},
                    TransitionCase{State::Delivered, "DeleteOrder", State::None, "plain"}),
    TransitionName);

TEST_F(DravoTest, GetResultRemovesAnEmptyOrderAndAStrayLockCopy) {
  // An empty order file together with a stray lock copy.
  PutOrderFile("Yarlo_D_1.xml", "");
  PutOrderFile("Yarlo_D_1.sav", "x");
  // Both files are removed and the order is reported as not found.
  EXPECT_EQ(Reply(Request("GetResult", "1", "1", "D")), ErrorReply("1", "ZUV0005E", "Order not found"));
  PutOrderFile("Yarlo_D_2.sav", "x");
  // A lone lock copy is removed in the same way.
  EXPECT_EQ(Reply(Request("GetResult", "2", "2", "D")), ErrorReply("2", "ZUV0005E", "Order not found"));
  EXPECT_EQ(OrderFiles(), std::set<std::string>{});
}

// ---------------------------------------------------------------- ListOrder

std::time_t UtcTime(int year, int month, int day, int hour, int minute) {
  // Days from the civil date (proleptic Gregorian), so the test needs no time zone.
  year -= month <= 2;
  // Counts in 400-year eras starting from a March-based year, so a leap day falls at the end of
  // each year.
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = year - era * 400;
  // The day of that March-based year. For 2024-03-05, month 3 becomes index 0, giving 0 + 5 - 1 =
  // 4.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2024-03-05: era 5, yoe 24, doe = 24*365 + 6 - 0 + 4 = 8770, days = 730485 + 8770 - 719468
  // = 19787 since 1970-01-01.
  const long days = era * 146097L + doe - 719468L;
  return static_cast<std::time_t>(days * 86400L + hour * 3600L + minute * 60L);
}

TEST_F(DravoTest, ListOrderNamesEveryOrderAndPurgesOldDeliveries) {
  const std::time_t march_5 = UtcTime(2024, 3, 5, 23, 30);
  const std::time_t dec_31 = UtcTime(1999, 12, 31, 0, 0);
  const struct {
    const char* name;
    std::time_t written;
  } files[] = {
      {"Yarlo_D_A-17_r.xml", march_5}, {"Yarlo_D_4711R.xml", march_5}, {"Yarlo_D_4711R.sav", march_5},
      {"Yarlo_D_A_B.xml", dec_31},     {"Yarlo_D_E_A.xml", march_5},   {"YARLO_Q_9.XML", march_5},
      {"Yarlo_D.xml", march_5},        {"other.xml", march_5},         {"Yarl.xml", march_5},
  };
  // Each file holds "x" and gets a chosen write time, from which ListOrder's DATE is taken.
  for (const auto& file : files) {
    PutOrderFile(file.name, "x");
    testsupport::SetLastWriteTime(OrderPath(file.name), file.written);
  }
  const std::time_t now = std::time(nullptr);
  // The start of the current day in UTC seconds; the .tmp files are placed just before or after
  // it.
  const std::time_t midnight = now - now % 86400;
  PutOrderFile("Yarlo_D_old.tmp", "x");
  // A delivery from just before midnight is old enough to be purged.
  testsupport::SetLastWriteTime(OrderPath("Yarlo_D_old.tmp"), midnight - 60);
  PutOrderFile("yarlo_D_old2.tmp", "x");
  // A prefix in lower case is still recognised and purged.
  testsupport::SetLastWriteTime(OrderPath("yarlo_D_old2.tmp"), midnight - 86400 * 30);
  PutOrderFile("Yarlo_D_new.tmp", "x");
  // A delivery from after midnight is kept.
  testsupport::SetLastWriteTime(OrderPath("Yarlo_D_new.tmp"), midnight + 60);
  PutOrderFile("Other_old.tmp", "x");
  // Only delivered orders are purged; this name is not one, so it stays.
  testsupport::SetLastWriteTime(OrderPath("Other_old.tmp"), midnight - 60);

  // One ORDER entry: the write date as DD.MM.YYYY, a status, the dealer and the order id taken
  // from the name.
  auto order = [](const std::string& date, const std::string& status, const std::string& dealer,
                  const std::string& order_id) {
    return "\n\t\t\t\t\t<ORDER>\n\t\t\t\t\t\t<DATE>" + date + "</DATE>\n\t\t\t\t\t\t<STATUS>" + status +
           "</STATUS>\n\t\t\t\t\t\t<DEALER_ID>" + dealer + "</DEALER_ID>\n\t\t\t\t\t\t<ORDER_ID>" + order_id +
           "</ORDER_ID>\n\t\t\t\t\t</ORDER>";
  };
  // In name order: upper case sorts before lower case, "-" before "_".
  const std::string expected =
      kHeader + kDeclaration + kMessageStart +
      "\n\t\t<RESULT>\n\t\t\t<RESPONSE NAME=\"ListOrder\" DTD=\"PartsCatalog\" VERSION=\"1.0\" ID=\"L-1\">\n\t\t\t\t<DATA>" +
      order("05.03.2024", "0", "Q", "9") + order("05.03.2024", "0", "D", "???") +
      order("05.03.2024", "1", "D", "4711R") + order("05.03.2024", "2", "D", "A-17") +
      order("31.12.1999", "0", "D", "A_B") + order("05.03.2024", "0", "D", "E_A") +
      "\n\t\t\t\t</DATA>\n\t\t\t</RESPONSE>\n\t\t</RESULT>\n\t</MESSAGE>";
  EXPECT_EQ(Reply(ListOrderRequest("L-1")), expected);
  const std::set<std::string> remaining = OrderFiles();
  EXPECT_EQ(remaining.count("Yarlo_D_old.tmp"), 0u);
  EXPECT_EQ(remaining.count("yarlo_D_old2.tmp"), 0u);
  EXPECT_EQ(remaining.count("Yarlo_D_new.tmp"), 1u);
  EXPECT_EQ(remaining.count("Other_old.tmp"), 1u);
}

TEST_F(DravoTest, ListOrderWithOnlyOtherFilesHasNoOrders) {
  PutOrderFile("other.xml", "x");
  // A delivered order does not count as an order to list.
  PutOrderFile("Yarlo_D_1.tmp", "x");
  EXPECT_EQ(Reply(ListOrderRequest("L-2")), ErrorReply("L-2", "ZUV1020E", "NoOrders"));
}

// ---------------------------------------------------------------- SetMessage and the notifier

TEST_F(DravoTest, SetMessageEditsTheStationList) {
  const struct {
    std::string client, message;
  } steps[] = {{"A", "1"}, {"B", "Y"}, {"C", "yes"}, {"B", "1"}, {"A", "0"}, {"X", ""}, {"D", "7"}, {"C", ""}};
  // Each step is answered plainly, whether it adds, keeps or removes a station, including the
  // removal of X, which was never listed.
  for (const auto& step : steps) {
    EXPECT_EQ(Reply(SetMessageRequest("M", step.client, step.message)), PlainReply("SetMessage", "1.0", "M"))
        << step.client << step.message;
  }
  // A B C, B again in place, A removed (C moves up), X absent, D added, C removed (D moves up).
  EXPECT_EQ(sandbox_.ReadFile("settings/DravoInfo.ini"),
            "[PFADE]\r\nSAVEPATH=" + OrderFolder() + "\r\n[MESSAGE_TO_STATIONS]\r\nSTATION_1=D\r\nSTATION_2=B\r\n");
}

TEST_F(DravoTest, SetMessageRefusesNamesThatCouldNeverBeDelivered) {
  // A valid station first, so the list exists and its exact bytes can be compared afterwards.
  ASSERT_EQ(Reply(SetMessageRequest("M", "WS01", "1")), PlainReply("SetMessage", "1.0", "M"));
  const std::string before = sandbox_.ReadFile("settings/DravoInfo.ini");
  // Names with path parts, a drive, a dot at the end, a colon or a reserved device name are all
  // refused.
  for (const char* name : {"../../etc/zuvax", "/etc/zuvaabs", "C:\\zuvawin", "..", "WS01.", "a:b", "NUL",
                           "Com1.txt"}) {
    EXPECT_EQ(Reply(SetMessageRequest("R", name, "1")), ErrorReply("R", "ZUV1111E", "Error in edit")) << name;
  }
  // No refused name changes the settings file.
  EXPECT_EQ(sandbox_.ReadFile("settings/DravoInfo.ini"), before);
}

// Nudra runs on after Dravo has answered; wait for its deliveries.
std::string WaitForMailbox(const testsupport::Sandbox& sandbox, const std::string& station,
                           const std::string& expected) {
  // The notifier delivers after Dravo has replied, so the test waits for the mailbox to reach the
  // expected bytes.
  return testsupport::WaitForFileBytes(sandbox.Mailbox() + "/" + station, expected);
}

TEST_F(DravoTest, ScrutinizeNotifiesEveryListedStation) {
  EXPECT_EQ(Reply(SetMessageRequest("1", "WS01", "1")), PlainReply("SetMessage", "1.0", "1"));
  EXPECT_EQ(Reply(SetMessageRequest("2", "WS02", "1")), PlainReply("SetMessage", "1.0", "2"));
  EXPECT_EQ(Reply(Request("Scrutinize", "S", "4711", "D")), PlainReply("Scrutinize", "1.0", "S"));
  // The notice names the order number and ends in a newline.
  const std::string expected = "Neuer Ulvent Auftrag 4711 eingetroffen\n";
  EXPECT_EQ(WaitForMailbox(sandbox_, "WS01", expected), expected);
  EXPECT_EQ(WaitForMailbox(sandbox_, "WS02", expected), expected);

  // A refused Scrutinize notifies nobody.
  PutOrderFile("Yarlo_D_4711.sav", "x");
  EXPECT_EQ(Reply(Request("Scrutinize", "S", "4711", "D")), ErrorReply("S", "ZUV0010E", "Order is locked"));
  // Leaves time for any delivery. WS01 must still hold only the first notice, not a second one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testsupport::ReadFileBytes(sandbox_.Mailbox() + "/WS01"), expected);
}

}  // namespace

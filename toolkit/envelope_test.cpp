/*
 * Checks the envelope byte for byte: each sender runs inside CaptureStdout, which points file
 * descriptor 1 at a temporary file, and the captured text is compared with the CGI header, a
 * declaration and a tab-indented tree. The EnvelopeTest fixture installs the VeskSlots attribute
 * texts with its own ZuvaCgi and resets the service settings before and after each test. Debug
 * logging therefore stays off until a test calls SwitchDebugOn, which points the log into a
 * temporary folder. The other tests call the path walks, the request readers and FormatAttributes
 * directly. Several of them check how values are cut at a capacity without leaving half an entity
 * reference.
 */
#include "toolkit/envelope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "testsupport/testsupport.h"
#include "toolkit/command_table.h"
#include "toolkit/settings.h"

namespace {

// Every reply starts with this CGI header, ended by a blank line.
const std::string kHeader = "Content-type: text/xml\r\n\r\n";
// Written ahead of a reply built from scratch; an echoed reply keeps the request's own declaration
// instead.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The %s in the error and application texts take the request ID and the host name.
EnvelopeSlots VeskSlots() {
  EnvelopeSlots slots;
  slots.messageAttributes = " DTD=\"XMLMSG\" VERSION=\"1.4.0.0\"";
  slots.errorAttributes = " IDREFS=\"%s\" LEVEL=\"ERROR\"";
  slots.applicationAttributes = " HOSTNAME=\"%s\" NAME=\"ZUVA\" VERSION=\"6.4\" VENDOR=\"Brenlo\"";
  slots.serviceAttributes = " NAME=\"PartsPurchase\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\"";
  slots.methodAttributes = " VERSION=\"1.4.0.0\"";
  slots.methods = {"AliveTest", "GetStatus", "NewOrder", "DeleteOrder"};
  return slots;
}

// Everything written to standard output (file descriptor 1) while action runs.
std::string CaptureStdout(const std::function<void()>& action) {
  // Flushing first keeps output buffered before the capture out of the file.
  std::cout.flush();
  std::fflush(stdout);
  std::FILE* capture = std::tmpfile();
  // A copy of the real standard output, put back after the action.
  const int saved = dup(1);
  dup2(fileno(capture), 1);
  action();
  // Flushing again before restoring sends everything the action buffered into the file rather than
  // the terminal.
  std::cout.flush();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  // After writing, the position is at the end; rewinding reads the file from the start.
  std::rewind(capture);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) out.append(buffer, n);
  std::fclose(capture);
  return out;
}

// Each TEST_F gets a fresh fixture, so it starts with the Vesk slots installed and debugging off.
class EnvelopeTest : public ::testing::Test {
 protected:
  EnvelopeTest() {
    // Replies go through cgi_, a member, so it lives as long as the test that writes through it.
    InstallEnvelope(VeskSlots(), cgi_);
    InstallServiceSettings({});
  }
  // Resetting here too keeps a debug setting from carrying over into the next test.
  ~EnvelopeTest() override { InstallServiceSettings({}); }

  // Only after this call do requests and replies reach the log file in the temporary folder.
  void SwitchDebugOn() {
    ServiceSettings settings;
    settings.debugFile = temp_.Path("Vesk.dbg");
    settings.debug = 1;
    InstallServiceSettings(settings);
  }

  ZuvaCgi cgi_;
  testsupport::TempDir temp_;
};

// ---------------------------------------------------------------------------
// Replies

// Each walk stops at the first missing step: what lies below stays nullptr,
// and the first element of a name is taken where there are several.
TEST(EnvelopePathTest, WalksStopAtTheFirstMissingStep) {
  struct Case {
    const char* document;
    // 0: no MESSAGE; 1: MESSAGE only; 2: the middle step too; 3: the whole path.
    int depth;  // how many steps of the path are found
  };
  const Case request_cases[] = {
      {"<OTHER/>", 0},
      {"<MESSAGE><RESULT/></MESSAGE>", 1},
      {"<MESSAGE><COMMAND><DATA/></COMMAND></MESSAGE>", 2},
      {"<MESSAGE><COMMAND><REQUEST NAME=\"a\"/><REQUEST NAME=\"b\"/></COMMAND></MESSAGE>", 3},
  };
  for (const Case& c : request_cases) {
    OwnCZuvaXml document;
    // The declaration is prepended so each document parses; only the tree below it varies.
    ASSERT_TRUE(document.Parse(std::string("<?xml?>") + c.document)) << c.document;
    const RequestPath path = FindRequestPath(document.root);
    EXPECT_EQ(path.message != nullptr, c.depth >= 1) << c.document;
    EXPECT_EQ(path.command != nullptr, c.depth >= 2) << c.document;
    ASSERT_EQ(path.request != nullptr, c.depth >= 3) << c.document;
    if (path.request != nullptr) {
      // Of two REQUEST elements the first is taken; its attribute text is stored without the
      // separating blank.
      EXPECT_EQ(path.request->attributes, "NAME=\"a\"");
    }
  }
  // The same walk over an answer: a COMMAND under MESSAGE stops it at depth 1, and of two RESPONSE
  // elements the first is taken.
  const Case result_cases[] = {
      {"<OTHER/>", 0},
      {"<MESSAGE><COMMAND/></MESSAGE>", 1},
      {"<MESSAGE><RESULT><DATA/></RESULT></MESSAGE>", 2},
      {"<MESSAGE><RESULT><RESPONSE NAME=\"a\"/><RESPONSE NAME=\"b\"/></RESULT></MESSAGE>", 3},
  };
  for (const Case& c : result_cases) {
    OwnCZuvaXml document;
    ASSERT_TRUE(document.Parse(std::string("<?xml?>") + c.document)) << c.document;
    const ResultPath path = FindResultPath(document.root);
    EXPECT_EQ(path.message != nullptr, c.depth >= 1) << c.document;
    EXPECT_EQ(path.result != nullptr, c.depth >= 2) << c.document;
    ASSERT_EQ(path.response != nullptr, c.depth >= 3) << c.document;
    if (path.response != nullptr) {
      EXPECT_EQ(path.response->attributes, "NAME=\"a\"");
    }
  }
}

TEST_F(EnvelopeTest, SendExceptionWritesHeaderAndWholeDocument) {
  const std::string out = CaptureStdout([] { SendException("7", "ZUV0002E", "Internal read error"); });
  // Header, declaration, then each element on its own line with one tab per depth, and no line
  // break after the closing MESSAGE.
  EXPECT_EQ(out, kHeader + kDeclaration +
                     "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\">"
                     "\n\t\t<EXCEPTION>"
                     "\n\t\t\t<ERROR IDREFS=\"7\" LEVEL=\"ERROR\">"
                     "\n\t\t\t\t<CODE>ZUV0002E</CODE>"
                     "\n\t\t\t\t<TEXT>Internal read error</TEXT>"
                     "\n\t\t\t</ERROR>"
                     "\n\t\t</EXCEPTION>"
                     "\n\t</MESSAGE>");
}

// A second service with another MESSAGE version and an error format without LEVEL, installed over
// the fixture's slots.
TEST_F(EnvelopeTest, SendExceptionEscapesTextsButNotTheId) {
  EnvelopeSlots dravo = VeskSlots();
  dravo.messageAttributes = " DTD=\"XMLMSG\" VERSION=\"1.0.0.0\"";
  dravo.errorAttributes = " IDREFS=\"%s\"";
  InstallEnvelope(dravo, cgi_);
  // The ID holds a quote and a less-than sign and lands in IDREFS as given, while the < and & in
  // TEXT come out escaped.
  const std::string out = CaptureStdout([] { SendException("a\"<b", "-1", "x < y & z"); });
  EXPECT_EQ(out, kHeader + kDeclaration +
                     "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.0.0.0\">"
                     "\n\t\t<EXCEPTION>"
                     "\n\t\t\t<ERROR IDREFS=\"a\"<b\">"
                     "\n\t\t\t\t<CODE>-1</CODE>"
                     "\n\t\t\t\t<TEXT>x &lt; y &amp; z</TEXT>"
                     "\n\t\t\t</ERROR>"
                     "\n\t\t</EXCEPTION>"
                     "\n\t</MESSAGE>");
}

TEST_F(EnvelopeTest, ResultReplyKeepsTheTwoLeadingSpaces) {
  const std::string out = CaptureStdout([] {
    OwnCZuvaXml reply;
    // The two leading spaces of the format survive into the RESPONSE tag, and the ID 9 fills the
    // placeholder.
    CNode& data = BeginResult(reply, "  NAME=\"GetStatus\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"%s\"", "9");
    data.AddChild("ORDER_STATUS", "accepted", "");
    SendReply(reply);
  });
  EXPECT_EQ(out, kHeader + kDeclaration +
                     "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\">"
                     "\n\t\t<RESULT>"
                     "\n\t\t\t<RESPONSE  NAME=\"GetStatus\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"9\">"
                     "\n\t\t\t\t<DATA>"
                     "\n\t\t\t\t\t<ORDER_STATUS>accepted</ORDER_STATUS>"
                     "\n\t\t\t\t</DATA>"
                     "\n\t\t\t</RESPONSE>"
                     "\n\t\t</RESULT>"
                     "\n\t</MESSAGE>");
}

TEST_F(EnvelopeTest, AliveTestDescribesTheService) {
  std::string host;
  // Read the same way the code reads it, so the expectation holds on any machine.
  platform::GetHostName(host);
  const std::string out = CaptureStdout([] { SendAliveTest("A1"); });
  // APPLICATION has no content yet is written as an open and a close tag; the METHOD elements
  // follow the order of the slots' method list.
  EXPECT_EQ(out, kHeader + kDeclaration +
                     "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\">"
                     "\n\t\t<RESULT>"
                     "\n\t\t\t<RESPONSE  NAME=\"AliveTest\" DTD=\"\" VERSION=\"\" ID=\"A1\">"
                     "\n\t\t\t\t<DATA>"
                     "\n\t\t\t\t\t<APPLICATION HOSTNAME=\"" + host + "\" NAME=\"ZUVA\" VERSION=\"6.4\" VENDOR=\"Brenlo\"></APPLICATION>"
                     "\n\t\t\t\t\t<SERVICE NAME=\"PartsPurchase\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\">"
                     "\n\t\t\t\t\t\t<METHOD VERSION=\"1.4.0.0\">AliveTest</METHOD>"
                     "\n\t\t\t\t\t\t<METHOD VERSION=\"1.4.0.0\">GetStatus</METHOD>"
                     "\n\t\t\t\t\t\t<METHOD VERSION=\"1.4.0.0\">NewOrder</METHOD>"
                     "\n\t\t\t\t\t\t<METHOD VERSION=\"1.4.0.0\">DeleteOrder</METHOD>"
                     "\n\t\t\t\t\t</SERVICE>"
                     "\n\t\t\t\t</DATA>"
                     "\n\t\t\t</RESPONSE>"
                     "\n\t\t</RESULT>"
                     "\n\t</MESSAGE>");
}

// Each sender writes the header followed by exactly the text of its text function; a given format
// replaces the default RESPONSE attributes.
TEST_F(EnvelopeTest, ReplyTextsAreWhatTheSendersSend) {
  EXPECT_EQ(CaptureStdout([] { SendException("7", "ZUV0002E", "a & b"); }),
            kHeader + ExceptionText("7", "ZUV0002E", "a & b"));
  const std::string alive = AliveTestText("A1", "  NAME=\"AliveTest\" DTD=\"Zuva\" VERSION=\"1.1.1.0\" ID=\"%s\"");
  EXPECT_NE(alive.find("\n\t\t\t<RESPONSE  NAME=\"AliveTest\" DTD=\"Zuva\" VERSION=\"1.1.1.0\" ID=\"A1\">"),
            std::string::npos)
      << alive;
  EXPECT_EQ(CaptureStdout([] { SendAliveTest("A1"); }), kHeader + AliveTestText("A1"));
}

TEST_F(EnvelopeTest, GetLocalHostNameMatchesTheSystem) {
  std::string expected;
  platform::GetHostName(expected);
  // A stale starting value shows that the output is replaced, not appended to.
  std::string host = "stale";
  GetLocalHostName(host);
  EXPECT_EQ(host, expected);
  // 255 is kHostNameCapacity.
  EXPECT_LE(host.size(), 255u);
}

// ---------------------------------------------------------------------------
// The echo reply

const std::string kNewOrderRequest =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
    "<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.3.0.0\"><COMMAND>"
    "<REQUEST NAME=\"NewOrder\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"42\">"
    "<PARAM NAME=\"ORDER_NO\" VALUE=\"4711\"/>"
    "<DATA><ORDER_REF>4711</ORDER_REF><SPAREPART NO=\"1\">A &amp; B</SPAREPART></DATA>"
    "<PARAM NAME=\"BRAND_ID\" VALUE=\"V\"/>"
    "<PARAM NAME=\"X\"/>"
    "</REQUEST></COMMAND></MESSAGE>";

TEST_F(EnvelopeTest, EchoKeepsRequestDropsParamsAndAppendsException) {
  bool sent = false;
  const std::string out =
      CaptureStdout([&] { sent = SendExceptionEcho("42", "ZUV1005E", "Missing element", kNewOrderRequest); });
  EXPECT_TRUE(sent);
  EXPECT_EQ(out, kHeader +
                     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                     "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.3.0.0\">"
                     "\n\t\t<RESULT>"
                     "\n\t\t\t<RESPONSE NAME=\"NewOrder\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"42\">"
                     "\n\t\t\t\t<DATA>"
                     "\n\t\t\t\t\t<ORDER_REF>4711</ORDER_REF>"
                     "\n\t\t\t\t\t<SPAREPART NO=\"1\">A &amp; B</SPAREPART>"
                     "\n\t\t\t\t</DATA>"
                     "\n\t\t\t</RESPONSE>"
                     "\n\t\t</RESULT>"
                     "\n\t\t<EXCEPTION>"
                     "\n\t\t\t<ERROR IDREFS=\"42\" LEVEL=\"ERROR\">"
                     "\n\t\t\t\t<CODE>ZUV1005E</CODE>"
                     "\n\t\t\t\t<TEXT>Missing element</TEXT>"
                     "\n\t\t\t</ERROR>"
                     "\n\t\t</EXCEPTION>"
                     "\n\t</MESSAGE>");
}

TEST_F(EnvelopeTest, EchoSendsNothingForAnUnusableRequest) {
  // No declaration, a root other than MESSAGE, no COMMAND, no REQUEST: the first does not parse,
  // the others lack a step of the path.
  const char* requests[] = {
      "<MESSAGE><COMMAND><REQUEST NAME=\"NewOrder\"></REQUEST></COMMAND></MESSAGE>",
      "<?xml version=\"1.0\"?><OTHER><COMMAND><REQUEST/></COMMAND></OTHER>",
      "<?xml version=\"1.0\"?><MESSAGE><REQUEST NAME=\"NewOrder\"></REQUEST></MESSAGE>",
      "<?xml version=\"1.0\"?><MESSAGE><COMMAND><DATA></DATA></COMMAND></MESSAGE>",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    bool sent = true;
    const std::string out = CaptureStdout([&] { sent = SendExceptionEcho("1", "ZUV1005E", "Missing element", request); });
    EXPECT_FALSE(sent);
    // Not even the CGI header is written when the echo fails.
    EXPECT_EQ(out, "");
  }
}

// ---------------------------------------------------------------------------
// Debug log

TEST_F(EnvelopeTest, RepliesAndRequestsAreLoggedOnlyWhenDebugging) {
  // Debugging is off here, so neither the reply nor the request creates the log file.
  CaptureStdout([] { SendException("0", "ZUV0202E", "Request : message not readable"); });
  LogRequest("<body/>");
  EXPECT_FALSE(testsupport::FileExists(temp_.Path("Vesk.dbg")));

  SwitchDebugOn();
  LogRequest("line1\nline2");
  const std::string out = CaptureStdout([] { SendException("0", "ZUV0202E", "Request : message not readable"); });
  std::string logged_reply = out.substr(kHeader.size());
  std::string crlf_reply;
  // The log holds CRLF line ends, so each \n of the sent reply becomes \r\n; one more CRLF closes
  // the reply before its end marker.
  for (char c : logged_reply) crlf_reply += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(testsupport::ReadFileBytes(temp_.Path("Vesk.dbg")),
            "***********************START Request***********************\r\n"
            "line1\r\nline2\r\n"
            "***********************END Request***********************\r\n"
            "***********************START Response***********************\r\n" +
                crlf_reply +
                "\r\n"
                "***********************END Response***********************\r\n");
}

// A service may name other request markers and keep its replies out of the log.
TEST_F(EnvelopeTest, ServicesChooseTheirRequestMarkersAndWhetherRepliesAreLogged) {
  // Custom markers replace the default request banners; with logReplies false the reply is still
  // sent but leaves nothing in the log.
  EnvelopeSlots slots = VeskSlots();
  slots.requestLogStart = "***START***";
  slots.requestLogEnd = "***END***";
  slots.logReplies = false;
  InstallEnvelope(slots, cgi_);
  SwitchDebugOn();
  LogRequest("<body/>");
  CaptureStdout([] { SendException("0", "-1", "Request message not readable"); });
  EXPECT_EQ(testsupport::ReadFileBytes(temp_.Path("Vesk.dbg")), "***START***\r\n<body/>\r\n***END***\r\n");
}

// ---------------------------------------------------------------------------
// Reading a request

constexpr Command<int> kVeskCommands[] = {{"AliveTest", 0}, {"GetStatus", 1}, {"DeleteOrder", 2}, {"NewOrder", 3}};

// A whole request document whose REQUEST gets the given attribute text and children.
std::string Request(const std::string& request_attributes, const std::string& children = "") {
  return "<?xml version=\"1.0\"?><MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\"><COMMAND><REQUEST " +
         request_attributes + ">" + children + "</REQUEST></COMMAND></MESSAGE>";
}

// Per these cases, ReadCommandRequest matches a table name anywhere in the REQUEST attribute text,
// ID included, and case-sensitively. Of several names, the one earlier in kVeskCommands wins:
// DeleteOrder (2) over NewOrder (3), GetStatus (1) over NewOrder. An unknown name still fills ID
// and request, while a broken path leaves them all empty.
TEST(ReadXmlRequestTest, RecognisesTheFirstCommandNameFoundAnywhere) {
  struct Case {
    const char* title;
    std::string body;
    bool found;
    int command;
    const char* id;
    const char* version;
    bool hasRequest;
  };
  const Case cases[] = {
      {"plain GetStatus", Request("NAME=\"GetStatus\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"7\""), true, 1,
       "7", "1.4.0.0", true},
      {"AliveTest inside the ID wins", Request("NAME=\"GetStatus\" VERSION=\"1\" ID=\"xAliveTestx\""), true, 0,
       "xAliveTestx", "1", true},
      {"both names: earlier in the order wins", Request("NAME=\"NewOrder\" ID=\"GetStatus\""), true, 1, "GetStatus",
       "", true},
      {"DeleteOrder before NewOrder", Request("NAME=\"NewOrder DeleteOrder\" ID=\"1\""), true, 2, "1", "", true},
      {"unknown command keeps the ID", Request("NAME=\"CancelOrder\" ID=\"5\""), false, -1, "5", "", true},
      {"names are case-sensitive", Request("NAME=\"getstatus\" ID=\"5\""), false, -1, "5", "", true},
      {"no declaration", "<MESSAGE><COMMAND><REQUEST NAME=\"GetStatus\" ID=\"1\"/></COMMAND></MESSAGE>", false, -1,
       "", "", false},
      {"no COMMAND", "<?xml version=\"1.0\"?><MESSAGE><REQUEST NAME=\"GetStatus\" ID=\"1\"/></MESSAGE>", false, -1,
       "", "", false},
      {"no MESSAGE", "<?xml version=\"1.0\"?><COMMAND><REQUEST NAME=\"GetStatus\" ID=\"1\"/></COMMAND>", false, -1,
       "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    XmlRequest request;
    const std::optional<int> command = ReadCommandRequest(c.body, kVeskCommands, request);
    EXPECT_EQ(command.has_value(), c.found);
    EXPECT_EQ(command.value_or(-1), c.command);
    EXPECT_EQ(request.id, c.id);
    EXPECT_EQ(request.version, c.version);
    EXPECT_EQ(request.request != nullptr, c.hasRequest);
  }
}

// Lower-case order_ref matches ORDER_REF after upper-casing; ORDER_NO appears twice; BRAND_ID gets
// capacity 1; CLIENT has no VALUE; DEALER_ID carries a trailing blank; MESSAGE sits inside DATA.
TEST(ReadXmlRequestTest, ReadsParamsByUpperCasedName) {
  XmlRequest request;
  ASSERT_TRUE(ReadXmlRequest(Request("NAME=\"NewOrder\" ID=\"1\"",
                                     "<PARAM NAME=\"order_ref\" VALUE=\"A1\"/>"
                                     "<PARAM NAME=\"ORDER_NO\" VALUE=\"first\"/>"
                                     "<PARAM NAME=\"ORDER_NO\" VALUE=\"a&amp;b\"/>"
                                     "<PARAM NAME=\"BRAND_ID\" VALUE=\"Vx\"/>"
                                     "<PARAM NAME=\"CLIENT\"/>"
                                     "<PARAM NAME=\"DEALER_ID \" VALUE=\"blank\"/>"
                                     "<DATA><PARAM NAME=\"MESSAGE\" VALUE=\"nested\"/></DATA>"),
                             request));
  // "unchanged" marks the outputs that must not be written.
  std::string order_ref, order_no, brand = "unchanged", client = "unchanged", dealer = "unchanged",
                                   message = "unchanged";
  bool client_found = false, dealer_found = false, message_found = false;
  ReadParams(*request.request, {{"ORDER_REF", &order_ref},
                                {"ORDER_NO", &order_no},
                                {"BRAND_ID", &brand, nullptr, 1},
                                {"CLIENT", &client, &client_found},
                                {"DEALER_ID", &dealer, &dealer_found},
                                {"MESSAGE", &message, &message_found}});
  EXPECT_EQ(order_ref, "A1");
  EXPECT_EQ(order_no, "a&amp;b");  // the later PARAM wins; the value is not unescaped
  // Capacity 1 keeps only the first byte of Vx.
  EXPECT_EQ(brand, "V");
  EXPECT_EQ(client, "");
  EXPECT_TRUE(client_found);
  // "DEALER_ID " with its blank does not equal the slot name, so neither output is touched.
  EXPECT_EQ(dealer, "unchanged");
  EXPECT_FALSE(dealer_found);
  // A PARAM nested in DATA is no child of REQUEST and is never read.
  EXPECT_EQ(message, "unchanged");
  EXPECT_FALSE(message_found);
}

TEST(ReadXmlRequestTest, ParamCapacityNeverCutsInsideAnEntityReference) {
  struct Case {
    const char* value;  // as it stands in the source
    std::size_t capacity;
    const char* expected;
  };
  // Trace for capacity 6: ab&amp;cd is first cut to ab&amp, which ends inside the reference, so
  // the whole reference goes and ab remains. For &lt;&gt; at 6 the cut leaves &lt;&g, and only the
  // unfinished &g goes. The numeric reference at 4 is cut inside, so nothing is left.
  const Case cases[] = {
      {"ab&amp;cd", 9, "ab&amp;cd"},  // fits: nothing cut
      {"ab&amp;cd", 7, "ab&amp;"},    // the cut falls just after the reference
      {"ab&amp;cd", 6, "ab"},         // inside it: the whole reference goes
      {"ab&amp;cd", 3, "ab"},
      {"ab&amp;cd", 2, "ab"},
      {"&lt;&gt;", 6, "&lt;"},  // only the last, unfinished reference goes
      {"&#38;x", 4, ""},
  };
  for (const Case& c : cases) {
    XmlRequest request;
    ASSERT_TRUE(ReadXmlRequest(Request("NAME=\"NewOrder\" ID=\"1\"",
                                       std::string("<PARAM NAME=\"ORDER_NO\" VALUE=\"") + c.value + "\"/>"),
                               request));
    std::string value;
    ReadParams(*request.request, {{"ORDER_NO", &value, nullptr, c.capacity}});
    EXPECT_EQ(value, c.expected) << c.value << " cut to " << c.capacity;
  }
}

// ---------------------------------------------------------------------------
// Attribute texts

TEST(FormatAttributesTest, CutsValuesSoTheTextStaysWithin255Bytes) {
  const std::string error = " IDREFS=\"%s\" LEVEL=\"ERROR\"";  // 24 bytes of its own
  // 231 is 255 minus those 24, the most a value may take in this format.
  const std::string fits(231, 'i');
  // Two placeholders: the first value is served first, the second gets what is left.
  const std::string dravo = " NAME=\"ListOrder\" DTD=\"PartsCatalog\" VERSION=\"%s\" ID=\"%s\"";
  struct Case {
    std::string format;
    std::vector<std::string> values;
    std::string expected;
  };
  // fits plus "cut" is 234 bytes, cut to 231. The "%s" value is copied, not substituted, and a
  // format without a placeholder drops its value. With 300 literal bytes, the value is dropped and
  // the text cut to 255. In the entity cases, 228 plus 5 is 233, past 231, so the cut lands inside
  // &amp; and the reference goes; 226 plus 5 is exactly 231 and fits.
  const Case cases[] = {
      {error, {"7"}, " IDREFS=\"7\" LEVEL=\"ERROR\""},
      {error, {fits}, " IDREFS=\"" + fits + "\" LEVEL=\"ERROR\""},
      {error, {fits + "cut"}, " IDREFS=\"" + fits + "\" LEVEL=\"ERROR\""},
      {error, {"%s"}, " IDREFS=\"%s\" LEVEL=\"ERROR\""},
      {" NO_VALUE=\"x\"", {"ignored"}, " NO_VALUE=\"x\""},
      {dravo, {"1.0", "9"}, " NAME=\"ListOrder\" DTD=\"PartsCatalog\" VERSION=\"1.0\" ID=\"9\""},
      {dravo, {std::string(150, 'v'), std::string(100, 'd')},
       " NAME=\"ListOrder\" DTD=\"PartsCatalog\" VERSION=\"" + std::string(150, 'v') + "\" ID=\"" +
           std::string(255 - (dravo.size() - 4) - 150, 'd') + "\""},
      {std::string(300, 'f') + "%s", {"v"}, std::string(255, 'f')},
      // A cut never leaves half an entity reference behind.
      {error, {std::string(228, 'i') + "&amp;"}, " IDREFS=\"" + std::string(228, 'i') + "\" LEVEL=\"ERROR\""},
      {error, {std::string(226, 'i') + "&amp;"}, " IDREFS=\"" + std::string(226, 'i') + "&amp;\" LEVEL=\"ERROR\""},
  };
  for (const Case& c : cases) {
    const std::string text = FormatAttributes(c.format, c.values);
    EXPECT_EQ(text, c.expected);
    // Whatever the case, no result passes 255 bytes.
    EXPECT_LE(text.size(), 255u);
  }
  // The single-value overload cuts exactly as the vector form does.
  EXPECT_EQ(FormatAttributes(error, fits + "cut"), " IDREFS=\"" + fits + "\" LEVEL=\"ERROR\"");
}

}  // namespace

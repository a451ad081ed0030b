// Halmo run as the web server runs it: whole pages, header included, byte for
// byte. Forwarding through a backbone is in halmo_forward_test.py; here the
// backbone is unreachable or never asked.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/host.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::RunResult;

// Every reply keeps its content in its place: no script, nothing from elsewhere, no framing, no
// guessing of the type.
const std::string kSecurityHeaders =
    "Content-Security-Policy: default-src 'none'; style-src 'self'; form-action 'self'; base-uri 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n";
// A page the style sheet rendered, and an answer passed on as it is, which the browser shows as text.
const std::string kPageHeader = "Content-type: text/html; charset=utf-8\r\n" + kSecurityHeaders + "\r\n";
const std::string kTextHeader = "Content-type: text/plain; charset=utf-8\r\n" + kSecurityHeaders + "\r\n";
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const std::string kInit =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"><RESULT>"
    "<RESPONSE NAME=\"InitResponse\"><DATA><TYP>Init</TYP></DATA></RESPONSE></RESULT></MESSAGE>";

std::string ErrorXml(const std::string& idrefs, const std::string& code, const std::string& text) {
  return kDeclaration + "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.0.0.0\">\n\t\t<EXCEPTION>\n\t\t\t<ERROR IDREFS=\"" +
         idrefs + "\" LEVEL=\"ERROR\">\n\t\t\t\t<CODE>" + code + "</CODE>\n\t\t\t\t<TEXT>" + text +
         "</TEXT>\n\t\t\t</ERROR>\n\t\t</EXCEPTION>\n\t</MESSAGE>";
}

std::string ErrorPage(const std::string& idrefs, const std::string& code, const std::string& text) {
  return kTextHeader + ErrorXml(idrefs, code, text);
}

// An XMLMSG request with the given REQUEST attributes and PARAMs (name, value).
std::string Request(const std::string& attributes, const std::vector<std::pair<std::string, std::string>>& params) {
  std::string text = kDeclaration + "<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.0.0.0\"><COMMAND><REQUEST " + attributes + ">";
  for (const auto& [name, value] : params) text += "<PARAM NAME=\"" + name + "\" VALUE=\"" + value + "\"/>";
  return text + "</REQUEST></COMMAND></MESSAGE>";
}

// The form body a page posts: data=<the request, URL-encoded>.
std::string Form(const std::string& request) {
  static const char* hex = "0123456789ABCDEF";
  std::string body = "data=";
  for (unsigned char c : request) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      body += static_cast<char>(c);
    } else {
      body += '%';
      body += hex[c >> 4];
      body += hex[c & 15];
    }
  }
  return body;
}

// A style sheet that names what it rendered: [root child|CODE|ORDERs].
const std::string kProbeStyle =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"text\"/><xsl:template match=\"/\">[<xsl:value-of select=\"name(/*/*)\"/>|"
    "<xsl:value-of select=\"//CODE\"/>|<xsl:value-of select=\"count(//ORDER)\"/>]</xsl:template>"
    "</xsl:stylesheet>";

class HalmoTest : public testing::Test {
 protected:
  void SetUp() override { SetBackbone("http://127.0.0.1:1"); }

  std::string Settings(const std::string& name) const { return "ProgramData/Brenlo/ZUVA TROSK Services/CONFIG/" + name; }
  void SetBackbone(const std::string& url) const {
    sandbox_.WriteFile(Settings("Brisko.ini"), "[Settings]\r\nTroskNet=" + url + "\r\n");
  }
  void SetHalmo(const std::string& text) const { sandbox_.WriteFile(Settings("Halmo.ini"), text); }
  void SetStyle(const std::string& style) const {
    sandbox_.WriteFile(Settings("probe.xsl"), style);
    SetHalmo("[Settings]\r\nStyle=probe.xsl\r\n");
  }
  void SetList(const std::string& text) const { sandbox_.WriteFile(Settings("ZuvaOrderList.ini"), text); }

  RunResult Run(const std::string& body, const testsupport::EnvMap& env = {}) const {
    return testsupport::RunCgi(sandbox_, "Halmo", body,
                               [&] {
                                 testsupport::EnvMap all = {{"CONTENT_TYPE", "application/x-www-form-urlencoded"}};
                                 for (const auto& [k, v] : env) all[k] = v;
                                 return all;
                               }());
  }
  // The page, after checking that the process ended well and said nothing else.
  std::string Page(const std::string& body, const testsupport::EnvMap& env = {}) const {
    const RunResult result = Run(body, env);
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_EQ(result.err, "") << result;
    return result.out;
  }

  testsupport::Sandbox sandbox_;
};

const std::string kList =
    "[INFO_0112345_WSO]\r\n"
    "471=471\tW\t20240501\tWORKSHOPORDER\t100\tM\xFCller Hans \tWVW1\t\t\t\t\t\t\t\t\t\t\t\t\r\n"
    "472=472\tW\t20240502\tWORKSHOPORDER\t200\tSchmidt Eva \t\t\t\t\t\t\t\t\t\t\t\t\t\r\n"
    "[INFO_0112345_SPO]\r\n"
    "81=81\tS\t20240503\tSPAREPARTORDER\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\r\n";

std::string ListDocument(const std::vector<std::string>& orders) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"><RESULT>"
      "<RESPONSE NAME=\"ListOrder\"><DATA>";
  for (const std::string& order : orders) text += order;
  return text + "</DATA></RESPONSE></RESULT></MESSAGE>";
}

std::string ListedOrder(const std::string& no, const std::string& type, const std::string& list_type,
                        const std::string& date, const std::string& customer, const std::string& name,
                        const std::string& vin) {
  return "<ORDER REGION=\"01\" DEALER=\"12345\" OID=\"" + no + "\"><ORDER_NO>" + no + "</ORDER_NO><ORDER_TYPE>" +
         type + "</ORDER_TYPE><LIST_TYPE>" + list_type + "</LIST_TYPE><DATE>" + date + "</DATE><CUSTOMER_REF>" +
         customer + "</CUSTOMER_REF><CUSTOMER_NAME>" + name + "</CUSTOMER_NAME><VEHICLE_REF>" + vin +
         "</VEHICLE_REF><VKBZ></VKBZ><YEAR></YEAR><MKB></MKB><GKB></GKB><LICENCE_PLATE></LICENCE_PLATE>"
         "<MILEAGE></MILEAGE><RELEASE_DATE></RELEASE_DATE></ORDER>";
}

const std::string kOrder471 = ListedOrder("471", "W", "WORKSHOPORDER", "20240501", "100", "M\xFCller Hans ", "WVW1");
const std::string kOrder472 = ListedOrder("472", "W", "WORKSHOPORDER", "20240502", "200", "Schmidt Eva ", "");
const std::string kOrder81 = ListedOrder("81", "S", "SPAREPARTORDER", "20240503", "", "", "");

// ---------------------------------------------------------------- start-up and intake

TEST_F(HalmoTest, InitRequestIsAnsweredWithoutAnyOtherSetting) {
  sandbox_.WriteFile(Settings("Brisko.ini"), "");
  EXPECT_EQ(Page("", {{"QUERY_STRING", "a=1&requesttyp=init"}, {"CONTENT_LENGTH", "0"}}), kTextHeader + kInit);
  EXPECT_EQ(Page("", {{"QUERY_STRING", "REQUESTTYP=init"}, {"CONTENT_LENGTH", "0"}}),
            ErrorPage("Error", "ZUVA9992", "Backbone missing"));
}

TEST_F(HalmoTest, IntakeFailures) {
  const std::string alive = Form(Request("NAME=\"AliveTest\" ID=\"5\"", {}));
  struct Case {
    const char* name;
    std::string briskoIni, body;
    testsupport::EnvMap env;
    std::string page;
  } cases[] = {
      {"no Brisko.ini: even an AliveTest", "", alive, {}, ErrorPage("Error", "ZUVA9992", "Backbone missing")},
      {"empty TroskNet", "[Settings]\r\nTroskNet=\r\n", alive, {}, ErrorPage("Error", "ZUVA9992", "Backbone missing")},
      {"empty body", "[Settings]\r\nTroskNet=http://127.0.0.1:1\r\n", "", {},
       ErrorPage("0", "CGI0202E", "Request : message not readable")},
      {"short body", "[Settings]\r\nTroskNet=http://127.0.0.1:1\r\n", alive,
       {{"CONTENT_LENGTH", std::to_string(alive.size() + 10)}},
       ErrorPage("0", "CGI0202E", "Request : message not readable")},
      {"body that is no request", "[Settings]\r\nTroskNet=http://127.0.0.1:1\r\n", "data=hello", {},
       ErrorPage("", "CGI1003E", "Methode not implemented")},
      {"unknown request", "[Settings]\r\nTroskNet=http://127.0.0.1:1\r\n",
       Form(Request("NAME=\"Archive\" ID=\"9\"", {})), {}, ErrorPage("9", "CGI1003E", "Methode not implemented")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.WriteFile(Settings("Brisko.ini"), c.briskoIni);
    EXPECT_EQ(Page(c.body, c.env), c.page);
  }
}

TEST_F(HalmoTest, FormFieldIsDecodedWholeAndWithoutDataField) {
  const std::string request = Request("NAME=\"AliveTest\" ID=\"A+B\"", {});
  // A body without "data=" is decoded as a whole; the plus sign becomes a blank.
  EXPECT_NE(Page(Form(request).substr(5)).find("ID=\"A B\""), std::string::npos);
  // Fields after the request stay part of its text; the parser stops at the end of MESSAGE.
  EXPECT_NE(Page("x=1&" + Form(request) + "&other=1").find("ID=\"A B\""), std::string::npos);
}

// ---------------------------------------------------------------- routing

TEST_F(HalmoTest, AliveTestAnswer) {
  std::string host;
  platform::GetHostName(host);
  // A REQUEST naming AliveTest and GetOrder is an AliveTest: names are searched in order.
  EXPECT_EQ(Page(Form(Request("NAME=\"GetOrder\" DTD=\"AliveTest\" ID=\"A1\"", {}))),
            kTextHeader + kDeclaration +
                "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.0.0.0\">\n\t\t<RESULT>"
                "\n\t\t\t<RESPONSE  NAME=\"AliveTest\" DTD=\"Zuva\" VERSION=\"1.1.1.0\" ID=\"A1\">\n\t\t\t\t<DATA>"
                "\n\t\t\t\t\t<APPLICATION HOSTNAME=\"" + host + "\" NAME=\"CGI\" VERSION=\"1.0\" VENDOR=\"Brenlo\">"
                "</APPLICATION>\n\t\t\t\t\t<SERVICE NAME=\"BrenloCgiService\" DTD=\"BrenloCgiService\" "
                "VERSION=\"1.0.0.0\">\n\t\t\t\t\t\t<METHOD VERSION=\"1.0.0.0\">AliveTest</METHOD>"
                "\n\t\t\t\t\t</SERVICE>\n\t\t\t\t</DATA>\n\t\t\t</RESPONSE>\n\t\t</RESULT>\n\t</MESSAGE>");
}

TEST_F(HalmoTest, ParameterChecksInOrder) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  const Params where = {{"REGION", "01"}, {"DEALER", "12345"}};
  auto with = [&](Params extra) {
    Params all = where;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  struct Case {
    std::string attributes;
    Params params;
    std::string text;  // the CGI1004 text; "" = passes the checks (then the closed backbone answers)
  } cases[] = {
      {"NAME=\"ListOrder\"", {}, "Region missing"},
      {"NAME=\"ListOrder\"", {{"REGION", "01"}}, "Dealer missing"},
      {"NAME=\"ListOrder\"", {{"REGION", ""}, {"DEALER", "1"}}, "Region missing"},
      {"NAME=\"GetStockInformation\"", where, "Partnumber missing"},
      {"NAME=\"GetStockInformation\"", with({{"SPAREPART_NO", "   "}}), ""},  // blanks still count
      {"NAME=\"UpdateOrder\"", where, "Order missing"},
      {"NAME=\"GetOrder\"", with({{"ORDER_NO", ""}}), "Order missing"},
      {"NAME=\"GetOrder\"", with({{"order_no", "4711"}}), ""},  // names match in any case
      {"NAME=\"GetEntry\"", with({{"SUBJECT", "x"}}), "SearchItem missing"},  // not a GetEntry name
      {"NAME=\"GetEntry\"", with({{"ACCOUNT_NO", "1"}}), ""},
      {"NAME=\"ListEntries\"", with({{"VIN", "x"}}), "SearchItem missing"},
      {"NAME=\"ListEntries\"", with({{"Subject", "x"}}), ""},
      {"NAME=\"BussinessOrders\"", {{"DEALER", "1"}}, "Region missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes + " " + c.text);
    const std::string page = Page(Form(Request(c.attributes + " ID=\"r1\"", c.params)));
    EXPECT_EQ(page, c.text.empty() ? ErrorPage("r1", "ZUV3", "Connection error") : ErrorPage("r1", "CGI1004", c.text));
  }
}

TEST_F(HalmoTest, BackboneClientFailuresBecomeConnectionErrors) {
  const std::string request = Form(Request("NAME=\"GetOrder\" ID=\"g\"", {{"REGION", "01"}, {"DEALER", "1"}, {"ORDER_NO", "4"}}));
  struct Case {
    std::string url, code;
  } cases[] = {
      {"http://127.0.0.1:1", "ZUV3"},       // refused
      {"ftp://127.0.0.1", "ZUV1"},          // not http
      {"http://127.0.0.1:0", "ZUV1"},       // no port to connect to
      {"http://" + std::string(240, 'h'), "ZUV1"},  // the service URL would pass 255 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SetBackbone(c.url);
    EXPECT_EQ(Page(request), ErrorPage("g", c.code, "Connection error"));
  }
}

// ---------------------------------------------------------------- order lists

TEST_F(HalmoTest, ListOrderAnswersFromTheListFile) {
  SetList(kList);
  EXPECT_EQ(Page(Form(Request("NAME=\"ListOrder\" ID=\"L\"", {{"REGION", "01"}, {"DEALER", "12345"}}))),
            kTextHeader + ListDocument({kOrder471, kOrder472, kOrder81}));
  // A dealer without sections, or sections without orders.
  const std::string no_information =
      kTextHeader + kDeclaration +
      "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\">\n\t\t<EXCEPTION>\n\t\t\t<ERROR IDREFS=\"L\">"
      "\n\t\t\t\t<CODE>ZUV9999E</CODE>\n\t\t\t\t<TEXT>No information</TEXT>\n\t\t\t</ERROR>\n\t\t</EXCEPTION>"
      "\n\t</MESSAGE>";
  EXPECT_EQ(Page(Form(Request("NAME=\"ListOrder\" ID=\"L\"", {{"REGION", "01"}, {"DEALER", "999"}}))), no_information);
  SetList("[INFO_0112345_WSO]\r\n[INFO_0112345_SPO]\r\n");
  EXPECT_EQ(Page(Form(Request("NAME=\"ListOrder\" ID=\"L\"", {{"REGION", "01"}, {"DEALER", "12345"}}))),
            ErrorPage("L", "ZUV9999E", "No information"));
}

TEST_F(HalmoTest, BussinessOrdersFiltersByCustomerOrFallsBack) {
  SetList(kList);
  auto page = [&](const std::string& customer) {
    return Page(Form(Request("NAME=\"BussinessOrders\" ID=\"B\"",
                             {{"REGION", "01"}, {"DEALER", "12345"}, {"CUSTOMER", customer}})));
  };
  EXPECT_EQ(page("100"), kTextHeader + ListDocument({kOrder471}));
  EXPECT_EQ(page("999"), kTextHeader + ListDocument({kOrder471, kOrder472, kOrder81}));
  EXPECT_EQ(page(""), kTextHeader + ListDocument({kOrder471, kOrder472, kOrder81}));
}

// ---------------------------------------------------------------- rendering

TEST_F(HalmoTest, EveryAnswerIsRenderedWithTheStyleSheet) {
  SetStyle(kProbeStyle);
  SetList(kList);
  EXPECT_EQ(Page("", {{"QUERY_STRING", "requesttyp=init"}}), kPageHeader + "[RESULT||0]");
  EXPECT_EQ(Page(Form(Request("NAME=\"AliveTest\" ID=\"1\"", {}))), kPageHeader + "[RESULT||0]");
  EXPECT_EQ(Page(Form(Request("NAME=\"ListOrder\" ID=\"1\"", {{"REGION", "01"}, {"DEALER", "12345"}}))),
            kPageHeader + "[RESULT||3]");
  EXPECT_EQ(Page(Form(Request("NAME=\"ListOrder\" ID=\"1\"", {{"REGION", "01"}}))),
            kPageHeader + "[EXCEPTION|CGI1004|0]");
  SetBackbone("");
  EXPECT_EQ(Page("data=x"), kPageHeader + "[EXCEPTION|ZUVA9992|0]");
}

TEST_F(HalmoTest, StyleSheetFailures) {
  SetList(kList);
  const std::string list_request = Form(Request("NAME=\"ListOrder\" ID=\"1\"", {{"REGION", "01"}, {"DEALER", "12345"}}));
  const std::string terminating =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">no</xsl:message></xsl:template></xsl:stylesheet>";
  const std::string stylesheet_error = ErrorPage("0", "CGI0502E", "Request : Sytlesheet");
  struct Case {
    const char* name;
    std::string halmoIni, style;
    bool wineRenders = false;  // wine's MSXML ignores terminate="yes"; Windows' own stops
  } cases[] = {
      {"missing style sheet", "[Settings]\r\nStyle=none.xsl\r\n", ""},
      {"not well-formed", "[Settings]\r\nStyle=probe.xsl\r\n", "<xsl:stylesheet"},
      {"no style sheet", "[Settings]\r\nStyle=probe.xsl\r\n", "<?xml version=\"1.0\"?><html/>"},
      {"terminating message", "[Settings]\r\nStyle=probe.xsl\r\n", terminating, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wineRenders && testsupport::RunsUnderWine()) continue;
    SetHalmo(c.halmoIni);
    if (!c.style.empty()) sandbox_.WriteFile(Settings("probe.xsl"), c.style);
    // Where the failure is fatal the error page replaces the answer (itself unrendered) ...
    EXPECT_EQ(Page("", {{"QUERY_STRING", "requesttyp=init"}}), stylesheet_error);
    EXPECT_EQ(Page(Form(Request("NAME=\"AliveTest\" ID=\"1\"", {}))), stylesheet_error);
    EXPECT_EQ(Page(list_request), stylesheet_error);
    // ... elsewhere the XML is the page.
    EXPECT_EQ(Page(Form(Request("NAME=\"ListOrder\" ID=\"1\"", {}))), ErrorPage("1", "CGI1004", "Region missing"));
  }
  // An empty Style key sends every answer as XML.
  SetHalmo("[Settings]\r\nStyle=\r\n");
  EXPECT_EQ(Page("", {{"QUERY_STRING", "requesttyp=init"}}), kTextHeader + kInit);
}

TEST_F(HalmoTest, TheDealersStyleSheetRendersEveryAnswerKind) {
  sandbox_.WriteFile(Settings("halmo.xsl"), testsupport::ReadFileBytes(testsupport::SourceDir() + "/browser_gateway/pages/halmo.xsl"));
  SetHalmo("[Settings]\r\nStyle=halmo.xsl\r\n");
  SetList(kList);
  struct Case {
    const char* name;
    std::string body, query, shows;
  } cases[] = {
      {"init", "", "requesttyp=init", "Init"},
      {"AliveTest", Form(Request("NAME=\"AliveTest\" ID=\"1\"", {})), "", "BrenloCgiService"},
      {"order list", Form(Request("NAME=\"ListOrder\" ID=\"1\"", {{"REGION", "01"}, {"DEALER", "12345"}})), "",
       "\">M\xC3\xBCller Hans </td>"},
      {"list exception", Form(Request("NAME=\"ListOrder\" ID=\"1\"", {{"REGION", "01"}, {"DEALER", "9"}})), "",
       "ZUV9999E"},
      {"gateway error", Form(Request("NAME=\"GetOrder\" ID=\"1\"", {{"REGION", "01"}, {"DEALER", "9"}})), "",
       "Order missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = Page(c.body, {{"QUERY_STRING", c.query}});
    EXPECT_EQ(page.rfind(kPageHeader + "<!DOCTYPE html>", 0), 0u) << page;
    EXPECT_NE(page.find(c.shows), std::string::npos) << page;
  }
}

// ---------------------------------------------------------------- debug log

// True when text has the asctime shape "Www Mmm dd hh:mm:ss yyyy" at pos.
bool IsTimeStamp(const std::string& text, std::size_t pos) {
  static const std::string shape = "AAA AAA 99 99:99:99 9999";
  if (text.size() < pos + shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[pos + i];
    const bool fits = shape[i] == 'A' ? std::isalpha(static_cast<unsigned char>(c)) != 0
                      : shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(c)) != 0 || (i == 8 && c == ' ')
                                        : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The log with every time line replaced by "<time>".
std::string DebugLog(const testsupport::Sandbox& sandbox, const std::string& path) {
  static const std::string prefix = "Log started at : ";
  static const std::size_t line_size = prefix.size() + 24 + 2;
  std::string log = sandbox.ReadFile(path);
  for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
    if (IsTimeStamp(log, at + prefix.size()) && log.compare(at + line_size - 2, 2, "\r\n") == 0) {
      log.replace(at, line_size, "<time>\n");
    }
  }
  return log;
}

TEST_F(HalmoTest, DebugLogByLevel) {
  SetList(kList);
  const std::string request = Request("NAME=\"AliveTest\" ID=\"1\"", {});
  const std::string start_request = "***********************START Request***********************\r\n<time>\n";
  const std::string end_request = "***********************END Request***********************\r\n<time>\n";
  const std::string start_response = "***********************START Response***********************\r\n<time>\n";
  const std::string end_response = "***********************END Response***********************\r\n<time>\n";
  auto entry = [](const std::string& text) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf + "\r\n<time>\n";
  };

  SetHalmo("[Settings]\r\nDebug=0\r\n");
  Page(Form(request));
  EXPECT_FALSE(sandbox_.Exists(Settings("Halmo.dbg")));

  SetHalmo("[Settings]\r\nDebug=1\r\n");
  const std::string page = Page(Form(request), {{"QUERY_STRING", "q=1"}}).substr(kTextHeader.size());
  EXPECT_EQ(DebugLog(sandbox_, Settings("Halmo.dbg")),
            start_request + entry(request) + end_request + start_response + entry(page) + end_response);

  sandbox_.WriteFile(Settings("Halmo.dbg"), "");
  SetHalmo("[Settings]\r\nDebug=2x\r\n");
  Page(Form(request), {{"QUERY_STRING", "q=1"}});
  EXPECT_EQ(DebugLog(sandbox_, Settings("Halmo.dbg")),
            entry("") + entry("") + start_request + entry("q=1") + end_request + start_request +
                entry(Form(request).substr(5)) + end_request + start_request + entry(request) + end_request +
                start_response + entry(page) + end_response + start_response + entry(page) + end_response);

  // Order list answers close their blocks with their own marker, and log the page at level 1 too.
  sandbox_.WriteFile(Settings("Halmo.dbg"), "");
  SetHalmo("[Settings]\r\nDebug=1\r\n");
  const std::string list_request = Request("NAME=\"BussinessOrders\" ID=\"1\"", {{"REGION", "01"}, {"DEALER", "12345"}, {"CUSTOMER", "200"}});
  const std::string list_page = Page(Form(list_request)).substr(kTextHeader.size());
  const std::string end_list = "***********************END Respone***********************\r\n<time>\n";
  EXPECT_EQ(DebugLog(sandbox_, Settings("Halmo.dbg")),
            start_request + entry(list_request) + end_request +
                entry("[INFO_0112345_WSO]\n472=472\tW\t20240502\tWORKSHOPORDER\t200\tSchmidt Eva \t\t\t\t\t\t\t\t\t\t\t\t\t\n") +
                start_response + entry(list_page) + end_list + start_response + entry(list_page) + end_list);
}

}  // namespace

// The backbone client against the stand-in backbone (tools/backbone/backbone.py),
// one for the whole program (testsupport/backbone_sites.h). Each test scripts its own service names, so the
// request log tells which requests a call made.
#include "toolkit/backbone_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/backbone_sites.h"
#include "testsupport/testsupport.h"
#include "toolkit/settings.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// The JSON string value that follows "key": in a log line (\uXXXX up to 0xFF as one byte).
std::string JsonField(const std::string& line, const std::string& key) {
  // The pattern includes the key's opening quote, so asking for "Authorization" cannot match
  // inside "Proxy-Authorization", where a '-' precedes the name. Only a value written as a quoted
  // string with exactly one space after the colon is found.
  const std::string start = "\"" + key + "\": \"";
  std::size_t at = line.find(start);
  // "<absent>" is the marker the tests compare against for headers that must not be sent. It
  // cannot be mistaken for a header that is present but empty, which yields "".
  if (at == std::string::npos) return "<absent>";
  std::string value;
  // Copies characters up to the first unescaped quote. An escaped quote inside the value reaches
  // the default case and is kept instead of ending the value.
  for (at += start.size(); at < line.size() && line[at] != '"'; ++at) {
    if (line[at] != '\\') {
      value += line[at];
      continue;
    }
    const char escaped = line[++at];
    switch (escaped) {
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'u':
        value += static_cast<char>(std::stoi(line.substr(at + 1, 4), nullptr, 16));
        at += 4;
        break;
      default: value += escaped;
    }
  }
  return value;
}

// Keeps the whole log line and extracts fields on demand. A test can therefore ask for any header
// or metadata key the log wrote, and getting "<absent>" is itself a result.
struct LoggedRequest {
  std::string line;
  std::string Field(const std::string& key) const { return JsonField(line, key); }
};

// An answer for the service's command in the backbone's data folder, with its instructions.
void ScriptAnswer(const std::string& data, const std::string& service, const std::string& command,
                  const std::string& answer, const std::string& sidecar = "") {
  // The backbone looks up the answer by service name and command under data/service/command.xml.
  // The .json beside it carries the instructions the cases use: status, sequence, truncate,
  // hangup, delay and empty.
  WriteFileBytes(data + "/" + service + "/" + command + ".xml", answer);
  // An empty sidecar writes no instruction file, so the answer is served as a plain 200. Most
  // tests below script only "<A/>" this way.
  if (!sidecar.empty()) WriteFileBytes(data + "/" + service + "/" + command + ".json", sidecar);
}

// The requests the backbone of that data folder logged for the service, oldest first.
std::vector<LoggedRequest> LoggedRequestsTo(const std::string& data, const std::string& service) {
  std::vector<LoggedRequest> found;
  // One log is shared by every test in the program. A missing log, when nothing was requested yet,
  // reads as empty and gives no requests.
  const std::string log_path = data + "/requests.log";
  const std::string log = FileExists(log_path) ? ReadFileBytes(log_path) : "";
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line without a trailing newline is still taken whole.
    if (end == std::string::npos) end = log.size();
    LoggedRequest request{log.substr(start, end - start)};
    // Filtering by service name keeps each test's request counts independent of all other tests,
    // since every test scripts its own names.
    if (request.Field("service") == service) found.push_back(request);
    start = end + 1;
  }
  return found;
}

// The XMLMSG request of a test, with the command as REQUEST NAME.
std::string RequestMessage(const std::string& command) {
  // The layout of newlines and tabs matters. The debug test compares the logged request line by
  // line against exactly these pieces, and the TLS test compares the logged body with this string.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\">"
         "\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME=\"" +
         command + "\" DTD=\"TroskNet\" VERSION=\"1.0.0.0\" ID=\"1.2\"></REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>";
}

// A service name of the running test, so that its requests are told apart in the log.
std::string TestService(const std::string& suffix = "") {
  // current_test_info is only set while a test runs. This must therefore be called from a test
  // body or SetUp, never from SetUpTestSuite.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // For example, Service("Okf") in ScriptedAnswersInEachForm gives "ScriptedAnswersInEachFormOkf".
  // That name is both the data subfolder and the URL path "/ScriptedAnswersInEachFormOkf.bb".
  std::string name = std::string(info->name()) + suffix;
  for (char& c : name) {
    // A '/' would add a folder level to the data path and a segment to the URL path. Replacing it
    // keeps the name one folder and one path segment.
    if (c == '/') c = '_';
  }
  return name;
}

// No proxy of the test machine between the client and 127.0.0.1.
testsupport::EnvMap NoProxy() {
  testsupport::EnvMap env;
  // Both spellings of each name are cleared because the client treats the cases differently, as
  // the proxy test shows. A machine setting in either spelling could otherwise send loopback
  // requests elsewhere.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    env[name] = testsupport::kUnset;
  }
  return env;
}

class BackboneClientTest : public ::testing::Test {
 protected:
  // One site serves every test of the suite and its debug subclass. Tests are kept apart by
  // service names rather than by separate servers.
  static void SetUpTestSuite() { site_ = TestBackboneSite("plain"); }

  void SetUp() override {
    // A port of 0 or less means the site did not start. Asserting here stops each test before it
    // reports network failures unrelated to the client.
    ASSERT_GT(site_.port, 0) << "the stand-in backbone did not start";
    // Held as a member so the cleared proxy variables last for the whole test and are put back
    // when the fixture is destroyed.
    no_proxy_ = std::make_unique<ScopedEnv>(NoProxy());
    // Resets the service settings to their defaults before every test. Debug logging installed by
    // BackboneClientDebugTest therefore cannot leak into a later test.
    InstallServiceSettings(ServiceSettings{});
  }

  static std::string Service(const std::string& suffix = "") { return TestService(suffix); }
  static std::string Url(const std::string& service) {
    // Always the loopback address on the site's port with the path "/<service>.bb". The header
    // test checks that exactly this host and path arrive.
    return "http://127.0.0.1:" + std::to_string(site_.port) + "/" + service + ".bb";
  }
  static void Script(const std::string& service, const std::string& command, const std::string& answer,
                     const std::string& sidecar = "") {
    ScriptAnswer(site_.data, service, command, answer, sidecar);
  }
  static std::vector<LoggedRequest> RequestsTo(const std::string& service) {
    return LoggedRequestsTo(site_.data, service);
  }
  static std::string Request(const std::string& command) { return RequestMessage(command); }

  // One definition shared by all tests of this fixture and its subclass, filled once in
  // SetUpTestSuite.
  static inline BackboneSite site_;
  std::unique_ptr<ScopedEnv> no_proxy_;
  // A per-test folder for answer files and the debug log.
  TempDir temp_;
};

// The three forms called the same way, for tables that compare them.
enum class Form { File, Text, Record };

struct FormOutcome {
  int code = -1;
  BackboneErrorRecord record;
  std::string answer;  // text form: the text; file forms: the answer file ("<no file>" when absent)
};

// Maps each form to its PostToBackbone overload, with a fixed agent and, for the text and record
// forms, the credentials "user" and "secret". Tables can then compare codes and answers across
// forms with one call.
FormOutcome CallForm(Form form, const std::string& url, const std::string& request, const std::string& answer_path,
                     const BackboneTimeouts& timeouts = {}) {
  FormOutcome outcome;
  switch (form) {
    case Form::File:
      outcome.code = PostToBackbone(kBriskoAgent, url, request, answer_path, timeouts);
      break;
    case Form::Text:
      // The text form sends outcome.answer and gets the answer back into the same string. On
      // failure the string still holds the request, so it returns here without reading any file.
      outcome.answer = request;
      outcome.code = PostToBackbone(kHalmoAgent, url, "user", "secret", outcome.answer, timeouts);
      return outcome;
    case Form::Record:
      outcome.code =
          PostToBackbone(kKolvitAgent, url, "user", "secret", request, answer_path, outcome.record, timeouts);
      break;
  }
  // For the file and record forms the outcome is the file's content after the call. "<no file>"
  // tells a deleted or never-written file apart from an empty one.
  outcome.answer = FileExists(answer_path) ? ReadFileBytes(answer_path) : "<no file>";
  return outcome;
}

const char* FormName(Form form) {
  switch (form) {
    case Form::File: return "file form";
    case Form::Text: return "text form";
    case Form::Record: return "record form";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// What one form does with one scripted answer.
struct Expected {
  // code is PostToBackbone's return value: the record form gives 1 on any failure, the other forms
  // a kPost code. requests is how many requests the backbone logged for this service.
  int code;
  std::size_t requests;
  std::string answer;  // "<no file>" for a file form that must leave none
  // Left empty where the record form must leave both record fields empty.
  std::string recordCode = "";
  std::string recordText = "";
};

// One scripted behaviour of the backbone and what each of the three forms must make of it.
struct AnswerCase {
  std::string name;
  std::string sidecar;
  Expected file, text, record;
};

TEST_F(BackboneClientTest, ScriptedAnswersInEachForm) {
  // The same answer is scripted for every case; only the sidecar changes the status, the retries
  // or a broken connection.
  const std::string answer = "<?xml version=\"1.0\"?>\n\t<OK/>";
  const std::string denied = R"({"status": 401, "body": "<denied/>"})";
  const std::string proxy = R"({"status": 407, "body": "<proxy/>"})";
  const std::string ok = R"({"status": 200})";
  const std::string gone = "<no file>";
  // Reading one row, "ServerAuthTwice": 401 comes every time. The file form makes one request and
  // keeps the denial body with code 0. The text and record forms retry once with credentials, get
  // 401 again, stop after two requests and leave "<old/>" alone. "ErrorPage" shows that a 500
  // still yields code 0 and the body.
  const std::vector<AnswerCase> cases = {
      {"Ok", "", {0, 1, answer}, {0, 1, answer}, {0, 1, answer}},
      {"ErrorPage", R"({"status": 500})", {0, 1, answer}, {0, 1, answer}, {0, 1, answer}},
      {"Empty",
       R"({"empty": true})",
       {kPostEmptyAnswer, 1, gone},
       {kPostEmptyAnswer, 1, ""},
       {1, 1, gone, "ZUVA005E", ""}},
      // Only the text and record forms authenticate; the file form keeps what came.
      {"ServerAuthOnce",
       "{\"sequence\": [" + denied + ", " + ok + "]}",
       {0, 1, "<denied/>"},
       {0, 2, answer},
       {0, 2, answer}},
      {"ServerAuthTwice",
       denied,
       {0, 1, "<denied/>"},
       {kPostServerAuthRepeated, 2, "<old/>"},
       {1, 2, "<old/>", "ZUVA002E", "Authentification"}},
      {"ProxyThenServer",
       "{\"sequence\": [" + proxy + ", " + denied + "]}",
       {0, 1, "<proxy/>"},
       {kPostServerAuthRepeated, 2, "<old/>"},
       {1, 2, "<old/>", "ZUVA002E", "Authentification"}},
      {"ServerThenProxy",
       "{\"sequence\": [" + denied + ", " + proxy + "]}",
       {0, 1, "<denied/>"},
       {kPostProxyAuthRepeated, 2, "<old/>"},
       {1, 2, "<old/>", "ZUVA002E", "Authentification"}},
      {"ProxyTwice",
       proxy,
       {0, 1, "<proxy/>"},
       {kPostProxyAuthRepeated, 2, "<old/>"},
       {1, 2, "<old/>", "ZUVA002E", "Authentification"}},
      // The challenge's body is of no interest: a challenge cut short is still answered.
      {"ServerAuthCutShort",
       R"({"sequence": [{"status": 401, "truncate": true}, 200]})",
       {kPostReadFailed, 1, gone},
       {0, 2, answer},
       {0, 2, answer}},
      {"ProxyAuthCutShort",
       R"({"sequence": [{"status": 407, "truncate": true}, 200]})",
       {kPostReadFailed, 1, gone},
       {0, 2, answer},
       {0, 2, answer}},
      {"CutShort",
       R"({"truncate": true})",
       {kPostReadFailed, 1, gone},
       {kPostReadFailed, 1, answer},
       {1, 1, gone, "ZUVA005E", ""}},
      {"HangUp",
       R"({"hangup": true})",
       {kPostSendFailed, 1, "<old/>"},
       {kPostSendFailed, 1, "<old/>"},
       {1, 1, "<old/>", "ZUVA002E", "SendRequest"}},
  };
  // Each case runs with each form on its own service name, the case name plus the form's first
  // letter. Every form's request count therefore starts at zero.
  for (const AnswerCase& c : cases) {
    for (Form form : {Form::File, Form::Text, Form::Record}) {
      SCOPED_TRACE(c.name + ", " + FormName(form));
      const std::string service = Service(c.name + FormName(form)[0]);
      Script(service, "Get", answer, c.sidecar);
      const std::string answer_path = temp_.Path(service + ".xml");
      // Pre-filling "<old/>" shows which cases leave the file alone, which overwrite it, and which
      // leave none ("<no file>").
      WriteFileBytes(answer_path, "<old/>");  // an answer left by an earlier call

      const FormOutcome got = CallForm(form, Url(service), Request("Get"), answer_path);

      // Picks the column of the table that belongs to the form under test.
      const Expected& want = form == Form::File ? c.file : form == Form::Text ? c.text : c.record;
      EXPECT_EQ(got.code, want.code);
      EXPECT_EQ(RequestsTo(service).size(), want.requests);
      // The text form has no file. Where the table expects the file untouched, the text form only
      // has to still start with the XML declaration, because it holds the re-laid-out request.
      if (form == Form::Text && want.answer == "<old/>") {
        // No answer came: the text still holds the re-laid-out request.
        EXPECT_EQ(got.answer.find("<?xml"), 0u);
      } else {
        EXPECT_EQ(got.answer, want.answer);
      }
      if (form == Form::Record) {
        EXPECT_EQ(got.record.code, want.recordCode);
        EXPECT_EQ(got.record.text, want.recordText);
      }
    }
  }
}

TEST_F(BackboneClientTest, CredentialsGoOnlyWithTheRetryAndAreNotKept) {
  const std::string service = Service();
  // Four scripted statuses for two calls: each call's first request is refused and its retry
  // answered. The second call shows that credentials from the first were not kept.
  Script(service, "Get", "<A/>", R"({"sequence": [401, 200, 401, 200]})");
  for (int call = 0; call < 2; ++call) {
    std::string text = Request("Get");
    ASSERT_EQ(PostToBackbone(kHalmoAgent, Url(service), "user", "secret", text), 0);
    EXPECT_EQ(text, "<A/>");
  }
  const auto requests = RequestsTo(service);
  ASSERT_EQ(requests.size(), 4u);
  // Even indexes are first attempts, which must carry no Authorization; odd indexes are retries,
  // which carry it.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    // "user:secret" in Base64.
    EXPECT_EQ(requests[i].Field("Authorization"), i % 2 == 0 ? "<absent>" : "Basic dXNlcjpzZWNyZXQ=");
    EXPECT_EQ(requests[i].Field("Proxy-Authorization"), "<absent>");
  }
}

TEST_F(BackboneClientTest, CredentialsCannotAddHeaderLines) {
  struct Case {
    std::string name;
    int challenge;
    std::string user, password;
    std::string header, expected;  // the header that carries the credentials, Base64 of "user:password"
  };
  // User names and passwords with CR LF would appear as extra X-Injected or X-Other headers in the
  // log if copied raw. The expected values show the credentials kept inside one Base64 value. In
  // the Colons case the user's colon is not escaped and the byte 0xE4 goes in unchanged.
  const std::vector<Case> cases = {
      {"Server", 401, "u\r\nX-Injected: 1", "p\r\nX-Other: 2", "Authorization",
       "Basic dQ0KWC1JbmplY3RlZDogMTpwDQpYLU90aGVyOiAy"},
      {"Proxy", 407, "u\r\nX-Injected: 1", "p\r\nX-Other: 2", "Proxy-Authorization",
       "Basic dQ0KWC1JbmplY3RlZDogMTpwDQpYLU90aGVyOiAy"},
      {"Colons", 401, "a:b", "c\xe4", "Authorization", "Basic YTpiOmPk"},
  };
  // Each case posts once with the text form and expects two requests: the challenge, then the
  // retry carrying the credentials.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string service = Service(c.name);
    Script(service, "Get", "<A/>", "{\"sequence\": [" + std::to_string(c.challenge) + ", 200]}");
    // For the proxy case the stand-in plays the proxy as well.
    const ScopedEnv proxy({{"http_proxy", c.challenge == 407 ? "http://127.0.0.1:" + std::to_string(site_.port)
                                                             : testsupport::kUnset}});
    std::string text = Request("Get");
    // Code 0 shows the retry was answered even though the credentials hold control characters.
    ASSERT_EQ(PostToBackbone(kHalmoAgent, Url(service), c.user, c.password, text), 0);
    const auto requests = RequestsTo(service);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Field(c.header), c.expected);
    for (const char* absent : {"X-Injected", "X-Other"}) {
      EXPECT_EQ(requests[1].Field(absent), "<absent>") << absent;
    }
  }
}

TEST_F(BackboneClientTest, RequestCarriesOnlyTheContentTypeHeaderAndTheAgent) {
  struct Case {
    Form form;
    const char* agent;
  };
  // Over 1 MiB, where libcurl would otherwise ask for "100-continue".
  const std::string request = Request("Get") + std::string(1100000, ' ');
  // Each form announces a different fixed User-Agent, matching the agent constant CallForm passes.
  for (const Case& c : {Case{Form::File, "brisko.exe"}, Case{Form::Text, "halmo.exe"},
                        Case{Form::Record, "Halmo.dll"}}) {
    SCOPED_TRACE(FormName(c.form));
    // A one-letter suffix, "f", "t" or "r", per form keeps the three services apart.
    const std::string service = Service(std::string(1, FormName(c.form)[0]));
    Script(service, "Get", "<A/>");
    ASSERT_EQ(CallForm(c.form, Url(service), request, temp_.Path("answer.xml")).code, 0);
    const auto requests = RequestsTo(service);
    ASSERT_EQ(requests.size(), 1u);
    const LoggedRequest& got = requests[0];
    EXPECT_EQ(got.Field("method"), "POST");
    EXPECT_EQ(got.Field("path"), "/" + service + ".bb");
    EXPECT_EQ(got.Field("Content-Type"), "text/xml");
    EXPECT_EQ(got.Field("User-Agent"), c.agent);
    EXPECT_EQ(got.Field("Host"), "127.0.0.1:" + std::to_string(site_.port));
    // These headers must not be sent at all, whatever the body size or form.
    for (const char* absent : {"Expect", "Accept", "Authorization", "Cookie", "Referer"}) {
      EXPECT_EQ(got.Field(absent), "<absent>") << absent;
    }
    // The text form sends a re-laid-out body, so only the other forms' bodies are compared with
    // the request as given.
    if (c.form != Form::Text) {
      // The log keeps a body's first 64 KiB and its full length.
      EXPECT_EQ(got.Field("body"), request.substr(0, 64 * 1024));
      // body_length is logged as a number, which JsonField does not read. The raw line is searched
      // for the number followed by a comma.
      EXPECT_NE(got.line.find("\"body_length\": " + std::to_string(request.size()) + ","), std::string::npos);
    }
  }
}

TEST_F(BackboneClientTest, BodyEndsAtTheFirstNul) {
  const std::string service = Service();
  Script(service, "Get", "<A/>");
  // The request continues after a NUL with "tail". The logged body equals the request up to the
  // NUL and no further.
  const std::string request = Request("Get") + std::string(1, '\0') + "tail";
  ASSERT_EQ(PostToBackbone(kBriskoAgent, Url(service), request, temp_.Path("a.xml")), 0);
  ASSERT_EQ(RequestsTo(service).size(), 1u);
  EXPECT_EQ(RequestsTo(service)[0].Field("body"), Request("Get"));
}

TEST_F(BackboneClientTest, TextFormSendsTheReLaidOutDocument) {
  const std::string service = Service();
  // Scripted under "default" because the text below names no REQUEST command.
  Script(service, "default", "<A/>");
  std::string text = "<?xml version=\"1.0\"?><A>1</A>";
  // Empty user and password: no challenge is scripted, so no credentials are needed.
  ASSERT_EQ(PostToBackbone(kHalmoAgent, Url(service), "", "", text), 0);
  ASSERT_EQ(RequestsTo(service).size(), 1u);
  // The text form parses the document and writes it out again with a newline and a tab before the
  // root element. The string then receives the answer in place of the request.
  EXPECT_EQ(RequestsTo(service)[0].Field("body"), "<?xml version=\"1.0\"?>\n\t<A>1</A>");
  EXPECT_EQ(text, "<A/>");
}

TEST_F(BackboneClientTest, TextFormSendsNothingThatIsNotXml) {
  const std::string service = Service();
  Script(service, "default", "<A/>");
  // Without an XML declaration the text counts as not XML and nothing is sent.
  std::string text = "<A>1</A>";
  EXPECT_EQ(PostToBackbone(kHalmoAgent, Url(service), "", "", text), kPostNotXml);
  EXPECT_TRUE(RequestsTo(service).empty());
}

TEST_F(BackboneClientTest, UrlsThatAreNotPlainHttpAreRefusedWithoutNetworkAccess) {
  const std::string service = Service();
  Script(service, "Get", "<A/>");
  const std::string port = std::to_string(site_.port);
  // https (not switched on here), ftp, text that is no URL, a URL without scheme, and an empty
  // string. Each is refused in every form.
  for (const std::string& url : {"https://127.0.0.1:" + port + "/" + service + ".bb",
                                "ftp://127.0.0.1:" + port + "/" + service + ".bb", std::string("not a url"),
                                "127.0.0.1:" + port + "/" + service + ".bb", std::string("")}) {
    for (Form form : {Form::File, Form::Text, Form::Record}) {
      SCOPED_TRACE(url + ", " + FormName(form));
      const std::string answer_path = temp_.Path("answer.xml");
      WriteFileBytes(answer_path, "<old/>");
      const FormOutcome got = CallForm(form, url, Request("Get"), answer_path);
      // The record form reports the refusal through its record, whose text is "URL = " followed by
      // the URL as given, empty included.
      EXPECT_EQ(got.code, form == Form::Record ? 1 : kPostBadUrl);
      if (form == Form::Record) {
        EXPECT_EQ(got.record.code, "ZUVA001E");
        EXPECT_EQ(got.record.text, "URL = " + url);
      }
      // The old answer file survives: the refusal happens before any answer file is touched.
      if (form != Form::Text) {
        EXPECT_EQ(got.answer, "<old/>");
      }
    }
  }
  // Checked once after all fifteen calls: none of them reached the backbone.
  EXPECT_TRUE(RequestsTo(service).empty());
}

// The table fixes the rules of SplitBackboneUrl. The scheme is compared without letter case and
// given back in lower case, with default ports 80 and 443. The fragment is dropped and the query
// kept, user info is dropped, IPv6 brackets stay in the host, a missing path becomes "/", and
// ports 0 and 65536 and CR LF make the split fail.
TEST_F(BackboneClientTest, SplitsUrlsForTheLibrary) {
  struct Case {
    std::string url;
    bool ok;
    std::string host;
    int port;
    std::string object;
    std::string scheme;
  };
  const std::vector<Case> cases = {
      {"http://backbone.example/TroskNet.bb", true, "backbone.example", 80, "/TroskNet.bb",
       "http"},
      {"http://localhost:81/OrderServiceParts.bb", true, "localhost", 81, "/OrderServiceParts.bb",
       "http"},
      {"HTTP://bb:8080/Shop.bb?a=b#part", true, "bb", 8080, "/Shop.bb?a=b", "http"},
      {"http://bb", true, "bb", 80, "/", "http"},
      {"http://user:pw@bb/X.bb", true, "bb", 80, "/X.bb", "http"},
      {"http://[::1]:81/X.bb", true, "[::1]", 81, "/X.bb", "http"},
      // https is split like http; whether it may be used is the TLS settings' affair.
      {"https://bb/X.bb", true, "bb", 443, "/X.bb", "https"},
      {"HTTPS://bb:8443/X.bb", true, "bb", 8443, "/X.bb", "https"},
      {"ftp://bb/X.bb", false, "", 0, "", ""},
      {"not a url", false, "", 0, "", ""},
      {"bb:81/X.bb", false, "", 0, "", ""},
      {"http://", false, "", 0, "", ""},
      {"http://bb:0/X.bb", false, "", 0, "", ""},
      {"http://bb:65536/X.bb", false, "", 0, "", ""},
      {"http://bb/X.bb\r\nX-Injected: 1", false, "", 0, "", ""},
      {"", false, "", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    BackboneTarget target;
    ASSERT_EQ(SplitBackboneUrl(c.url, target), c.ok);
    // After a failed split the target's fields are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.object, c.object);
    EXPECT_EQ(target.scheme, c.scheme);
  }
}

TEST_F(BackboneClientTest, ProxyFromTheEnvironmentGetsItsCredentialsOnTheRetry) {
  // The stand-in plays the proxy; the request line shows the URL the library used.
  const std::string service = Service();
  // The proxy is challenged first and answers on the retry; the host in the URL is never resolved
  // by the client itself.
  Script(service, "Get", "<A/>", R"({"sequence": [407, 200]})");
  const ScopedEnv proxy({{"http_proxy", "http://127.0.0.1:" + std::to_string(site_.port)}});
  std::string text = Request("Get");
  // A host under ".invalid" cannot be resolved. Success therefore proves the request went through
  // the proxy taken from http_proxy.
  ASSERT_EQ(PostToBackbone(kHalmoAgent, "http://backbone.invalid/" + service + ".bb", "puser", "ppass", text), 0);
  EXPECT_EQ(text, "<A/>");
  const auto requests = RequestsTo(service);
  ASSERT_EQ(requests.size(), 2u);
  // A proxied request line carries the absolute URL. Both the form with the explicit port 80 and
  // the one without it are accepted.
  const std::string path = requests[0].Field("path");
  EXPECT_TRUE(path == "http://backbone.invalid/" + service + ".bb" ||
              path == "http://backbone.invalid:80/" + service + ".bb")
      << path;
  // The first request to the proxy goes without credentials; they are added only after the 407.
  EXPECT_EQ(requests[0].Field("Proxy-Authorization"), "<absent>");
  // "puser:ppass" in Base64, sent to the proxy on the retry only.
  EXPECT_EQ(requests[1].Field("Proxy-Authorization"), "Basic cHVzZXI6cHBhc3M=");
  EXPECT_EQ(requests[1].Field("Authorization"), "<absent>");
}

TEST_F(BackboneClientTest, ProxyIsTakenOnlyFromTheLowerCaseVariableAndHonoursNoProxy) {
  // Nothing listens on port 1: a request that went that way fails with code 3.
  const std::string dead_proxy = "http://127.0.0.1:1";
  struct Case {
    std::string name;
    testsupport::EnvMap env;
  };
  // Only an upper-case HTTP_PROXY must be ignored. A lower-case http_proxy is bypassed when
  // no_proxy or NO_PROXY names 127.0.0.1.
  const std::vector<Case> cases = {
      // A CGI program finds a client's "Proxy:" header as HTTP_PROXY: never a proxy setting.
      {"UpperCaseInCgiRequest", {{"HTTP_PROXY", dead_proxy}, {"GATEWAY_INTERFACE", "CGI/1.1"}}},
      {"UpperCase", {{"HTTP_PROXY", dead_proxy}}},
      {"NoProxy", {{"http_proxy", dead_proxy}, {"no_proxy", "127.0.0.1"}}},
      {"NoProxyUpperCase", {{"http_proxy", dead_proxy}, {"NO_PROXY", "127.0.0.1"}}},
  };
  for (const Case& c : cases) {
    for (Form form : {Form::File, Form::Text, Form::Record}) {
      SCOPED_TRACE(c.name + ", " + FormName(form));
      const std::string service = Service(c.name + FormName(form)[0]);
      Script(service, "Get", "<A/>");
      // The environment is set inside the loop so that each form's call sees it, and it is
      // restored at the end of each pass.
      const ScopedEnv env(c.env);
      // Where variable names ignore letter case (Windows), HTTP_PROXY is http_proxy itself.
      if (c.name == "UpperCase" && std::getenv("http_proxy") != nullptr) continue;
      // A CGI request keeps to the machine's setting, which wine takes from http_proxy.
      if (c.name == "UpperCaseInCgiRequest" && MachineProxyFollowsEnvironment()) continue;
      // Code 0, the answer and one logged request together show the call went straight to the
      // site.
      const FormOutcome got = CallForm(form, Url(service), Request("Get"), temp_.Path("answer.xml"));
      EXPECT_EQ(got.code, 0);
      EXPECT_EQ(got.answer, "<A/>");
      EXPECT_EQ(RequestsTo(service).size(), 1u);
    }
  }
}

TEST_F(BackboneClientTest, RefusedConnectionAndTimeOutHaveCodesOfTheirOwn) {
  const std::string slow = Service("Slow");
  // The slow service answers only after the scripted delay.
  Script(slow, "Get", "<A/>", R"({"delay": 3})");
  // Short waits, so the slow service's answer runs into the timeout instead of arriving.
  const BackboneTimeouts short_wait{std::chrono::milliseconds(2000), std::chrono::milliseconds(400)};
  struct Case {
    std::string url;
    int code;
    std::string recordCode;
  };
  // Nothing listens on port 1 of the loopback address.
  const std::vector<Case> cases = {{"http://127.0.0.1:1/X.bb", kPostNoConnection, "ZUVA002E"},
                                   {Url(slow), kPostTimedOut, "ZUVA006E"}};
  for (const Case& c : cases) {
    for (Form form : {Form::File, Form::Text, Form::Record}) {
      SCOPED_TRACE(c.url + ", " + FormName(form));
      const std::string answer_path = temp_.Path("answer.xml");
      // Removing any earlier file lets "<no file>" prove that a failed call creates none.
      std::remove(answer_path.c_str());
      const FormOutcome got = CallForm(form, c.url, Request("Get"), answer_path, short_wait);
      EXPECT_EQ(got.code, form == Form::Record ? 1 : c.code);
      if (form != Form::Text) {
        EXPECT_EQ(got.answer, "<no file>");
      }
      if (form != Form::Record) continue;
      EXPECT_EQ(got.record.code, c.recordCode);
      // The record text names the failing step for a refused connection. For a timeout it only has
      // to contain "timed out".
      if (c.code == kPostNoConnection) {
        EXPECT_EQ(got.record.text, "InternetConnect");
      } else {
        EXPECT_NE(got.record.text.find("timed out"), std::string::npos) << got.record.text;
      }
    }
  }
}

// An answer is taken up to the process's limit and not a byte further: one
// over it fails in every form, and no answer file is left.
TEST_F(BackboneClientTest, AnswerOverTheLimitFailsWithItsOwnCode) {
  const std::size_t limit = 3000;
  // The limit is process-wide; it is set back to the default at the end. Only EXPECTs run in
  // between, so the reset is always reached.
  InstallBackboneLimits(BackboneLimits{limit});
  for (const std::size_t size : {limit, limit + 1}) {
    const std::string service = Service(std::to_string(size));
    // "<A>" plus size-7 x plus "</A>" is exactly size bytes: 3 + 2993 + 4 = 3000 for the first
    // pass and 3001 for the second.
    const std::string answer = "<A>" + std::string(size - 7, 'x') + "</A>";
    Script(service, "Get", answer);
    // 3000 bytes equal the limit and must pass; 3001 bytes exceed it by one and must fail.
    const bool fits = size <= limit;
    for (Form form : {Form::File, Form::Text, Form::Record}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + FormName(form));
      const std::string answer_path = temp_.Path("answer.xml");
      std::remove(answer_path.c_str());
      const FormOutcome got = CallForm(form, Url(service), Request("Get"), answer_path);
      if (form == Form::Record) {
        EXPECT_EQ(got.code, fits ? 0 : 1);
        EXPECT_EQ(got.record.code, fits ? "" : "ZUVA005E");
        EXPECT_EQ(got.record.text, fits ? "" : "Answer too large");
      } else {
        EXPECT_EQ(got.code, fits ? kPostOk : kPostAnswerTooLarge);
      }
      if (fits) {
        EXPECT_EQ(got.answer, answer);
      } else if (form != Form::Text) {
        EXPECT_EQ(got.answer, "<no file>");
      }
    }
  }
  InstallBackboneLimits(BackboneLimits{});
  // The failure text for this code is fixed, whatever generic text is passed.
  EXPECT_EQ(BackboneFailureText(kPostAnswerTooLarge, "Internet error"), "Answer too large");
}

TEST(BackboneLimitsTest, AnswerLimitComesFromTheSettingsOrTheDefault) {
  TempDir dir;
  const std::string ini = dir.Path("Brisko.ini");
  // A missing key, zero, a non-number and an empty value all fall back to the default. Only a
  // positive number is taken.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", kDefaultAnswerLimit},
      {"MaxAnswerSize=1048576\r\n", 1048576},
      {"MaxAnswerSize=0\r\n", kDefaultAnswerLimit},
      {"MaxAnswerSize=many\r\n", kDefaultAnswerLimit},
      {"MaxAnswerSize=\r\n", kDefaultAnswerLimit},
  };
  for (const auto& [line, expected] : cases) {
    WriteFileBytes(ini, "[Settings]\r\n" + line);
    // Each pass rewrites the file with a fresh [Settings] section, so no case sees an earlier
    // case's line.
    EXPECT_EQ(ReadBackboneLimits(ini, "Settings", IniReaderForm::Full).answerLimit, expected) << line;
  }
  // The default must allow at least 10 MiB (10,485,760 bytes).
  EXPECT_GE(kDefaultAnswerLimit, 10u * 1024 * 1024);
}

TEST_F(BackboneClientTest, AnswerFileThatCannotBeCreated) {
  const std::string service = Service();
  Script(service, "Get", "<A/>");
  // The folder does not exist, so the answer file cannot be created.
  const std::string answer_path = temp_.Path("missing-folder/answer.xml");
  EXPECT_EQ(PostToBackbone(kBriskoAgent, Url(service), Request("Get"), answer_path), kPostAnswerFileFailed);
  BackboneErrorRecord record;
  // The record form reports this failure with the path of the file it could not create as the
  // record's text.
  EXPECT_EQ(PostToBackbone(kKolvitAgent, Url(service), "", "", Request("Get"), answer_path, record), 1);
  EXPECT_EQ(record.code, "ZUVA004E");
  EXPECT_EQ(record.text, answer_path);
  // The request went out both times: the file is created only once the answer is there.
  EXPECT_EQ(RequestsTo(service).size(), 2u);
}

// Splits a debug log into its lines.
std::vector<std::string> LogLines(const std::string& log) {
  // Splits on CR LF. A trailing CR LF gives no empty last line: "a\r\nb\r\n" yields "a" and "b".
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(start, end - start));
    // If no CR LF was found, end is the log's size. start then passes it by two and the loop
    // stops.
    start = end + 2;
  }
  return lines;
}

class BackboneClientDebugTest : public BackboneClientTest {
 protected:
  // Runs the base SetUp first, which resets the settings, then switches debug level 1 on with the
  // log in this test's folder.
  void SetUp() override {
    BackboneClientTest::SetUp();
    ServiceSettings settings;
    settings.debug = 1;
    settings.debugFile = temp_.Path("debug.log");
    InstallServiceSettings(settings);
  }
  // Debug settings are process-wide. Resetting them keeps the debug log away from tests of other
  // fixtures.
  void TearDown() override { InstallServiceSettings(ServiceSettings{}); }
  std::vector<std::string> DebugLines() { return LogLines(ReadFileBytes(temp_.Path("debug.log"))); }
};

TEST_F(BackboneClientDebugTest, FileFormLogsItsStepsAndEveryBlock) {
  const std::string service = Service();
  // 2600 bytes are more than two lines of at most 1024 bytes, so the answer must be logged in at
  // least three block lines.
  const std::string answer(2600, 'x');
  Script(service, "Get", answer);
  const std::string request = Request("Get");
  ASSERT_EQ(PostToBackbone(kBriskoAgent, Url(service), request, temp_.Path("a.xml")), 0);
  EXPECT_EQ(ReadFileBytes(temp_.Path("a.xml")), answer);

  std::vector<std::string> lines = DebugLines();
  const std::vector<std::string> before = {"HttpOpenRequest",
                                           "************** REQUEST *************",
                                           "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
                                           "\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\">",
                                           "\t\t<COMMAND>",
                                           "\t\t\t<REQUEST NAME=\"Get\" DTD=\"TroskNet\" VERSION=\"1.0.0.0\" "
                                           "ID=\"1.2\"></REQUEST>",
                                           "\t\t</COMMAND>",
                                           "\t</MESSAGE>",
                                           "HttpSendRequest",
                                           "After HttpSendRequest",
                                           "Getting response",
                                           "************** Answer *************"};
  // At least one block line and the END line must follow the fixed opening lines.
  ASSERT_GT(lines.size(), before.size() + 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + before.size()), before);
  EXPECT_EQ(lines.back(), "***********************END***********************");
  std::string blocks;
  // Every line between the opening and END is one block. Joined without separators they must give
  // the answer byte for byte, so the blocks add nothing but the line breaks.
  for (std::size_t i = before.size(); i + 1 < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 1024u);
    blocks += lines[i];
  }
  EXPECT_EQ(blocks, answer);
}

TEST_F(BackboneClientDebugTest, FileFormLogsItsFailures) {
  const std::string service = Service();
  Script(service, "Get", "<A/>", R"({"hangup": true})");
  Script(service, "Put", "<A/>");
  const std::string no_file = temp_.Path("missing-folder/a.xml");
  struct Case {
    std::string command;
    std::string answerPath;
    int code;
    std::vector<std::string> tail;
  };
  // Get hangs up, so the log ends right after the send step with its error line. Put gets its
  // answer, but the file cannot be created, so the error line is followed by the path.
  const std::vector<Case> cases = {
      {"Get", temp_.Path("a.xml"), kPostSendFailed, {"HttpSendRequest", "************** Error 9 *************"}},
      {"Put",
       no_file,
       kPostAnswerFileFailed,
       {"HttpSendRequest", "After HttpSendRequest", "Getting response", "************** Error 13 *************",
        no_file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A fresh log per case, so the tail checked is this call's only.
    std::remove(temp_.Path("debug.log").c_str());
    EXPECT_EQ(PostToBackbone(kBriskoAgent, Url(service), Request(c.command), c.answerPath), c.code);
    const std::vector<std::string> lines = DebugLines();
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.tail.size(), lines.end()), c.tail);
  }
}

TEST_F(BackboneClientDebugTest, TextFormLogsTheBlocksOnlyAndRecordFormNothing) {
  const std::string service = Service();
  Script(service, "Get", "<A/>");
  std::string text = Request("Get");
  ASSERT_EQ(PostToBackbone(kHalmoAgent, Url(service), "", "", text), 0);
  // The text form logs the answer's blocks and nothing else. The record form, further down, must
  // not create the log at all.
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"<A/>"});

  std::remove(temp_.Path("debug.log").c_str());
  BackboneErrorRecord record;
  ASSERT_EQ(PostToBackbone(kKolvitAgent, Url(service), "", "", Request("Get"), temp_.Path("a.xml"), record), 0);
  EXPECT_FALSE(FileExists(temp_.Path("debug.log")));
}

TEST_F(BackboneClientTest, AnswerBytesArriveUnchanged) {
  const std::string service = Service();
  // CR LF, LF, bytes above 0x7F, a NUL and 3000 more bytes. Every form must deliver them
  // unchanged: no newline conversion, no re-encoding and no end at the NUL, unlike the request
  // body.
  std::string answer = "<?xml version=\"1.0\"?>\r\n<A>\xe4\xf6\xfc</A>\n";
  answer += std::string(1, '\0') + std::string(3000, 'z');
  Script(service, "Get", answer);
  for (Form form : {Form::File, Form::Text, Form::Record}) {
    SCOPED_TRACE(FormName(form));
    EXPECT_EQ(CallForm(form, Url(service), Request("Get"), temp_.Path("answer.xml")).answer, answer);
  }
}

// The stand-in backbone behind TLS, once with each certificate that
// tools/backbone/tls_certificates.py makes for the test authority (ca.pem).
class BackboneTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Four sites, each with its own certificate, started once for the suite.
    for (const char* name : {"trusted", "other-host", "expired", "untrusted"}) sites_[name] = TestBackboneSite(name);
  }
  void SetUp() override {
    // Any site that did not start stops every test, since the table uses all four.
    for (const auto& [name, site] : sites_) ASSERT_GT(site.port, 0) << name << " did not start";
  }
  // TLS settings are process-wide; resetting them after each test keeps https off for other tests.
  void TearDown() override { InstallBackboneTls(BackboneTls{}); }

  static std::string Certificate(const std::string& file) { return TestCertificateFolder() + "/" + file; }

  static inline std::map<std::string, BackboneSite> sites_;
  const ScopedEnv no_proxy_{NoProxy()};
  TempDir temp_;
};

TEST_F(BackboneTlsTest, CertificateAndHostNameAreVerifiedBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    std::string site;
    std::string host;
    BackboneTls tls;
    int code;
    std::string recordCode, recordText;
  };
  // https on with the test authority's CA file, the setting most cases share.
  const BackboneTls test_authority{.https = true, .caFile = Certificate("ca.pem")};
  const std::vector<Case> cases = {
      {"Trusted", "trusted", "127.0.0.1", test_authority, kPostOk, "", ""},
      {"TrustedByName", "trusted", "localhost", test_authority, kPostOk, "", ""},
      {"Untrusted", "untrusted", "127.0.0.1", test_authority, kPostCertificateUntrusted, "ZUVA007E",
       "Certificate not trusted"},
      {"OtherHost", "other-host", "127.0.0.1", test_authority, kPostHostNameMismatch, "ZUVA007E",
       "Host name does not match the certificate"},
      {"Expired", "expired", "127.0.0.1", test_authority, kPostCertificateExpired, "ZUVA007E",
       "Certificate expired"},
      // Without a CA file the system's authorities decide, and the test authority is none of them.
      {"SystemAuthorities", "trusted", "127.0.0.1", {.https = true, .caFile = ""}, kPostCertificateUntrusted,
       "ZUVA007E", "Certificate not trusted"},
      {"MissingCaFile", "trusted", "127.0.0.1", {.https = true, .caFile = Certificate("none.pem")}, kPostTlsFailed,
       "ZUVA007E", "TLS connection failed"},
      // https not switched on: refused like any scheme but http, without a connection.
      {"HttpsOff", "trusted", "127.0.0.1", {.https = false, .caFile = Certificate("ca.pem")}, kPostBadUrl,
       "ZUVA001E", "URL = "},
  };
  const std::string answer = "<?xml version=\"1.0\"?>\n\t<OK/>";
  for (const Case& c : cases) {
    for (Form form : {Form::File, Form::Text, Form::Record}) {
      SCOPED_TRACE(c.name + ", " + FormName(form));
      const std::string service = TestService(c.name + FormName(form)[0]);
      const BackboneSite& site = sites_.at(c.site);
      ScriptAnswer(site.data, service, "Get", answer);
      const std::string url = "https://" + c.host + ":" + std::to_string(site.port) + "/" + service + ".bb";
      const std::string answer_path = temp_.Path("answer.xml");
      std::remove(answer_path.c_str());
      InstallBackboneTls(c.tls);
      // Where the client trusts the system's authorities only, any CA file refuses https unsent.
      const bool ca_file_refused = !ClientHonoursCaFile() && c.tls.https && !c.tls.caFile.empty();
      const int code = ca_file_refused ? kPostTlsFailed : c.code;
      const std::string record_code = ca_file_refused ? "ZUVA007E" : c.recordCode;
      const std::string record_text = ca_file_refused ? "TLS connection failed" : c.recordText;

      // Each case installs its TLS settings right before the call, so one case's settings never
      // reach the next.
      const FormOutcome got = CallForm(form, url, RequestMessage("Get"), answer_path);

      const auto requests = LoggedRequestsTo(site.data, service);
      // On success exactly one request reached the site. For the file and record forms its body is
      // the request unchanged.
      if (code == kPostOk) {
        EXPECT_EQ(got.code, 0);
        EXPECT_EQ(got.answer, answer);
        ASSERT_EQ(requests.size(), 1u);
        if (form != Form::Text) {
          EXPECT_EQ(requests[0].Field("body"), RequestMessage("Get"));
        }
        continue;
      }
      // On any refusal the site logged nothing, so verification happened before the request was
      // sent.
      EXPECT_TRUE(requests.empty()) << "the server got a request";
      if (form != Form::Text) {
        EXPECT_EQ(got.answer, "<no file>");
      }
      // WinHTTP under wine reports an authority that the system does not know as a channel
      // error (12157 where Windows gives 12045): refused all the same, in general words.
      const bool channel_error = !ClientHonoursCaFile() && code == kPostCertificateUntrusted &&
                                 (got.code == kPostTlsFailed || got.record.text == "TLS connection failed");
      EXPECT_EQ(got.code, form == Form::Record ? 1 : channel_error ? kPostTlsFailed : code);
      if (form == Form::Record) {
        EXPECT_EQ(got.record.code, record_code);
        const std::string text = channel_error ? "TLS connection failed" : record_text;
        // For a refused URL the record text is "URL = " followed by the URL, as in the plain-URL
        // test.
        EXPECT_EQ(got.record.text, code == kPostBadUrl ? text + url : text);
      }
    }
  }
}

TEST(BackboneTlsSettingsTest, ReadFromTheSettingsFile) {
  struct Case {
    std::string text;
    bool https;
    std::string caFile;
  };
  // A missing section or value means off and no CA file. Key names ignore letter case and spaces
  // around '=', "yes" counts as on, quotes around a path with a space are removed, and CaFile is
  // read even when Https is off.
  const std::vector<Case> cases = {
      {"", false, ""},
      {"[Settings]\r\nHttps=1\r\n", true, ""},
      {"[Settings]\r\nHttps=0\r\nCaFile=/etc/zuva/ca.pem\r\n", false, "/etc/zuva/ca.pem"},
      {"[Settings]\r\nHttps=\r\n", false, ""},
      {"[Settings]\r\nhttps = yes\r\ncafile = \"/srv/ca bundle.pem\"\r\n", true, "/srv/ca bundle.pem"},
      {"[Other]\r\nHttps=1\r\n", false, ""},
  };
  TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileBytes(temp.Path("Brisko.ini"), c.text);
    // The TLS settings are read with the Reduced reader form, where the answer limit above used
    // Full.
    const BackboneTls tls = ReadBackboneTls(temp.Path("Brisko.ini"), "Settings", IniReaderForm::Reduced);
    EXPECT_EQ(tls.https, c.https);
    EXPECT_EQ(tls.caFile, c.caFile);
  }
}

}  // namespace

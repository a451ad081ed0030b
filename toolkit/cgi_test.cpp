/*
 * Tests ZuvaCgi on a request built the way a web server hands it over. CgiEnvironment unsets every
 * CGI variable and then sets the case's own. CgiRequest writes the body into a temporary file,
 * opens it as input, opens an output file, builds ZuvaCgi on those two streams and calls
 * ReadEnvironment. Tests then call ReadBody, WriteHeader and WriteText, and compare the fields,
 * the output file and what is left on the input. WriteHeader only stores the header, so each
 * output test calls WriteText after it to get anything written.
 */
#include "toolkit/cgi.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>

#include "platform/streams.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::EnvMap;
using testsupport::kUnset;

// Every CGI variable unset, then the given ones on top.
EnvMap CgiEnvironment(const EnvMap& vars) {
  // Starting from all of them unset keeps values in the test process's own environment out of a
  // case.
  EnvMap env;
  for (const char* name :
       {"SERVER_SOFTWARE", "SERVER_NAME", "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "SERVER_PORT",
        "REQUEST_METHOD", "PATH_INFO", "PATH_TRANSLATED", "SCRIPT_NAME", "QUERY_STRING",
        "REMOTE_HOST", "REMOTE_ADDR", "AUTH_TYPE", "REMOTE_USER", "REMOTE_IDENT", "CONTENT_TYPE",
        "HTTP_COOKIE", "CONTENT_LENGTH", "HTTP_ACCEPT", "HTTP_USER_AGENT", "HTTP_REFERER"}) {
    env[name] = kUnset;
  }
  // Later entries replace the unset markers, so a case names only the variables it needs.
  for (const auto& [name, value] : vars) env[name] = value;
  return env;
}

// A request as the web server hands it over: environment, standard input
// from a file with the body, standard output into a file.
class CgiRequest {
 public:
  // env_ is set up in the initializer list, so the case's environment is in place before
  // ReadEnvironment runs at the end of the body.
  CgiRequest(const EnvMap& vars, const std::string& stdin_bytes, bool with_charset = false)
      : env_(CgiEnvironment(vars)) {
    testsupport::WriteFileBytes(dir_.Path("in"), stdin_bytes);
    // Both files are opened in binary mode, so CR LF and NUL bytes pass unchanged in either
    // direction.
    input_ = std::fopen(dir_.Path("in").c_str(), "rb");
    output_ = std::fopen(dir_.Path("out").c_str(), "wb");
    cgi_ = std::make_unique<ZuvaCgi>(with_charset, input_, output_);
    // Called here, so every test starts with the fields already filled;
    // ReadingAgainReplacesTheTexts calls it a second time.
    cgi_->ReadEnvironment();
  }
  ~CgiRequest() {
    std::fclose(input_);
    std::fclose(output_);
  }

  ZuvaCgi& cgi() { return *cgi_; }
  // Read while the stream is still open; this works because the stream constructor of ZuvaCgi made
  // the output unbuffered, so each write is already in the file.
  std::string Output() { return testsupport::ReadFileBytes(dir_.Path("out")); }
  // What a later reader of standard input would still get.
  std::string RemainingInput() {
    std::string rest;
    // Reads the same FILE that ZuvaCgi read, so it starts where ReadBody or DrainInput stopped,
    // and it reads to end of file.
    for (int c = std::fgetc(input_); c != EOF; c = std::fgetc(input_)) rest += static_cast<char>(c);
    return rest;
  }

 private:
  // Declared first, so the directory exists before the constructor body writes files into it, and
  // it is destroyed after the other members.
  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
  std::FILE* input_ = nullptr;
  std::FILE* output_ = nullptr;
  std::unique_ptr<ZuvaCgi> cgi_;
};

struct KindCase {
  std::string method;
  std::string contentType;
  int kind;
};

// Both texts are lowercased before the exact comparison: "POST" with
// "Application/X-WWW-Form-Urlencoded" gives kUrlEncodedPost. Any parameter such as "; boundary=x"
// breaks the match and gives kOther. " POST" stays " post" because nothing is trimmed, and an
// unset method is empty.
TEST(CgiEnvironmentTest, RequestKindFollowsMethodAndExactContentType) {
  const KindCase cases[] = {
      {"POST", "Application/X-WWW-Form-Urlencoded", ZuvaCgi::kUrlEncodedPost},
      {"post", "multipart/form-data", ZuvaCgi::kMultipartPost},
      {"POST", "multipart/form-data; boundary=x", ZuvaCgi::kOther},
      {"POST", "application/x-www-form-urlencoded; charset=utf-8", ZuvaCgi::kOther},
      {"POST", "text/xml", ZuvaCgi::kOther},
      {"POST", kUnset, ZuvaCgi::kOther},
      {"GET", "text/xml", ZuvaCgi::kGet},
      {"Get", kUnset, ZuvaCgi::kGet},
      {"PUT", "application/x-www-form-urlencoded", ZuvaCgi::kOther},
      {" POST", "application/x-www-form-urlencoded", ZuvaCgi::kOther},
      {kUnset, kUnset, ZuvaCgi::kOther},
  };
  for (const KindCase& c : cases) {
    // The body is empty; only the environment matters here.
    CgiRequest request({{"REQUEST_METHOD", c.method}, {"CONTENT_TYPE", c.contentType}}, "");
    EXPECT_EQ(request.cgi().requestKind, c.kind) << c.method << " " << c.contentType;
  }
}

TEST(CgiEnvironmentTest, MethodAndContentTypeAreLowerCased) {
  CgiRequest request({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "Text/XML; Charset=UTF-8"}}, "");
  EXPECT_EQ(request.cgi().requestMethod, "post");
  EXPECT_EQ(request.cgi().contentType, "text/xml; charset=utf-8");
}

// ReadEnvironment keeps fewer than kContentTypeCapacity bytes, so 1024 and 5000 bytes both come
// out as 1023; the 'A's come out as 'a' because lowercasing follows the cut.
TEST(CgiEnvironmentTest, ContentTypeIsCutTo1023Bytes) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0}, {1023, 1023}, {1024, 1023}, {5000, 1023}};
  for (const auto& [length, kept] : cases) {
    CgiRequest request({{"CONTENT_TYPE", std::string(length, 'A')}}, "");
    EXPECT_EQ(request.cgi().contentType, std::string(kept, 'a')) << length;
  }
}

// "0x10" gives 0 because base 10 stops at the 'x'. "99999999999" and its negative overflow 32 bits
// and are clamped. "-5" stays negative, and ReadBody later answers kNoMemory for it.
TEST(CgiEnvironmentTest, ContentLengthReadsLikeTheCLibrary) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {kUnset, 0},         {"0", 0},
      {"12abc", 12},       {"  +7", 7},
      {"-5", -5},          {"abc", 0},
      {"0x10", 0},         {"2147483647", INT32_MAX},
      {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
  };
  for (const auto& [text, value] : cases) {
    CgiRequest request({{"CONTENT_LENGTH", text}}, "");
    EXPECT_EQ(request.cgi().contentLength, value) << text;
  }
}

// REQUEST_METHOD is left out because it is lowercased; every other text variable is compared
// verbatim.
TEST(CgiEnvironmentTest, EveryTextVariableLandsInItsField) {
  const std::pair<const char*, std::string ZuvaCgi::*> fields[] = {
      {"SERVER_SOFTWARE", &ZuvaCgi::serverSoftware},
      {"SERVER_NAME", &ZuvaCgi::serverName},
      {"GATEWAY_INTERFACE", &ZuvaCgi::gatewayInterface},
      {"SERVER_PROTOCOL", &ZuvaCgi::serverProtocol},
      {"SERVER_PORT", &ZuvaCgi::serverPort},
      {"PATH_INFO", &ZuvaCgi::pathInfo},
      {"PATH_TRANSLATED", &ZuvaCgi::pathTranslated},
      {"SCRIPT_NAME", &ZuvaCgi::scriptName},
      {"QUERY_STRING", &ZuvaCgi::queryString},
      {"REMOTE_HOST", &ZuvaCgi::remoteHost},
      {"REMOTE_ADDR", &ZuvaCgi::remoteAddr},
      {"AUTH_TYPE", &ZuvaCgi::authType},
      {"REMOTE_USER", &ZuvaCgi::remoteUser},
      {"REMOTE_IDENT", &ZuvaCgi::remoteIdent},
      {"HTTP_COOKIE", &ZuvaCgi::httpCookie},
      {"HTTP_ACCEPT", &ZuvaCgi::httpAccept},
      {"HTTP_USER_AGENT", &ZuvaCgi::httpUserAgent},
      {"HTTP_REFERER", &ZuvaCgi::httpReferer},
  };
  EnvMap vars;
  for (const auto& [name, field] : fields) vars[name] = std::string("Value of ") + name;
  // Read in full, whatever its length (up to the 32767 characters a Windows environment variable holds).
  vars["QUERY_STRING"] = std::string(32000, 'q');
  CgiRequest request(vars, "");
  for (const auto& [name, field] : fields) {
    // Each value names its own variable, so a variable stored in the wrong field fails here.
    EXPECT_EQ(request.cgi().*field, vars[name]) << name;
  }

  CgiRequest unset({}, "");
  for (const auto& [name, field] : fields) EXPECT_EQ(unset.cgi().*field, "") << name;
}

// The second read clears serverName rather than keeping "first", and "GET" is lowercased to "get",
// which gives kGet.
TEST(CgiEnvironmentTest, ReadingAgainReplacesTheTexts) {
  CgiRequest request({{"SERVER_NAME", "first"}}, "");
  testsupport::ScopedEnv changed({{"SERVER_NAME", kUnset}, {"REQUEST_METHOD", "GET"}});
  request.cgi().ReadEnvironment();
  EXPECT_EQ(request.cgi().serverName, "");
  EXPECT_EQ(request.cgi().requestKind, ZuvaCgi::kGet);
}

// ------------------------------------------------------------------------
// Body

struct BodyCase {
  const char* label;
  std::string contentLength;
  std::string stdinBytes;
  ZuvaCgi::BodyResult result;
  std::string body;
  std::string leftOnStdin;
};

// Unset and zero lengths return kNoBody without touching the input. "12abc" reads 12 bytes and
// leaves "CDEF". Twelve asked and ten sent gives kShortRead and keeps the ten. Minus one returns
// kNoMemory before any read, so "data" is left. CR LF and NUL bytes are kept.
TEST(CgiBodyTest, ReadsExactlyTheContentLength) {
  const BodyCase cases[] = {
      {"unset", kUnset, "data", ZuvaCgi::BodyResult::kNoBody, "", "data"},
      {"zero", "0", "data", ZuvaCgi::BodyResult::kNoBody, "", "data"},
      {"exact", "4", "data", ZuvaCgi::BodyResult::kBodyRead, "data", ""},
      {"digits_then_letters", "12abc", "0123456789ABCDEF", ZuvaCgi::BodyResult::kBodyRead, "0123456789AB", "CDEF"},
      {"short", "12", "0123456789", ZuvaCgi::BodyResult::kShortRead, "0123456789", ""},
      {"nothing_sent", "3", "", ZuvaCgi::BodyResult::kShortRead, "", ""},
      {"negative", "-1", "data", ZuvaCgi::BodyResult::kNoMemory, "", "data"},
      {"binary_kept", "6", std::string("a\r\nb\0c", 6), ZuvaCgi::BodyResult::kBodyRead, std::string("a\r\nb\0c", 6), ""},
  };
  for (const BodyCase& c : cases) {
    CgiRequest request({{"CONTENT_LENGTH", c.contentLength}}, c.stdinBytes);
    EXPECT_EQ(request.cgi().ReadBody(), c.result) << c.label;
    EXPECT_EQ(request.cgi().body, c.body) << c.label;
    EXPECT_EQ(request.RemainingInput(), c.leftOnStdin) << c.label;
  }
}

TEST(CgiBodyTest, BodyTextEndsAtTheFirstNul) {
  // Seven of the eight bytes are read, "<A>\0</A", so the body has size 7, and BodyText stops at
  // the NUL and returns "<A>".
  CgiRequest request({{"CONTENT_LENGTH", "7"}}, std::string("<A>\0</A>", 8));
  ASSERT_EQ(request.cgi().ReadBody(), ZuvaCgi::BodyResult::kBodyRead);
  EXPECT_EQ(request.cgi().body.size(), 7u);
  EXPECT_EQ(request.cgi().BodyText(), "<A>");
}

TEST(CgiBodyTest, LargeBodyIsReadWhole) {
  // 3,000,017 bytes spans many of ReadBody's 64 KiB pieces; the 'y' at 1234567 catches a piece
  // stored at the wrong offset.
  std::string bytes(3 * 1000 * 1000 + 17, 'x');
  bytes[1234567] = 'y';
  CgiRequest request({{"CONTENT_LENGTH", std::to_string(bytes.size())}}, bytes);
  ASSERT_EQ(request.cgi().ReadBody(), ZuvaCgi::BodyResult::kBodyRead);
  EXPECT_EQ(request.cgi().body, bytes);
}

// A body up to the limit is read whole; one beyond it is taken off the input
// and dropped, never held, whatever its announced length.
TEST(CgiBodyTest, BodyOverTheLimitIsDrainedNotKept) {
  const std::size_t limit = ZuvaCgi::kBodyLimit;
  struct LimitCase {
    const char* label;
    std::string contentLength;
    std::size_t sent;
    ZuvaCgi::BodyResult result;
  };
  // At the limit the body is read and "after" is left. One byte over, exactly limit + 1 bytes are
  // drained and "after" is still left. With 2147483647 announced and only nine bytes sent,
  // draining stops at end of input, so nothing is left.
  const LimitCase cases[] = {
      {"at_the_limit", std::to_string(limit), limit, ZuvaCgi::BodyResult::kBodyRead},
      {"one_byte_over", std::to_string(limit + 1), limit + 1, ZuvaCgi::BodyResult::kTooLarge},
      {"announced_far_beyond_what_comes", "2147483647", 4, ZuvaCgi::BodyResult::kTooLarge},
  };
  for (const LimitCase& c : cases) {
    CgiRequest request({{"CONTENT_LENGTH", c.contentLength}}, std::string(c.sent, 'x') + "after");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request.cgi().ReadBody(), c.result) << c.label;
    // The time bound shows that a length announced far beyond the input ends at end of file
    // instead of waiting for bytes that never come.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0) << c.label;
    const bool kept = c.result == ZuvaCgi::BodyResult::kBodyRead;
    EXPECT_EQ(request.cgi().body.size(), kept ? c.sent : 0u) << c.label;
    // Room of the limit's size is reserved only for a kept body; the over-limit paths swap in an
    // empty string and reserve nothing.
    EXPECT_EQ(request.cgi().body.capacity() >= limit, kept) << c.label;
    // The third case sends only four bytes, so draining swallows "after" as well.
    EXPECT_EQ(request.RemainingInput(), c.sent > 4 ? "after" : "") << c.label;
  }
}

TEST(CgiBodyTest, ZeroLengthKeepsAnEarlierBody) {
  CgiRequest request({{"CONTENT_LENGTH", "2"}}, "ab");
  ASSERT_EQ(request.cgi().ReadBody(), ZuvaCgi::BodyResult::kBodyRead);
  request.cgi().contentLength = 0;
  // A zero length returns before the body is swapped out, so "ab" survives. A negative length gets
  // past the swap, so the body is emptied before kNoMemory.
  EXPECT_EQ(request.cgi().ReadBody(), ZuvaCgi::BodyResult::kNoBody);
  EXPECT_EQ(request.cgi().body, "ab");
  request.cgi().contentLength = -3;
  EXPECT_EQ(request.cgi().ReadBody(), ZuvaCgi::BodyResult::kNoMemory);
  EXPECT_EQ(request.cgi().body, "");
}

// ------------------------------------------------------------------------
// Output

TEST(CgiOutputTest, HeaderForms) {
  // The type ends at its first NUL: "text/xml\0junk" shows as text/xml, and a type that begins
  // with NUL is empty, which gives the text/html default.
  const std::tuple<bool, std::string, std::string> cases[] = {
      {false, "text/xml", "Content-type: text/xml\r\n\r\n"},
      {false, "", "Content-type: text/html\r\n\r\n"},
      {true, "text/xml", "Content-type: text/xml; charset=utf-8\r\n\r\n"},
      {true, "", "Content-type: text/html; charset=utf-8\r\n\r\n"},
      {false, std::string("text/xml\0junk", 13), "Content-type: text/xml\r\n\r\n"},
      {false, std::string("\0text/xml", 9), "Content-type: text/html\r\n\r\n"},
      {true, std::string("\0", 1), "Content-type: text/html; charset=utf-8\r\n\r\n"},
  };
  for (const auto& [with_charset, type, expected] : cases) {
    CgiRequest request({}, "", with_charset);
    request.cgi().WriteHeader(type);
    // Nothing reaches the output until WriteText sends the pending header.
    request.cgi().WriteText("");
    EXPECT_EQ(request.Output(), expected);
  }
}

TEST(CgiOutputTest, MoreHeaderLinesFollowTheContentType) {
  CgiRequest request({}, "", true);
  // The extra lines go in verbatim between the Content-type line and the blank line, so each one
  // must bring its own CR LF.
  request.cgi().WriteHeader("text/plain", "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n");
  request.cgi().WriteText("a");
  EXPECT_EQ(request.Output(),
            "Content-type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
            "\r\na");
}

TEST(CgiOutputTest, TextLeavesUnchangedUpToTheFirstNul) {
  CgiRequest request({}, "");
  request.cgi().WriteHeader("text/xml");
  request.cgi().WriteText("<?xml?>\n\t<A>\r\n</A>\n");
  // The first WriteText took the pending header, so this one adds only its text, cut at the NUL.
  request.cgi().WriteText(std::string("after\0hidden", 12));
  EXPECT_EQ(request.Output(), "Content-type: text/xml\r\n\r\n<?xml?>\n\t<A>\r\n</A>\nafter");
}

// A reply sent without reading the body (an error found at start) takes the
// body off standard input first, so the web server's write of it never fails;
// a body already read is not read again.
TEST(CgiOutputTest, AnUnreadBodyIsTakenOffTheInputBeforeTheReply) {
  // 200,000 announced bytes are left unread; WriteText drains exactly that many, so "next" is
  // still on the input.
  const std::string big(200 * 1000, 'b');
  CgiRequest unread({{"CONTENT_LENGTH", std::to_string(big.size())}}, big + "next");
  unread.cgi().WriteHeader("text/xml");
  unread.cgi().WriteText("<A/>");
  EXPECT_EQ(unread.Output(), "Content-type: text/xml\r\n\r\n<A/>");
  EXPECT_EQ(unread.RemainingInput(), "next");

  // The body was read, so WriteText drains nothing and "cd" stays.
  CgiRequest read({{"CONTENT_LENGTH", "2"}}, "abcd");
  ASSERT_EQ(read.cgi().ReadBody(), ZuvaCgi::BodyResult::kBodyRead);
  read.cgi().WriteHeader("text/xml");
  read.cgi().WriteText("<A/>");
  EXPECT_EQ(read.RemainingInput(), "cd");

  // Draining stops at end of input after two of the 99 bytes, and the reply is written all the
  // same.
  CgiRequest short_body({{"CONTENT_LENGTH", "99"}}, "ab");
  short_body.cgi().WriteHeader("text/xml");
  short_body.cgi().WriteText("<A/>");
  EXPECT_EQ(short_body.Output(), "Content-type: text/xml\r\n\r\n<A/>");
}

// The default object works on the process's own standard output, in binary
// mode as every program's frame sets it: the bytes go out unchanged.
TEST(CgiOutputTest, DefaultObjectWritesToStandardOutput) {
  testsupport::TempDir dir;
  const int file = ::open(dir.Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  // Flushed first so that output already buffered does not land in the file once descriptor 1 is
  // redirected.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  platform::UseBinaryStandardStreams();
  {
    // The default constructor works on stdin and stdout and makes both unbuffered; the block ends
    // it before descriptor 1 is restored.
    ZuvaCgi cgi;
    cgi.WriteHeader("text/xml");
    cgi.WriteText("a\nb");
  }
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  EXPECT_EQ(testsupport::ReadFileBytes(dir.Path("stdout")), "Content-type: text/xml\r\n\r\na\nb");
}

}  // namespace

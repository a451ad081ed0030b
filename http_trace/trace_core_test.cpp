/*
 * Checks the trace core with GoogleTest against fixed expectations. A FakeHost gives constant
 * status, banner and date texts, so whole entries can be compared byte for byte. EntryTest builds
 * one traced POST whose header lists each test edits before it asks for a block or an entry.
 * Table-driven cases cover decimal parsing, the body limit, redaction lists and shown values,
 * fixup and handler decisions, head capture at every split point, and body captures around the
 * maximum. Each case streams its label into the failure message.
 */
#include "trace_core.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace lumex {
namespace {

// Stands in for the server: fixed texts so that entries can be compared byte for byte.
class FakeHost : public TraceHost {
 public:
  // Only 200 and 404 have real phrases; any other code gives "<code> Something", which keeps host
  // texts apart from a request's own status line.
  std::string StatusLine(int status) const override {
    switch (status) {
      case 200: return "200 OK";
      case 404: return "404 Not Found";
      default: return std::to_string(status) + " Something";
    }
  }
  std::string ServerBanner() const override { return "FakeServer/2.4"; }
  // Echoes the number, so "Date of 77" proves that the date came through the host from
  // request_time 77.
  std::string HttpDate(std::int64_t time) const override {
    return "Date of " + std::to_string(time);
  }
};

// The core's separators spelled out literally, so a change to either one fails here.
const std::string kRequestSeparator = "\nRequest ---------------------------------------------\n";
const std::string kResponseSeparator = "Response --------------------------------------------\n";

TEST(TraceSettingsTest, MaxBodySizeReadsLikeASignedDecimal) {
  struct Case {
    const char* text;
    long expected;
  } cases[] = {
      {"40960", 40960}, {"  123abc", 123}, {"abc", 0},  {"", 0},
      {"-5", -5},       {"+7", 7},         {"\t 12 34", 12},
      {"99999999999999999999999", LONG_MAX}, {"-99999999999999999999999", LONG_MIN},
  };
  // "  123abc" skips the blanks and stops at 'a', giving 123. "\t 12 34" stops at the inner blank.
  // Twenty-three nines exceed long and saturate at LONG_MAX or LONG_MIN.
  for (const Case& c : cases) EXPECT_EQ(c.expected, ParseMaxBodySize(c.text)) << c.text;
  EXPECT_EQ(0, ParseMaxBodySize(nullptr));
  EXPECT_EQ(kDefaultMaxBodySize, TraceSettings().max_body_size);
}

TEST(TraceSettingsTest, RequestBodyLimitIsContentLengthCappedAt8191) {
  // No Content-Length means no body bytes are copied.
  EXPECT_EQ(0u, RequestBodyLimit(nullptr));  // no Content-Length: empty body
  EXPECT_EQ(0u, RequestBodyLimit("-3"));
  EXPECT_EQ(0u, RequestBodyLimit("none"));
  EXPECT_EQ(10u, RequestBodyLimit("10"));
  EXPECT_EQ(8191u, RequestBodyLimit("8191"));
  // 8192 is one above the capacity, so the cap wins.
  EXPECT_EQ(8191u, RequestBodyLimit("8192"));
  // A saturated Content-Length still yields only the cap.
  EXPECT_EQ(8191u, RequestBodyLimit("999999999999999999999999"));
}

TEST(RedactionTest, DirectiveReplacesTheDefaultListAndNoneEmptiesIt) {
  using Names = std::vector<std::string>;
  EXPECT_EQ((Names{"Authorization", "Proxy-Authorization"}), TraceSettings().redacted_headers);
  struct Case {
    const char* what;
    std::vector<const char*> arguments;  // one per directive argument
    Names expected;
  } cases[] = {
      {"names replace the default", {"Cookie"}, {"Cookie"}},
      {"several arguments and lines add up", {"Cookie", "Authorization"}, {"Cookie", "Authorization"}},
      {"blanks and commas separate names", {" Cookie, X-Token\tAuthorization "},
       {"Cookie", "X-Token", "Authorization"}},
      {"none", {"none"}, {}},
      {"None in any case", {"NONE"}, {}},
      {"names after none", {"none", "Cookie"}, {"Cookie"}},
  };
  for (const Case& c : cases) {
    TraceSettings settings;
    // Each argument is one call on the same settings; only the first call clears the default pair.
    for (const char* argument : c.arguments) AddRedactedHeaders(settings, argument);
    EXPECT_EQ(c.expected, settings.redacted_headers) << c.what;
  }
}

TEST(RedactionTest, ListedValuesAreHiddenAndAuthorizationKeepsItsScheme) {
  // The lowercase "authorization" proves that list names match regardless of case.
  const std::vector<std::string> listed = {"authorization", "Proxy-Authorization", "Cookie"};
  struct Case {
    const char* name;
    const char* value;
    const char* shown;
  } cases[] = {
      {"Authorization", "Basic dXNlcjpzZWNyZXQ=", "Basic [redacted]"},
      {"AUTHORIZATION", "Bearer a b c", "Bearer [redacted]"},
      {"Proxy-Authorization", "Digest username=\"x\", response=\"y\"", "Digest [redacted]"},
      {"Authorization", "dXNlcjpzZWNyZXQ=", "[redacted]"},  // no scheme: all of it may be secret
      {"Authorization", "", "[redacted]"},
      {"Cookie", "session=42; lang=en", "[redacted]"},  // only the two credential headers keep a scheme
      {"Host", "lumex", "lumex"},
  };
  // In "Bearer a b c" the first blank follows "Bearer", so only "a b c" is hidden; the value
  // without a scheme has no blank at all and is hidden whole.
  for (const Case& c : cases) EXPECT_EQ(c.shown, ShownValue(listed, c.name, c.value)) << c.name << c.value;
  // With an empty list, even credentials are shown whole.
  EXPECT_EQ("Basic abc", ShownValue({}, "Authorization", "Basic abc"));
}

TEST(ResponseHeadTest, HeadIsCollectedAcrossPiecesAndReadLineByLine) {
  // An unusual code and phrase, a repeated Set-Cookie and an empty value, ending in CRLF CRLF.
  const std::string head =
      "HTTP/1.1 299 Odd Phrase\r\nDate: D\r\nServer: S\r\nSet-Cookie: a=1\r\n"
      "Set-Cookie: b=2\r\nX-Empty:\r\nContent-Type: text/xml\r\n\r\n";
  // Every split point, so the end of the head also straddles two pieces.
  for (std::size_t split = 0; split <= head.size(); ++split) {
    ResponseHeadCapture capture;
    // Split 0 adds nothing; the empty text still passes the "HTTP/" prefix check, so collection
    // goes on.
    capture.Add(head.data(), split);
    // The capture is done only when the empty line has fully arrived, which in the first piece
    // happens only when it holds the whole head.
    EXPECT_EQ(split == head.size(), capture.Done()) << split;
    // Body bytes follow the head in the same piece and must not leak into any header.
    std::string rest = head.substr(split) + "body bytes";
    capture.Add(rest.data(), rest.size());
    ASSERT_TRUE(capture.Done());
    ASSERT_NE(nullptr, capture.Head()) << split;
    EXPECT_EQ("299 Odd Phrase", capture.Head()->status);
    // Both Set-Cookie lines stay, in order, and "X-Empty:" gives an empty value.
    const Headers expected = {{"Date", "D"},         {"Server", "S"},   {"Set-Cookie", "a=1"},
                              {"Set-Cookie", "b=2"}, {"X-Empty", ""}, {"Content-Type", "text/xml"}};
    ASSERT_EQ(expected.size(), capture.Head()->headers.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(expected[i].name, capture.Head()->headers[i].name);
      EXPECT_EQ(expected[i].value, capture.Head()->headers[i].value);
    }
  }
}

TEST(ResponseHeadTest, WhatIsNoHeadIsNotTaken) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"body bytes (no head was sent)", "<Order/>"},
      {"status line without a phrase", "HTTP/1.1\r\n\r\n"},
      {"header line without a colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n"},
      {"head longer than the capacity",
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(kResponseHeadCapacity, 'v') + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    ResponseHeadCapture capture;
    // Each case arrives in one piece. The first three fail either the prefix check or
    // ParseResponseHead. The long head fills the buffer before its end arrives, so GiveUp ends it.
    capture.Add(c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(capture.Done()) << c.what;
    EXPECT_EQ(nullptr, capture.Head()) << c.what;
  }
  ResponseHeadCapture given_up;
  // 17 is the length of "HTTP/1.1 200 OK\r\n", so no empty line has come yet.
  given_up.Add("HTTP/1.1 200 OK\r\n", 17);
  given_up.GiveUp();
  // After GiveUp the closing CRLF is ignored, although it would complete the head.
  given_up.Add("\r\n", 2);
  EXPECT_EQ(nullptr, given_up.Head());
}

TEST(FixupDecisionTest, TypeIsHandlerThenContentTypeThenUnknown) {
  // The handler wins even when a content type is set.
  EXPECT_EQ("HANDLER", FixupType("cgi-script", "text/xml"));
  EXPECT_EQ("text/xml", FixupType(nullptr, "text/xml"));
  EXPECT_EQ("_unknown", FixupType(nullptr, nullptr));
}

TEST(FixupDecisionTest, SelectsRequestsByTypeWordsAndState) {
  TraceSettings xml;
  xml.mime_types = "text/xml";
  TraceSettings xml_and_handler = xml;
  xml_and_handler.mime_types = "text/xml,HANDLER";
  TraceSettings unknown = xml;
  unknown.mime_types = "_unknown";
  TraceSettings with_words = xml_and_handler;
  with_words.no_log_words_set = true;
  // Leading, repeated and trailing blanks around two words.
  with_words.no_log_words = "  alive   test ";
  TraceSettings empty_words = xml_and_handler;
  // The word list is given but empty, so it matches nothing and tracing goes on.
  empty_words.no_log_words_set = true;
  TraceSettings nothing;

  FixupRequest cgi;
  cgi.handler = "cgi-script";
  cgi.content_type = "text/xml";
  cgi.request_line = "POST /cgi-bin/Vesk HTTP/1.1";
  cgi.log_open = true;
  FixupRequest file = cgi;
  file.handler = nullptr;
  file.request_line = "GET /order.xml HTTP/1.1";
  FixupRequest untyped = file;
  untyped.content_type = nullptr;

  // Copies a base request and applies one change, so each case differs from its base in a single
  // field.
  auto with = [](FixupRequest request, auto change) {
    change(request);
    return request;
  };
  struct Case {
    const char* what;
    const TraceSettings& settings;
    FixupRequest request;
    bool traced;
  } cases[] = {
      {"CGI needs HANDLER in the list", xml, cgi, false},
      {"CGI with HANDLER", xml_and_handler, cgi, true},
      {"file by its content type", xml, file, true},
      {"no content type is _unknown", unknown, untyped, true},
      {"other content type", xml, with(file, [](FixupRequest& r) { r.content_type = "text/html"; }), false},
      {"empty list traces nothing", nothing, file, false},
      {"directory", xml, with(file, [](FixupRequest& r) { r.maps_to_directory = true; }), false},
      {"sub-request of a trace", xml_and_handler,
       with(cgi, [](FixupRequest& r) { r.subrequest_of_trace = true; }), false},
      {"no log", xml_and_handler, with(cgi, [](FixupRequest& r) { r.log_open = false; }), false},
      {"first no-log word", with_words,
       with(cgi, [](FixupRequest& r) { r.request_line = "POST /cgi-bin/alive HTTP/1.1"; }), false},
      {"second no-log word anywhere in the line", with_words,
       with(cgi, [](FixupRequest& r) { r.request_line = "POST /cgi-bin/Vesk?latest HTTP/1.1"; }), false},
      {"no word matches", with_words, cgi, true},
      {"set but no words", empty_words, cgi, true},
  };
  // cgi gives "HANDLER", which "text/xml" does not contain; untyped gives "_unknown".
  for (const Case& c : cases) EXPECT_EQ(c.traced, ShouldTrace(c.settings, c.request)) << c.what;
}

TEST(HandlerDecisionTest, ResponseTypeIsCutAtSemicolonAndComparedExactly) {
  EXPECT_EQ("text/xml", ResponseContentType("text/xml; charset=ISO-8859-1"));
  EXPECT_EQ("text/xml", ResponseContentType("text/xml"));
  EXPECT_EQ("_unknown", ResponseContentType(nullptr));
  TraceSettings settings;
  // A blank-separated list works too, since only containment is tested.
  settings.mime_types = "text/xml HANDLER";
  EXPECT_TRUE(SelectsType(settings, ResponseContentType("text/xml;charset=utf-8")));
  EXPECT_FALSE(SelectsType(settings, "TEXT/XML"));
  EXPECT_FALSE(SelectsType(settings, "text/html"));
}

TEST(RequestBodyCopyTest, KeepsOnlyTheFirstBytesUpToItsLimit) {
  // With limit 5, "abc" leaves room for 2, so "de" of "defgh" is taken and "ij" finds no room.
  RequestBodyCopy copy(5);
  copy.Add("abc", 3);
  EXPECT_FALSE(copy.Full());
  copy.Add("defgh", 5);
  copy.Add("ij", 2);
  EXPECT_TRUE(copy.Full());
  EXPECT_EQ("abcde", copy.Bytes());
}

std::string Pattern(std::size_t length) {
  std::string text(length, ' ');
  // Letters cycle a to z, so a piece kept at the wrong offset would differ from the original.
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(ResponseBodyCaptureTest, BodyUpToMaximumIsLoggedWhole) {
  std::string body = Pattern(40960);
  ResponseBodyCapture capture(40960);
  // Five pieces of 8192 bytes reach exactly the maximum, which is still logged whole.
  for (std::size_t offset = 0; offset < body.size(); offset += 8192) {
    capture.Add(body.data() + offset, 8192);
  }
  EXPECT_EQ(40960, capture.Length());
  EXPECT_EQ(body, capture.LoggedText());
}

TEST(ResponseBodyCaptureTest, LongerBodyIsReplacedByTheSizeMessage) {
  const std::string message =
      "\n            [Trace Error]\n"
      "            Document size (40961 bytes) is bigger than max value (40960 bytes).\n"
      "            For security reasons, TROSK Trace function doesn't log such\n"
      "            big documents.";
  std::string body = Pattern(40961);
  ResponseBodyCapture one_block(40960);
  // One piece of 40961 bytes already exceeds the maximum, so nothing is kept.
  one_block.Add(body.data(), body.size());
  EXPECT_EQ(message, one_block.LoggedText());

  // The block that crosses the maximum, and blocks after it, are only counted.
  ResponseBodyCapture many_blocks(40960);
  many_blocks.Add(body.data(), 40960);
  EXPECT_TRUE(many_blocks.WantsBytes());
  // This byte makes the sum 40961, one over the maximum.
  many_blocks.Add(body.data(), 1);
  EXPECT_FALSE(many_blocks.WantsBytes());
  many_blocks.Add(nullptr, 1000);
  // 40960 + 1 + 1000 = 41961, counted even though the bytes were dropped.
  EXPECT_EQ(41961, many_blocks.Length());
  EXPECT_EQ(SizeMessage(41961, 40960), many_blocks.LoggedText());
}

TEST(ResponseBodyCaptureTest, EmptyBodyAndOddMaximums) {
  EXPECT_EQ("", ResponseBodyCapture(40960).LoggedText());
  // A length of 0 is not above a maximum of 0, so the empty body is logged.
  EXPECT_EQ("", ResponseBodyCapture(0).LoggedText());
  // A negative maximum is smaller than every length, even 0.
  EXPECT_EQ(SizeMessage(0, -1), ResponseBodyCapture(-1).LoggedText());
  // With a maximum of LONG_MAX the sum never passes it, so the byte is kept.
  ResponseBodyCapture huge(LONG_MAX);
  huge.Add("x", 1);
  EXPECT_EQ("x", huge.LoggedText());
}

// A traced POST: the whole entry byte for byte.
class EntryTest : public ::testing::Test {
 protected:
  EntryTest() {
    // The same list serves as captured and incoming headers, so every header passes the incoming
    // check. The body is 8 bytes; the layout never reads Content-Length.
    request_headers = {{"Host", "127.0.0.1:8080"}, {"Content-Type", "text/xml"},
                       {"Content-Length", "7"}};
    response_headers = {{"Content-Type", "text/xml"}, {"X-Extra", "1"}};
    request.request_line = "POST /cgi-bin/Vesk HTTP/1.1";
    request.is_post = true;
    request.captured_request_headers = &request_headers;
    request.incoming_headers = &request_headers;
    request.request_body = "<A>b</A>";
    request.request_time = 77;
    request.response_headers = &response_headers;
  }
  FakeHost host;
  Headers request_headers;
  Headers response_headers;
  TraceRequest request;
};

TEST_F(EntryTest, TraceEntryOfAPost) {
  ResponseBodyCapture body(40960);
  body.Add("<R/>", 4);
  // Request block, LF, body, two LFs, then the response block with the host's Server and Date
  // before the table headers, then the body and three LFs.
  EXPECT_EQ(kRequestSeparator +
                "POST /cgi-bin/Vesk HTTP/1.1\n"
                "Host: 127.0.0.1:8080\n"
                "Content-Type: text/xml\n"
                "Content-Length: 7\n"
                "\n"
                "<A>b</A>"
                "\n\n" +
                kResponseSeparator +
                "HTTP/1.1 200 OK\n"
                "Server: FakeServer/2.4\n"
                "Date: Date of 77\n"
                "Content-Type: text/xml\n"
                "X-Extra: 1\n"
                "\n"
                "<R/>"
                "\n\n\n",
            TraceEntry(host, request, body));
}

TEST_F(EntryTest, TraceEntryOfAGetHasNoBodyAndEmptyResponseBody) {
  request.request_line = "GET /a.xml HTTP/1.1";
  request.is_post = false;
  request_headers = {{"Host", "h"}};
  // The table already has Date, so the host adds none and the table's own line prints.
  response_headers = {{"Date", "Mon, 01 Jan 2024 00:00:00 GMT"}};
  // Four LFs follow "Host: h": the header's own, the one after the block, and two before the
  // response separator, with no body between.
  EXPECT_EQ(kRequestSeparator + "GET /a.xml HTTP/1.1\nHost: h\n\n\n\n" + kResponseSeparator +
                "HTTP/1.1 200 OK\nServer: FakeServer/2.4\n"
                "Date: Mon, 01 Jan 2024 00:00:00 GMT\n\n"
                "\n\n\n",
            TraceEntry(host, request, ResponseBodyCapture(40960)));
}

TEST_F(EntryTest, ResponseBlockShowsTheHeadTheClientReceived) {
  ResponseHead head;
  head.status = "404 Not Found";
  head.headers = {{"Date", "Sun, 13 Dec 2026 00:00:47 GMT"}, {"Server", "Sent/1"},
                  {"X-Request", "7"},  {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"},
                  {"Connection", "close"}, {"Content-Type", "text/xml"}};
  request.sent_head = &head;
  // The request's status and status line differ from the head's, which wins.
  request.status = 200;  // the head's status wins over the request's
  request.status_line = "200 OK";
  const std::string block = kResponseSeparator +
                            "HTTP/1.1 404 Not Found\n"
                            "Server: Sent/1\n"
                            "Date: Sun, 13 Dec 2026 00:00:47 GMT\n"
                            "X-Request: 7\nSet-Cookie: a=1\nSet-Cookie: b=2\n"
                            "Connection: close\nContent-Type: text/xml\n\n";
  EXPECT_EQ(block, ResponseBlock(host, request));

  // A head without Server or Date still gives one line of each, from the server's own texts.
  head.headers = {{"Content-Type", "text/xml"}, {"Set-Cookie", "k=v"}};
  // Set-Cookie is listed but is not a credential name, so its value is hidden whole.
  std::vector<std::string> redacted = {"Set-Cookie"};
  request.redacted_headers = &redacted;
  EXPECT_EQ(kResponseSeparator +
                "HTTP/1.1 404 Not Found\nServer: FakeServer/2.4\nDate: Date of 77\n"
                "Content-Type: text/xml\nSet-Cookie: [redacted]\n\n",
            ResponseBlock(host, request));
}

TEST_F(EntryTest, ErrorEntryOfA404) {
  request.status = 404;
  request.request_line = "GET /missing HTTP/1.1";
  request.is_post = false;
  request.request_body.clear();
  request_headers = {{"Host", "h"}};
  response_headers = {{"Content-Type", "text/html; charset=iso-8859-1"}};
  EXPECT_EQ(kRequestSeparator + "GET /missing HTTP/1.1\nHost: h\n\n\n\n" + kResponseSeparator +
                "HTTP/1.1 404 Not Found\nServer: FakeServer/2.4\nDate: Date of 77\n"
                "Content-Type: text/html; charset=iso-8859-1\n\n"
                "\n            [Trace Error]\n            HTTP Status: 404 Not Found\n\n\n",
            ErrorEntry(host, request));
}

TEST_F(EntryTest, StatusLineOfTheRequestWinsAndTableTextIsUsedForTheErrorTail) {
  request.status = 404;
  // The request's own phrase goes into the block, while the error tail keeps the host's text.
  request.status_line = "404 Gone Fishing";
  std::string entry = ErrorEntry(host, request);
  EXPECT_NE(std::string::npos, entry.find("HTTP/1.1 404 Gone Fishing\n"));
  EXPECT_NE(std::string::npos, entry.find("HTTP Status: 404 Not Found\n\n\n"));
}

TEST_F(EntryTest, ProxyRequestShowsTheOriginServer) {
  // A lowercase "server" is still found, because names match in any case.
  response_headers = {{"server", "Origin/1.0"}};
  request.proxy = true;
  EXPECT_NE(std::string::npos, ResponseBlock(host, request).find("\nServer: Origin/1.0\nDate:"));
  request.proxy = false;
  EXPECT_NE(std::string::npos, ResponseBlock(host, request).find("\nServer: FakeServer/2.4\nDate:"));
}

TEST_F(EntryTest, RepeatedHeaderNamesAreVisitedOncePerEntry) {
  // Each entry visits all entries of its name: n lines of one name show n times each.
  request_headers = {{"Accept", "a"}, {"Host", "h"}, {"accept", "b"}};
  // "ACCEPT" matches both Accept entries. Each of the two visits a and b, and Host visits itself,
  // giving a, b, h, a, b.
  Headers incoming = {{"Host", "h"}, {"ACCEPT", "x"}};
  request.incoming_headers = &incoming;
  EXPECT_EQ(kRequestSeparator + "POST /cgi-bin/Vesk HTTP/1.1\n"
                "Accept: a\naccept: b\nHost: h\nAccept: a\naccept: b\n",
            RequestBlock(request));
}

TEST_F(EntryTest, HeadersTheRequestNoLongerHasAreLeftOut) {
  // Content-Type and Content-Length are not among the incoming headers, so they drop out.
  Headers incoming = {{"Host", "127.0.0.1:8080"}};
  request.incoming_headers = &incoming;
  EXPECT_EQ(kRequestSeparator + "POST /cgi-bin/Vesk HTTP/1.1\nHost: 127.0.0.1:8080\n",
            RequestBlock(request));
}

TEST_F(EntryTest, LongHeaderLinesAreCutAt8191Characters) {
  std::string value(9000, 'v');
  request_headers = {{"X-Long", value}};
  response_headers = {{"X-Long", value}};
  // "X-Long: " takes 8 characters, so the cut keeps 8183 v's and no LF.
  std::string cut = ("X-Long: " + value).substr(0, 8191);
  EXPECT_EQ(kRequestSeparator + "POST /cgi-bin/Vesk HTTP/1.1\n" + cut, RequestBlock(request));
  // The block's closing LF follows the cut line directly.
  EXPECT_EQ(kResponseSeparator + "HTTP/1.1 200 OK\nServer: FakeServer/2.4\nDate: Date of 77\n" + cut +
                "\n",
            ResponseBlock(host, request));
}

TEST_F(EntryTest, AbsentTablesGiveNoBlocks) {
  request.captured_request_headers = nullptr;
  request.response_headers = nullptr;
  // Without header lists neither block appears, leaving LF, body, two LFs, response body and three
  // LFs.
  EXPECT_EQ("\n<A>b</A>\n\n<R/>\n\n\n", [&] {
    ResponseBodyCapture body(10);
    body.Add("<R/>", 4);
    return TraceEntry(host, request, body);
  }());
}

TEST_F(EntryTest, BodiesEndAtTheirFirstNul) {
  // The explicit length keeps the NUL inside the string.
  request.request_body = std::string("ab\0cd", 5);
  ResponseBodyCapture body(100);
  // The capture keeps all 4 bytes; the NUL cut happens only when the entry is built.
  body.Add("xy\0z", 4);
  std::string entry = TraceEntry(host, request, body);
  EXPECT_NE(std::string::npos, entry.find("\n\nab\n\n" + kResponseSeparator));
  const std::string tail = "X-Extra: 1\n\nxy\n\n\n";
  EXPECT_EQ(tail, entry.substr(entry.size() - tail.size()));
}

}  // namespace
}  // namespace lumex

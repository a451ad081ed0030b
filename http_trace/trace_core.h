// Lumex core: the part of the trace module that does not depend on the web server.
//
// It holds the settings of one server, the decisions of the fixup and the handler, the copies a
// traced request takes of its bodies, and the byte layout of the two kinds of log entries. The
// server adapter (Lumex.cpp) turns the server's request into these plain values, asks the core
// what to do, and writes each entry the core assembles with one write.
//
// Texts are byte strings. Entries use LF line ends, the line end of the server platform.
#ifndef LUMEX_TRACE_CORE_H
#define LUMEX_TRACE_CORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumex {

// Largest response body copied into the log when TraceMaxBuffSize is not given.
constexpr long kDefaultMaxBodySize = 40960;
// Most bytes of a request body that a trace holds.
constexpr std::size_t kRequestBodyCapacity = 8191;
// Most characters of one header or status line in an entry (formatted into 8192 bytes with NUL).
constexpr std::size_t kLineCapacity = 8191;
// Most bytes of a response head (status line and header lines) that a trace holds.
constexpr std::size_t kResponseHeadCapacity = 256 * 1024;
// What stands in an entry in place of a redacted header value.
constexpr const char* kRedacted = "[redacted]";

// Note set on a traced request while its sub-request runs, so the sub-request is not traced again.
constexpr const char* kTraceSubrequestNote = "TRACE_OUTPUT_SUBR";
// Handler name that the fixup assigns to a request it selects.
constexpr const char* kTraceHandlerName = "trace";

// The settings of one server (main server or virtual host). Directive arguments are kept as
// given; a virtual host never inherits them.
struct TraceSettings {
  std::string log_name;                // TraceLog; empty: no log
  std::string mime_types;              // TraceMimeTypes; empty: nothing traced
  long max_body_size = kDefaultMaxBodySize;  // TraceMaxBuffSize
  bool no_log_words_set = false;       // TraceNoLogURI given
  std::string no_log_words;            // TraceNoLogURI: blank-separated words
  // TraceRedactHeaders: header names whose values entries do not show. Credentials stay out of
  // the log unless the directive says otherwise.
  std::vector<std::string> redacted_headers = {"Authorization", "Proxy-Authorization"};
  bool redacted_headers_set = false;   // TraceRedactHeaders given
};

// Takes one TraceRedactHeaders argument: header names separated by blanks or commas. The first
// argument of a server replaces the default list; "none" empties the list.
void AddRedactedHeaders(TraceSettings& settings, std::string_view argument);

// The value an entry shows for a header: "[redacted]" for a name in the list, except that an
// Authorization or Proxy-Authorization value keeps its scheme ("Basic [redacted]"); other
// values as they are.
std::string ShownValue(const std::vector<std::string>& redacted, std::string_view name,
                       std::string_view value);

// TraceMaxBuffSize argument as a signed decimal: leading blanks skipped, digits up to the first
// other character, 0 when there are none. Values beyond the range of long saturate.
long ParseMaxBodySize(const char* text);

// Content-Length as an integer in the same way; 0 when absent, negative or not a number.
long long ParseContentLength(const char* text);

// How many bytes of a request body a trace copies: at most Content-Length and at most 8191.
std::size_t RequestBodyLimit(const char* content_length);

// What the fixup knows about a request. Texts may be null when the request has none.
struct FixupRequest {
  bool subrequest_of_trace = false;    // a sub-request whose parent carries the trace note
  bool maps_to_directory = false;      // the mapped file name is a directory
  const char* handler = nullptr;       // handler already assigned
  const char* content_type = nullptr;
  std::string_view request_line;
  bool log_open = false;
};

// The type the fixup compares with TraceMimeTypes: "HANDLER" when a handler is assigned,
// otherwise the content type, otherwise "_unknown".
std::string FixupType(const char* handler, const char* content_type);

// True when the request line contains one of the blank-separated words.
bool ContainsNoLogWord(std::string_view words, std::string_view request_line);

// True when the fixup assigns the "trace" handler to the request.
bool ShouldTrace(const TraceSettings& settings, const FixupRequest& request);

// The response's type for the handler's test: the content type cut at the first ";", or
// "_unknown" when there is none.
std::string ResponseContentType(const char* content_type);

// Whether TraceMimeTypes contains the type (plain, case-sensitive containment).
bool SelectsType(const TraceSettings& settings, std::string_view type);

// A copy of the first bytes of a request body, as the handler reads it.
class RequestBodyCopy {
 public:
  explicit RequestBodyCopy(std::size_t limit) : limit_(limit) {}
  void Add(const char* data, std::size_t length);
  bool Full() const { return bytes_.size() >= limit_; }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::size_t limit_;
  std::string bytes_;
};

// The copy of a response body: bytes up to the maximum, and the length of the whole body.
// A body longer than the maximum is never logged, so no byte beyond the maximum is kept.
class ResponseBodyCapture {
 public:
  explicit ResponseBodyCapture(long maximum) : maximum_(maximum) {}
  void Add(const char* data, std::size_t length);
  // True while the body may still be logged whole; afterwards only lengths count, and Add may
  // be called with null data.
  bool WantsBytes() const;
  std::int64_t Length() const { return length_; }
  // The text for the log: the body, or the size message when it is longer than the maximum.
  std::string LoggedText() const;

 private:
  long maximum_;
  std::int64_t length_ = 0;
  bool complete_ = true;  // every byte so far is in bytes_
  std::string bytes_;
};

// The message that stands in the log in place of a body longer than the maximum.
std::string SizeMessage(std::int64_t length, long maximum);

// Texts that only the server in use can supply.
class TraceHost {
 public:
  virtual ~TraceHost() = default;
  // Status line without the protocol, e.g. "404 Not Found".
  virtual std::string StatusLine(int status) const = 0;
  // What the server sends in its Server header.
  virtual std::string ServerBanner() const = 0;
  // The time (microseconds since 1970) as an HTTP date in GMT.
  virtual std::string HttpDate(std::int64_t time) const = 0;
};

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// A response head as the server sent it to the client.
struct ResponseHead {
  std::string status;  // the status line without the protocol, e.g. "200 OK"
  Headers headers;     // every header line in the order sent, Date and Server included
};

// Reads the bytes of an HTTP/1.x response head, from the status line to the empty line that
// ends it. False when the bytes are not such a head.
bool ParseResponseHead(std::string_view bytes, ResponseHead* head);

// Collects the bytes the server sends until the response head is complete. Bytes that do not
// begin like a head, or a head longer than kResponseHeadCapacity, end the collection unparsed.
class ResponseHeadCapture {
 public:
  void Add(const char* data, std::size_t length);
  // Nothing more is wanted: the head is complete, or there is none to take.
  bool Done() const { return state_ != State::kCollecting; }
  void GiveUp();
  // The parsed head; null unless a complete head was seen.
  const ResponseHead* Head() const { return state_ == State::kParsed ? &head_ : nullptr; }

 private:
  enum class State { kCollecting, kParsed, kNone };
  State state_ = State::kCollecting;
  std::string bytes_;
  ResponseHead head_;
};

// Everything an entry shows of one request. A null header list is a table the request lacks.
struct TraceRequest {
  std::string request_line;            // prepared for the log
  bool is_post = false;
  const Headers* captured_request_headers = nullptr;
  const Headers* incoming_headers = nullptr;  // the request's own incoming headers
  std::string request_body;            // as captured
  int status = 200;
  const char* status_line = nullptr;   // the request's own status line, when it has one
  bool proxy = false;
  std::int64_t request_time = 0;
  const Headers* response_headers = nullptr;  // the response's tables, when no head was seen
  const ResponseHead* sent_head = nullptr;     // the head the client received, when seen
  const std::vector<std::string>* redacted_headers = nullptr;  // names whose values are hidden
};

// The request block: separator, request line, headers.
std::string RequestBlock(const TraceRequest& request);
// The response block: separator, status line, Server, Date, headers, empty line. From the
// head the client received when there is one, otherwise from the response's tables.
std::string ResponseBlock(const TraceHost& host, const TraceRequest& request);
// A whole trace entry of a request the handler served.
std::string TraceEntry(const TraceHost& host, const TraceRequest& request,
                       const ResponseBodyCapture& body);
// A whole error entry of a request that ended with a status of 400 or more.
std::string ErrorEntry(const TraceHost& host, const TraceRequest& request);

}  // namespace lumex

#endif  // LUMEX_TRACE_CORE_H

// Lumex core: settings, decisions, captures and entry layouts (see trace_core.h).
#include "trace_core.h"

#include <climits>
#include <cstdio>

namespace lumex {
namespace {

// Starts with an LF so the request block sits below whatever the log already holds; the response
// separator has none because EntryHead writes the empty lines before it.
constexpr const char* kRequestSeparator =
    "\nRequest ---------------------------------------------\n";
constexpr const char* kResponseSeparator =
    "Response --------------------------------------------\n";
constexpr const char* kTraceErrorIndent = "            ";

// The six blank characters that isspace knows in the C locale, so leading blanks are skipped as
// atol skips them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a signed decimal the way the C library's atol does, but saturating instead of overflowing.
long long ParseSignedDecimal(const char* text, long long lowest, long long highest) {
  // A null text reads as 0, the same as a text with no digits.
  if (text == nullptr) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = *text == '-';
  // Only one sign is taken, so "+-5" stops at '-' and reads 0.
  if (*text == '-' || *text == '+') ++text;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    int digit = *text - '0';
    // A negative number is built downward from 0, so the lowest value can be reached without first
    // passing the highest. With lowest LLONG_MIN and value -922337203685477580, digit 8 gives the
    // limit (LLONG_MIN+8)/10 = -922337203685477580, which is not larger, so the value becomes
    // LLONG_MIN. Digit 9 gives the limit -922337203685477579, and the value is below it, so the
    // function returns lowest.
    if (negative) {
      if (value < (lowest + digit) / 10) return lowest;
      value = value * 10 - digit;
    } else {
      // This mirrors the negative side. With highest LLONG_MAX and value 922337203685477580, digit
      // 7 still fits and digit 8 returns highest.
      if (value > (highest - digit) / 10) return highest;
      value = value * 10 + digit;
    }
  }
  return value;
}

// Only ASCII A to Z are lowered; every other byte, non-ASCII included, compares as it is.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Header names compare without regard to letter case, as the server's tables do.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Linear search for the first entry of the name in list order; later repeats are never returned,
// and the result is null when the name is absent.
const Header* FindHeader(const Headers& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (SameName(header.name, name)) return &header;
  }
  return nullptr;
}

// A line formatted into a buffer of 8192 bytes keeps at most 8191 characters.
void AppendBoundedLine(std::string& out, std::string line) {
  // The cut counts the line's own LF, so a line longer than 8191 characters loses its LF and the
  // next piece follows it directly.
  if (line.size() > kLineCapacity) line.resize(kLineCapacity);
  out += line;
}

// Header names in the redaction list that keep the scheme of their value.
bool KeepsScheme(std::string_view name) {
  // Only these two names keep a scheme; other listed names such as Cookie are hidden whole.
  return SameName(name, "Authorization") || SameName(name, "Proxy-Authorization");
}

void AppendHeaderLine(std::string& out, const Header& header,
                      const std::vector<std::string>* redacted) {
  // A null list shows every value as it is.
  std::string value = redacted != nullptr ? ShownValue(*redacted, header.name, header.value)
                                          : header.value;
  AppendBoundedLine(out, header.name + ": " + value + "\n");
}

bool StartsLikeResponseHead(std::string_view bytes) {
  constexpr std::string_view kProtocol = "HTTP/";
  // Compares only as many bytes as both texts have. A text of fewer than five bytes passes while
  // it is a prefix of "HTTP/", so a piece ending after "HT" keeps collecting and an empty text
  // passes, while "<Order/>" fails at once.
  return kProtocol.substr(0, bytes.size()) == bytes.substr(0, kProtocol.size());
}

bool IsHeaderBlank(char c) { return c == ' ' || c == '\t'; }

// Pieces of an entry are texts: a NUL ends them, as it ends the captured bodies.
void AppendText(std::string& out, std::string_view text) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  out += text.substr(0, text.find('\0'));
}

}  // namespace

long ParseMaxBodySize(const char* text) {
  // Saturates to long's own range, so an oversized value gives LONG_MAX or LONG_MIN and does not
  // wrap.
  return static_cast<long>(ParseSignedDecimal(text, LONG_MIN, LONG_MAX));
}

long long ParseContentLength(const char* text) {
  long long value = ParseSignedDecimal(text, LLONG_MIN, LLONG_MAX);
  // Negative values, a saturated LLONG_MIN among them, become 0, so "-3" allows an empty body.
  return value < 0 ? 0 : value;
}

std::size_t RequestBodyLimit(const char* content_length) {
  long long length = ParseContentLength(content_length);
  // "10" gives 10, "8192" gives 8191, and null gives 0.
  return length < static_cast<long long>(kRequestBodyCapacity) ? static_cast<std::size_t>(length)
                                                                : kRequestBodyCapacity;
}

std::string FixupType(const char* handler, const char* content_type) {
  // A handler assigned before the fixup wins over any content type, so a CGI request is traced
  // only if "HANDLER" is in TraceMimeTypes.
  if (handler != nullptr) return "HANDLER";
  if (content_type != nullptr) return content_type;
  return "_unknown";
}

bool ContainsNoLogWord(std::string_view words, std::string_view request_line) {
  std::size_t start = 0;
  while (start < words.size()) {
    // Blanks are skipped one at a time, so "  alive   test " yields "alive" and "test", and a list
    // of blanks only matches nothing.
    if (words[start] == ' ') {
      ++start;
      continue;
    }
    std::size_t end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    // A case-sensitive substring test anywhere in the request line, query included: "test" matches
    // "/Vesk?latest".
    if (request_line.find(words.substr(start, end - start)) != std::string_view::npos) return true;
    start = end;
  }
  return false;
}

bool ShouldTrace(const TraceSettings& settings, const FixupRequest& request) {
  // Each check that fails stops tracing, and an open log is required last, so a request that
  // matches everything else is still not traced without one.
  if (request.subrequest_of_trace || request.maps_to_directory) return false;
  // An empty list traces nothing, even for an empty content type that find would report as
  // contained at position 0.
  if (settings.mime_types.empty()) return false;
  if (!SelectsType(settings, FixupType(request.handler, request.content_type))) return false;
  if (settings.no_log_words_set && ContainsNoLogWord(settings.no_log_words, request.request_line)) {
    return false;
  }
  return request.log_open;
}

std::string ResponseContentType(const char* content_type) {
  if (content_type == nullptr) return "_unknown";
  std::string_view type = content_type;
  // The cut happens only at ';', not at blanks, so "text/xml ; x" keeps "text/xml " with its
  // blank.
  return std::string(type.substr(0, type.find(';')));
}

bool SelectsType(const TraceSettings& settings, std::string_view type) {
  // Containment, not word matching: "text/xml,HANDLER" and "text/xml HANDLER" both select
  // "text/xml", and letter case counts.
  return settings.mime_types.find(type) != std::string::npos;
}

void AddRedactedHeaders(TraceSettings& settings, std::string_view argument) {
  // Only the first argument of a server clears the default pair; later arguments and directive
  // lines add to the list.
  if (!settings.redacted_headers_set) {
    settings.redacted_headers.clear();
    settings.redacted_headers_set = true;
  }
  constexpr std::string_view kSeparators = " \t,";
  std::size_t start = argument.find_first_not_of(kSeparators);
  while (start != std::string_view::npos) {
    std::size_t end = argument.find_first_of(kSeparators, start);
    // When no separator follows, npos as the count takes the rest of the argument.
    std::string_view name = argument.substr(start, end == std::string_view::npos ? end : end - start);
    // "none" in any case drops every name gathered so far and is never stored itself; names after
    // it start a new list.
    if (SameName(name, "none")) {
      settings.redacted_headers.clear();
    } else {
      settings.redacted_headers.emplace_back(name);
    }
    // With npos as the start, find_first_not_of returns npos, which ends the loop after the last
    // name.
    start = argument.find_first_not_of(kSeparators, end);
  }
}

std::string ShownValue(const std::vector<std::string>& redacted, std::string_view name,
                       std::string_view value) {
  bool listed = false;
  for (const std::string& redacted_name : redacted) listed = listed || SameName(redacted_name, name);
  if (!listed) return std::string(value);
  // "Basic [redacted]" still tells which kind of credentials came; a value without a scheme
  // may be the credentials themselves.
  std::size_t blank = value.find_first_of(" \t");
  // blank > 0 rejects a value that begins with a blank, which has no scheme word; "Bearer a b c"
  // keeps "Bearer" and hides the rest.
  if (KeepsScheme(name) && blank != std::string_view::npos && blank > 0) {
    return std::string(value.substr(0, blank)) + " " + kRedacted;
  }
  return kRedacted;
}

bool ParseResponseHead(std::string_view bytes, ResponseHead* head) {
  std::size_t end = bytes.find("\r\n");
  // Only CRLF line ends are looked for, so a head that ends its lines with LF alone is rejected.
  if (!StartsLikeResponseHead(bytes) || end == std::string_view::npos) return false;
  std::string_view status_line = bytes.substr(0, end);
  std::size_t blank = status_line.find(' ');
  // A status line without a blank, such as "HTTP/1.1", is rejected; the status keeps everything
  // after the first blank, the phrase included.
  if (blank == std::string_view::npos) return false;
  head->status = status_line.substr(blank + 1);
  // The list is cleared only once the status line is accepted. A later failure leaves a partial
  // list, which Head never exposes because the capture then ends in kNone.
  head->headers.clear();
  for (std::size_t start = end + 2;; start = end + 2) {
    end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) return false;
    if (end == start) return true;  // the empty line that ends the head
    std::string_view line = bytes.substr(start, end - start);
    std::size_t colon = line.find(':');
    // One line without a colon makes the whole head unreadable; continuation lines are not joined.
    if (colon == std::string_view::npos) return false;
    std::size_t value = colon + 1;
    while (value < line.size() && IsHeaderBlank(line[value])) ++value;
    // The name keeps its case; a line such as "X-Empty:" gives an empty value, and trailing blanks
    // stay in the value.
    head->headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(value))});
  }
}

void ResponseHeadCapture::Add(const char* data, std::size_t length) {
  // After a parse or GiveUp every later piece, the body among them, is ignored, so the adapter may
  // keep calling Add.
  if (state_ != State::kCollecting) return;
  // The end may straddle two pieces.
  std::size_t search_from = bytes_.size() < 3 ? 0 : bytes_.size() - 3;
  // Each append is capped by room, so bytes_ never exceeds the capacity and this subtraction never
  // wraps.
  std::size_t room = kResponseHeadCapacity - bytes_.size();
  bytes_.append(data, length < room ? length : room);
  // The search starts three bytes back from the old end, so a "\r\n\r\n" whose first bytes ended
  // the previous piece is still found.
  std::size_t end = bytes_.find("\r\n\r\n", search_from);
  if (end != std::string::npos) {
    // Only the head up to end+4 is parsed; body bytes that came in the same piece are dropped with
    // the buffer.
    bool parsed = ParseResponseHead(std::string_view(bytes_).substr(0, end + 4), &head_);
    state_ = parsed ? State::kParsed : State::kNone;
    bytes_ = std::string();
  } else if (bytes_.size() >= kResponseHeadCapacity || !StartsLikeResponseHead(bytes_)) {
    // Without an end, a full buffer, or bytes that no longer match the start of "HTTP/", end the
    // capture unparsed.
    GiveUp();
  }
}

void ResponseHeadCapture::GiveUp() {
  // A head that was already parsed survives a later GiveUp.
  if (state_ != State::kCollecting) return;
  state_ = State::kNone;
  bytes_ = std::string();
}

void RequestBodyCopy::Add(const char* data, std::size_t length) {
  // Add never appends past limit_, so room never wraps; bytes beyond the limit are dropped.
  std::size_t room = limit_ - bytes_.size();
  bytes_.append(data, length < room ? length : room);
}

bool ResponseBodyCapture::WantsBytes() const { return complete_; }

void ResponseBodyCapture::Add(const char* data, std::size_t length) {
  // Bytes are kept only while the whole body still fits; a longer body shows the size message.
  if (complete_ && length_ + static_cast<std::int64_t>(length) <= maximum_) {
    // With maximum 40960, five pieces of 8192 bytes sum to exactly 40960 and are kept. One more
    // byte makes 40961, so the bytes are cleared and complete_ stays false for good.
    bytes_.append(data, length);
  } else {
    complete_ = false;
    bytes_.clear();
  }
  // The length keeps growing after the bytes are dropped, so the size message reports the whole
  // body. Data is not read on that path, so null is accepted.
  length_ += static_cast<std::int64_t>(length);
}

std::string ResponseBodyCapture::LoggedText() const {
  // Compares the length and not complete_, so a maximum of -1 gives the message even for an empty
  // body.
  if (length_ > maximum_) return SizeMessage(length_, maximum_);
  return bytes_;
}

std::string SizeMessage(std::int64_t length, long maximum) {
  char text[512];
  std::snprintf(text, sizeof text,
                "\n%s[Trace Error]\n%sDocument size (%lld bytes) is bigger than max value (%ld bytes)."
                "\n%sFor security reasons, TROSK Trace function doesn't log such\n%sbig documents.",
                kTraceErrorIndent, kTraceErrorIndent, static_cast<long long>(length), maximum,
                kTraceErrorIndent, kTraceErrorIndent);
  return text;
}

std::string RequestBlock(const TraceRequest& request) {
  // Without captured headers the whole block is empty, separator included.
  if (request.captured_request_headers == nullptr) return "";
  const Headers& captured = *request.captured_request_headers;
  std::string block = kRequestSeparator;
  block += request.request_line;
  block += "\n";
  // Each entry visits every entry of its name, so a repeated name shows each line repeatedly.
  for (const Header& entry : captured) {
    for (const Header& visited : captured) {
      if (!SameName(visited.name, entry.name)) continue;
      // A header is shown only while the request's incoming headers still hold its name, in any
      // case; a null incoming list hides every header.
      if (request.incoming_headers == nullptr || !FindHeader(*request.incoming_headers, visited.name)) {
        continue;
      }
      AppendHeaderLine(block, visited, request.redacted_headers);
    }
  }
  return block;
}

namespace {

// The head the client received: its status line, its Server and Date lines first, then the
// others in the order sent.
std::string SentResponseBlock(const TraceHost& host, const TraceRequest& request) {
  // Called only from ResponseBlock after it has checked that sent_head is set.
  const ResponseHead& head = *request.sent_head;
  // These are the first lines of each name. They are skipped below by address, so a second Server
  // or Date line still appears in its place.
  const Header* server = FindHeader(head.headers, "Server");
  const Header* date = FindHeader(head.headers, "Date");
  std::string block = kResponseSeparator;
  // The protocol is always written as HTTP/1.1, whatever the head carried.
  AppendBoundedLine(block, "HTTP/1.1 " + head.status + "\n");
  AppendHeaderLine(block, server != nullptr ? *server : Header{"Server", host.ServerBanner()},
                   request.redacted_headers);
  AppendHeaderLine(block, date != nullptr ? *date : Header{"Date", host.HttpDate(request.request_time)},
                   request.redacted_headers);
  for (const Header& header : head.headers) {
    if (&header != server && &header != date) AppendHeaderLine(block, header, request.redacted_headers);
  }
  block += "\n";
  return block;
}

}  // namespace

std::string ResponseBlock(const TraceHost& host, const TraceRequest& request) {
  // A head the client received wins over the tables, and so does its status over request.status
  // and status_line.
  if (request.sent_head != nullptr) return SentResponseBlock(host, request);
  if (request.response_headers == nullptr) return "";
  const Headers& headers = *request.response_headers;
  std::string block = kResponseSeparator;
  std::string status = request.status_line != nullptr ? request.status_line
                                                      : host.StatusLine(request.status);
  AppendBoundedLine(block, "HTTP/1.1 " + status + "\n");
  // Only a proxied request takes Server from the tables, using their first Server entry in any
  // case.
  const Header* proxied_server = request.proxy ? FindHeader(headers, "Server") : nullptr;
  std::string server = proxied_server != nullptr ? proxied_server->value : host.ServerBanner();
  AppendHeaderLine(block, {"Server", server}, request.redacted_headers);
  // A Date already in the table is not moved forward; it prints at its own place in the loop
  // below.
  if (FindHeader(headers, "Date") == nullptr) {
    AppendHeaderLine(block, {"Date", host.HttpDate(request.request_time)}, request.redacted_headers);
  }
  for (const Header& header : headers) AppendHeaderLine(block, header, request.redacted_headers);
  block += "\n";
  return block;
}

namespace {

// The parts both entries share: request block, request body, response block.
std::string EntryHead(const TraceHost& host, const TraceRequest& request, bool with_body) {
  // A GET with no body leaves three LFs after the header line's own LF before the response
  // separator.
  std::string entry = RequestBlock(request);
  entry += "\n";
  if (with_body) AppendText(entry, request.request_body);
  entry += "\n\n";
  entry += ResponseBlock(host, request);
  return entry;
}

}  // namespace

std::string TraceEntry(const TraceHost& host, const TraceRequest& request,
                       const ResponseBodyCapture& body) {
  // Only a POST shows its request body.
  std::string entry = EntryHead(host, request, request.is_post);
  AppendText(entry, body.LoggedText());
  entry += "\n\n\n";
  return entry;
}

std::string ErrorEntry(const TraceHost& host, const TraceRequest& request) {
  // Unlike TraceEntry, an error entry shows the captured request body whatever the method.
  std::string entry = EntryHead(host, request, true);
  entry += "\n";
  entry += kTraceErrorIndent;
  entry += "[Trace Error]\n";
  entry += kTraceErrorIndent;
  // The tail uses the host's text for request.status and not request.status_line, so "404 Gone
  // Fishing" in the block still gives "404 Not Found" here.
  entry += "HTTP Status: " + host.StatusLine(request.status) + "\n\n\n";
  return entry;
}

}  // namespace lumex

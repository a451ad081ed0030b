// Lumex core: settings, decisions, captures and entry layouts (see trace_core.h).
#include "trace_core.h"

#include <climits>
#include <cstdio>

namespace lumex {
namespace {

constexpr const char* kRequestSeparator =
    "\nRequest ---------------------------------------------\n";
constexpr const char* kResponseSeparator =
    "Response --------------------------------------------\n";
constexpr const char* kTraceErrorIndent = "            ";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a signed decimal the way the C library's atol does, but saturating instead of overflowing.
long long ParseSignedDecimal(const char* text, long long lowest, long long highest) {
  if (text == nullptr) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    int digit = *text - '0';
    if (negative) {
      if (value < (lowest + digit) / 10) return lowest;
      value = value * 10 - digit;
    } else {
      if (value > (highest - digit) / 10) return highest;
      value = value * 10 + digit;
    }
  }
  return value;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Header names compare without regard to letter case, as the server's tables do.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

const Header* FindHeader(const Headers& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (SameName(header.name, name)) return &header;
  }
  return nullptr;
}

// A line formatted into a buffer of 8192 bytes keeps at most 8191 characters.
void AppendBoundedLine(std::string& out, std::string line) {
  if (line.size() > kLineCapacity) line.resize(kLineCapacity);
  out += line;
}

void AppendHeaderLine(std::string& out, const Header& header) {
  AppendBoundedLine(out, header.name + ": " + header.value + "\n");
}

// Pieces of an entry are texts: a NUL ends them, as it ends the captured bodies.
void AppendText(std::string& out, std::string_view text) {
  out += text.substr(0, text.find('\0'));
}

}  // namespace

long ParseMaxBodySize(const char* text) {
  return static_cast<long>(ParseSignedDecimal(text, LONG_MIN, LONG_MAX));
}

long long ParseContentLength(const char* text) {
  long long value = ParseSignedDecimal(text, LLONG_MIN, LLONG_MAX);
  return value < 0 ? 0 : value;
}

std::size_t RequestBodyLimit(const char* content_length) {
  long long length = ParseContentLength(content_length);
  return length < static_cast<long long>(kRequestBodyCapacity) ? static_cast<std::size_t>(length)
                                                                : kRequestBodyCapacity;
}

std::string FixupType(const char* handler, const char* content_type) {
  if (handler != nullptr) return "HANDLER";
  if (content_type != nullptr) return content_type;
  return "_unknown";
}

bool ContainsNoLogWord(std::string_view words, std::string_view request_line) {
  std::size_t start = 0;
  while (start < words.size()) {
    if (words[start] == ' ') {
      ++start;
      continue;
    }
    std::size_t end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    if (request_line.find(words.substr(start, end - start)) != std::string_view::npos) return true;
    start = end;
  }
  return false;
}

bool ShouldTrace(const TraceSettings& settings, const FixupRequest& request) {
  if (request.subrequest_of_trace || request.maps_to_directory) return false;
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
  return std::string(type.substr(0, type.find(';')));
}

bool SelectsType(const TraceSettings& settings, std::string_view type) {
  return settings.mime_types.find(type) != std::string::npos;
}

void RequestBodyCopy::Add(const char* data, std::size_t length) {
  std::size_t room = limit_ - bytes_.size();
  bytes_.append(data, length < room ? length : room);
}

bool ResponseBodyCapture::WantsBytes() const { return complete_; }

void ResponseBodyCapture::Add(const char* data, std::size_t length) {
  // Bytes are kept only while the whole body still fits; a longer body shows the size message.
  if (complete_ && length_ + static_cast<std::int64_t>(length) <= maximum_) {
    bytes_.append(data, length);
  } else {
    complete_ = false;
    bytes_.clear();
  }
  length_ += static_cast<std::int64_t>(length);
}

std::string ResponseBodyCapture::LoggedText() const {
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
  if (request.captured_request_headers == nullptr) return "";
  const Headers& captured = *request.captured_request_headers;
  std::string block = kRequestSeparator;
  block += request.request_line;
  block += "\n";
  // Each entry visits every entry of its name, so a repeated name shows each line repeatedly.
  for (const Header& entry : captured) {
    for (const Header& visited : captured) {
      if (!SameName(visited.name, entry.name)) continue;
      if (request.incoming_headers == nullptr || !FindHeader(*request.incoming_headers, visited.name)) {
        continue;
      }
      AppendHeaderLine(block, visited);
    }
  }
  return block;
}

std::string ResponseBlock(const TraceHost& host, const TraceRequest& request) {
  if (request.response_headers == nullptr) return "";
  const Headers& headers = *request.response_headers;
  std::string block = kResponseSeparator;
  std::string status = request.status_line != nullptr ? request.status_line
                                                      : host.StatusLine(request.status);
  AppendBoundedLine(block, "HTTP/1.1 " + status + "\n");
  const Header* proxied_server = request.proxy ? FindHeader(headers, "Server") : nullptr;
  std::string server = proxied_server != nullptr ? proxied_server->value : host.ServerBanner();
  AppendBoundedLine(block, "Server: " + server + "\n");
  if (FindHeader(headers, "Date") == nullptr) {
    AppendBoundedLine(block, "Date: " + host.HttpDate(request.request_time) + "\n");
  }
  for (const Header& header : headers) AppendHeaderLine(block, header);
  block += "\n";
  return block;
}

namespace {

// The parts both entries share: request block, request body, response block.
std::string EntryHead(const TraceHost& host, const TraceRequest& request, bool with_body) {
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
  std::string entry = EntryHead(host, request, request.is_post);
  AppendText(entry, body.LoggedText());
  entry += "\n\n\n";
  return entry;
}

std::string ErrorEntry(const TraceHost& host, const TraceRequest& request) {
  std::string entry = EntryHead(host, request, true);
  entry += "\n";
  entry += kTraceErrorIndent;
  entry += "[Trace Error]\n";
  entry += kTraceErrorIndent;
  entry += "HTTP Status: " + host.StatusLine(request.status) + "\n\n\n";
  return entry;
}

}  // namespace lumex

// The CGI request of a service process: environment, body, reply output.
#include "toolkit/cgi.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/environment.h"
#include "toolkit/text.h"

namespace {

using platform::EnvironmentText;

// The C library's decimal conversion with a 32-bit result: leading white
// space and a sign accepted, stops at the first non-digit, 0 without a
// number, and clamped to the 32-bit range on overflow.
std::int32_t ParseContentLength(const char* text) {
  if (text == nullptr) return 0;
  const long long value = std::strtoll(text, nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// The CGI variables that are kept as owned texts.
struct TextVariable {
  const char* name;
  std::string ZuvaCgi::*field;
};

constexpr TextVariable kTextVariables[] = {
    {"SERVER_SOFTWARE", &ZuvaCgi::serverSoftware},
    {"SERVER_NAME", &ZuvaCgi::serverName},
    {"GATEWAY_INTERFACE", &ZuvaCgi::gatewayInterface},
    {"SERVER_PROTOCOL", &ZuvaCgi::serverProtocol},
    {"SERVER_PORT", &ZuvaCgi::serverPort},
    {"REQUEST_METHOD", &ZuvaCgi::requestMethod},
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

std::uint8_t RequestKind(const std::string& method, const std::string& content_type) {
  if (method == "post") {
    if (content_type == "application/x-www-form-urlencoded") return ZuvaCgi::kUrlEncodedPost;
    if (content_type == "multipart/form-data") return ZuvaCgi::kMultipartPost;
    return ZuvaCgi::kOther;
  }
  return method == "get" ? ZuvaCgi::kGet : ZuvaCgi::kOther;
}

}  // namespace

void ReportFailure(const char* text) noexcept {
  // One write of a fixed-size line, so that concurrent programs' lines do not mix.
  char line[256];
  std::snprintf(line, sizeof line, "zuva: %s\n", text);
  std::fputs(line, stderr);
  std::fflush(stderr);
}

// Standard input and output already carry bytes unchanged on this platform;
// there is no text mode to switch off.
ZuvaCgi::ZuvaCgi(bool with_charset) : ZuvaCgi(with_charset, stdin, stdout) {}

// Both streams unbuffered: the body is read straight into its string, and the
// reply goes out in one write of its own; the C library's buffers would each
// be a fresh heap page (a page fault) in a process that lives for one request.
ZuvaCgi::ZuvaCgi(bool with_charset, std::FILE* input, std::FILE* output)
    : with_charset_(with_charset), input_(input), output_(output) {
  std::setvbuf(input_, nullptr, _IONBF, 0);
  std::setvbuf(output_, nullptr, _IONBF, 0);
}

void ZuvaCgi::ReadEnvironment() {
  for (const TextVariable& variable : kTextVariables) {
    this->*variable.field = EnvironmentText(variable.name);
  }
  contentType = EnvironmentText("CONTENT_TYPE");
  if (contentType.size() >= kContentTypeCapacity) contentType.resize(kContentTypeCapacity - 1);
  contentLength = ParseContentLength(EnvironmentText("CONTENT_LENGTH").c_str());

  AsciiLowerInPlace(requestMethod);
  AsciiLowerInPlace(contentType);
  requestKind = RequestKind(requestMethod, contentType);
}

ZuvaCgi::BodyResult ZuvaCgi::ReadBody() {
  body_taken_ = true;
  if (contentLength == 0) return BodyResult::kNoBody;
  std::string().swap(body);
  if (contentLength < 0) return BodyResult::kNoMemory;
  const std::size_t wanted = static_cast<std::size_t>(contentLength);
  if (wanted > kBodyLimit) {
    // Taken off the input all the same: the web server may still be writing it.
    DrainInput(wanted);
    return BodyResult::kTooLarge;
  }
  // Only reserved: the memory is touched as the bytes arrive, so a length
  // far beyond the real body costs no more than the body.
  try {
    body.reserve(wanted);
  } catch (const std::exception&) {
    ReportFailure("out of memory for the request's body");
    DrainInput(wanted);
    return BodyResult::kNoMemory;
  }
  // Read straight into the body, a piece at a time: a bounce buffer on the
  // stack would cost a page fault for each fresh stack page.
  constexpr std::size_t kPiece = 64 * 1024;
  while (body.size() < wanted) {
    const std::size_t before = body.size();
    const std::size_t asked = std::min(kPiece, wanted - before);
    body.resize(before + asked);  // within the reserved room
    const std::size_t got = std::fread(body.data() + before, 1, asked, input_);
    body.resize(before + got);
    if (got < asked) break;
  }
  return body.size() < wanted ? BodyResult::kShortRead : BodyResult::kBodyRead;
}

void ZuvaCgi::WriteHeader(const std::string& type, const std::string& more_lines) {
  // The type is a text up to its first NUL: one that starts with NUL is empty.
  const std::string shown = type.substr(0, type.find('\0'));
  pending_header_ = "Content-type: ";
  pending_header_ += shown.empty() ? std::string("text/html") : shown;
  if (with_charset_) pending_header_ += "; charset=utf-8";
  pending_header_ += "\r\n";
  pending_header_ += more_lines;
  pending_header_ += "\r\n";
}

// A reply sent before the body was read (an error found at start) takes the
// body off standard input first: a web server still writing it into a pipe
// whose reader has gone cuts the reply short (mod_cgid does).
void ZuvaCgi::DiscardUnreadBody() {
  if (body_taken_) return;
  body_taken_ = true;
  if (contentLength <= 0) return;
  DrainInput(static_cast<std::size_t>(contentLength));
}

// Reads up to length bytes of the input and forgets them, a small piece at a time.
void ZuvaCgi::DrainInput(std::size_t length) {
  char piece[4096];
  for (std::size_t left = length; left > 0;) {
    const std::size_t got = std::fread(piece, 1, std::min(sizeof piece, left), input_);
    if (got == 0) break;
    left -= got;
  }
}

// Header and text in one write: the web server wakes up once for the reply.
// Write errors are not detected: the web server reports a missing reply.
void ZuvaCgi::WriteText(const std::string& text) {
  DiscardUnreadBody();
  std::string reply;
  reply.swap(pending_header_);
  reply.append(text, 0, text.find('\0'));
  std::fwrite(reply.data(), 1, reply.size(), output_);
  replied_ = true;
}

std::string ZuvaCgi::BodyText() const { return body.substr(0, body.find('\0')); }

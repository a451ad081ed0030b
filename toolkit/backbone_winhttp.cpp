// The backbone client's transport on Windows: WinHTTP, the system's own HTTP
// stack, through platform::HttpSession. Same steps, debug lines and codes as
// the libcurl transport; what differs is said where it happens.
//
// The proxy is the environment's http_proxy / https_proxy with no_proxy
// outside a CGI request (Windows cannot tell http_proxy from the HTTP_PROXY
// of a client's "Proxy:" header), else the machine's WinHTTP setting, else
// the user's static proxy setting. Credentials go out as Basic over the
// text's own bytes, as libcurl sends them. WinHTTP trusts the system's
// certificate store only, so an https post with a CaFile setting is refused
// unsent (code 21).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backbone_exchange.h"
#include "platform/environment.h"
#include "platform/http_session.h"
#include "toolkit/backbone_client.h"
#include "toolkit/debug_log.h"
#include "toolkit/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::HttpFailure;

using platform::EnvironmentText;
using platform::EnvironmentVariable;

// The host as a no_proxy entry or WinHttpConnect names it: IPv6 without brackets.
std::string BareHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return AsciiLower(host);
}

bool IsAddress(const std::string& host) {
  return host.find(':') != std::string::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// no_proxy: entries separated by commas or blanks; "*" matches every host, an
// entry matches the host itself and, for a name, the names below it (a leading
// dot is optional). Addresses match only themselves (no address ranges).
bool BypassesProxy(const std::string& host, const std::string& no_proxy) {
  const std::string bare = BareHost(host);
  const bool address = IsAddress(bare);
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    const std::size_t end = std::min(no_proxy.find_first_of(", \t", at), no_proxy.size());
    std::string entry = BareHost(no_proxy.substr(at, end - at));
    at = end + 1;
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (bare == entry) return true;
    if (!address && bare.size() > entry.size() && bare.ends_with("." + entry)) return true;
  }
  return false;
}

// "http://host:port/" -> "host:port"; the port is 1080 when the value names none,
// as with libcurl. Empty when the value is not an http proxy.
std::string ProxyName(std::string value) {
  const std::size_t scheme_end = value.find("://");
  if (scheme_end != std::string::npos) {
    if (AsciiLower(value.substr(0, scheme_end)) != "http") return "";
    value.erase(0, scheme_end + 3);
  }
  value = value.substr(0, value.find('/'));
  const std::size_t at_sign = value.rfind('@');
  if (at_sign != std::string::npos) value.erase(0, at_sign + 1);
  if (value.empty()) return "";
  const std::size_t bracket = value.rfind(']');
  const std::size_t colon = value.rfind(':');
  const bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  return has_port ? value : value + ":1080";
}

// Windows does not tell a variable's letter case apart, so a CGI program's
// http_proxy may be the HTTP_PROXY that a client's "Proxy:" header made: in a
// CGI request only the machine's settings count.
bool InCgiRequest() {
  return EnvironmentVariable("GATEWAY_INTERFACE").has_value() || EnvironmentVariable("REQUEST_METHOD").has_value();
}

// The environment's proxy for the URL's scheme (honouring no_proxy), else the machine's settings.
bool ChooseProxy(const BackboneTarget& target, platform::HttpProxy& proxy) {
  proxy = {};
  if (InCgiRequest()) return true;
  const std::string value = EnvironmentText(target.scheme == "https" ? "https_proxy" : "http_proxy");
  if (value.empty()) return true;
  if (BypassesProxy(target.host, EnvironmentText("no_proxy"))) {
    proxy.kind = platform::HttpProxy::Kind::kDirect;
    return true;
  }
  proxy.kind = platform::HttpProxy::Kind::kNamed;
  proxy.name = ProxyName(value);
  return !proxy.name.empty();
}

// The code of a failure while sending the request and waiting for the answer's header.
int SendFailureCode(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::kConnect: return kPostNoConnection;
    case HttpFailure::kTimeout: return kPostTimedOut;
    case HttpFailure::kTransfer: return kPostSendFailed;
    case HttpFailure::kCertificateUntrusted: return kPostCertificateUntrusted;
    case HttpFailure::kHostNameMismatch: return kPostHostNameMismatch;
    case HttpFailure::kCertificateExpired: return kPostCertificateExpired;
    case HttpFailure::kTls: return kPostTlsFailed;
    default: return kPostLibraryError;
  }
}

int ReadFailureCode(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::kTimeout: return kPostTimedOut;
    case HttpFailure::kOther: return kPostLibraryError;
    default: return kPostReadFailed;
  }
}

// The time left of an attempt's total limit (zero: none).
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds total) : total_(total), start_(Clock::now()) {}
  bool unlimited() const { return total_.count() <= 0; }
  std::chrono::milliseconds left() const {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    return std::max(total_ - spent, std::chrono::milliseconds(0));
  }
  bool passed() const { return !unlimited() && left().count() == 0; }

 private:
  std::chrono::milliseconds total_;
  Clock::time_point start_;
};

// Reads the answer's body into the sink in blocks of kAnswerBlockSize bytes.
PostOutcome ReadAnswer(platform::HttpSession& session, const PostPlan& plan, AnswerSink& sink,
                       const Deadline& deadline) {
  char block[kAnswerBlockSize];
  std::uint64_t received = 0;
  for (;;) {
    if (deadline.passed()) return {kPostTimedOut, "The operation timed out"};
    const auto wait = deadline.unlimited() ? std::chrono::milliseconds(0) : deadline.left();
    std::size_t got = 0;
    if (!session.LimitWaits(plan.timeouts.connect, wait) || !session.Read(block, sizeof block, got)) {
      return {ReadFailureCode(session.failure()), session.message()};
    }
    if (got == 0) break;
    if (const int appended = AppendAnswer(plan, sink, block, got); appended != kPostOk) return {appended, ""};
    received += got;
  }
  // The stack may end quietly where the server closed before the announced length.
  std::uint64_t announced = 0;
  if (session.ContentLength(announced) && received < announced) return {kPostReadFailed, ""};
  return {};
}

std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    unsigned value = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      value = (value << 8) | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      encoded += i <= count ? kDigits[(value >> (18 - 6 * i)) & 0x3f] : '=';
    }
  }
  return encoded;
}

// The credentials of the retry. Basic over the request text's own bytes (the
// ANSI code page), as libcurl sends them; Base64 keeps line breaks in a user
// name or password out of the header. A proxy in front of https takes its
// credentials with the tunnel, which only the stack itself can do.
bool SetCredentials(platform::HttpSession& session, AuthState state, const PostPlan& plan, bool https) {
  const bool for_proxy = state == AuthState::Proxy;
  if (for_proxy && https) return session.SetCredentials(true, plan.user, plan.password);
  const std::string basic = "Basic " + Base64(plan.user + ":" + plan.password);
  return session.AddHeader((for_proxy ? "Proxy-Authorization: " : "Authorization: ") + basic);
}

bool IsUrlByte(char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; }

bool IsHostByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_' || c == '~' ||
         c == '%';
}

bool IsBracketedHost(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  return std::all_of(host.begin() + 1, host.end() - 1,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.'; });
}

// "host[:port]" after the user information; false when either part is unusable.
bool SplitAuthority(std::string_view authority, const std::string& scheme, std::string& host, int& port) {
  const std::size_t at_sign = authority.rfind('@');
  if (at_sign != std::string_view::npos) authority.remove_prefix(at_sign + 1);
  std::size_t host_end = authority.size();
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host_end = close + 1;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  host = std::string(authority.substr(0, host_end));
  const bool bracketed = !host.empty() && host.front() == '[';
  if (host.empty() || (bracketed ? !IsBracketedHost(host) : !std::all_of(host.begin(), host.end(), IsHostByte))) {
    return false;
  }
  const std::string_view rest = authority.substr(host_end);
  port = scheme == "https" ? 443 : 80;
  if (rest.empty() || rest == ":") return true;
  if (rest.front() != ':' || rest.size() > 6) return false;
  const std::string_view digits = rest.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  port = std::atoi(std::string(digits).c_str());
  return port >= 1 && port <= 65535;
}

}  // namespace

PostOutcome Exchange(const PostPlan& plan, AnswerSink& sink) {
  BackboneTarget target;
  if (!SplitBackboneUrl(plan.url, target)) return {kPostBadUrl, ""};
  const bool https = target.scheme == "https";
  if (https && !plan.tls.https) return {kPostBadUrl, ""};
  // WinHTTP trusts the system's certificate store only: a CA file of its own
  // cannot be honoured, so nothing is sent rather than trusting more or less than asked.
  if (https && !plan.tls.caFile.empty()) return {kPostTlsFailed, "A CA file is not supported on Windows"};

  platform::HttpProxy proxy;
  if (!ChooseProxy(target, proxy)) return {kPostNoConnection, "The proxy is not an http proxy"};
  platform::HttpSession session;
  if (!session.Open(plan.agent, proxy)) return {kPostLibraryOpenFailed, session.message()};
  if (!session.Connect(BareHost(target.host), target.port)) return {kPostNoConnection, session.message()};

  AuthState state = AuthState::None;
  for (;;) {
    TraceStep(plan, "HttpOpenRequest");
    if (!session.OpenRequest(target.object, https)) {
      TraceStep(plan, "HttpOpenRequest failed");
      return {kPostRequestOpenFailed, session.message()};
    }
    if (state != AuthState::None && !SetCredentials(session, state, plan, https)) {
      return {state == AuthState::Proxy ? kPostProxyUserFailed : kPostUserFailed, session.message()};
    }
    TraceStep(plan, kTraceRequest);
    TraceStep(plan, plan.body);
    TraceStep(plan, "HttpSendRequest");
    const Deadline deadline(plan.timeouts.total);
    if (!session.LimitWaits(plan.timeouts.connect, plan.timeouts.total) ||
        !session.Send("Content-Type: text/xml", plan.body)) {
      const int code = SendFailureCode(session.failure());
      if (code == kPostSendFailed) TraceStep(plan, kTraceError9);
      return {code, session.message()};
    }
    if (plan.authenticate) {
      long status = 0;
      if (!session.Status(status)) return {kPostStatusQueryFailed, session.message()};
      bool retry = false;
      if (const int failure = NextAuthState(status, state, retry); failure != kPostOk) return {failure, ""};
      if (retry) continue;
    }
    // An answer that announces more than the limit is refused before any of it is read.
    std::uint64_t announced = 0;
    if (session.ContentLength(announced) && announced > plan.answerLimit) return {kPostAnswerTooLarge, ""};
    if (const int opened = OpenAnswer(plan, sink); opened != kPostOk) return {opened, ""};
    if (PostOutcome read = ReadAnswer(session, plan, sink, deadline); read.code != kPostOk) return read;
    return {FinishAnswer(plan, sink), ""};
  }
}

// The same split as libcurl's on Linux: scheme, user information (dropped),
// host, port, path with its query; the fragment is dropped. Blanks and control
// bytes anywhere refuse the URL.
bool SplitBackboneUrl(const std::string& url, BackboneTarget& target) {
  if (!std::all_of(url.begin(), url.end(), IsUrlByte)) return false;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  const std::string scheme = AsciiLower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = std::string_view(url).substr(scheme_end + 3);
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string host;
  int port = 0;
  if (!SplitAuthority(rest.substr(0, authority_end), scheme, host, port)) return false;
  std::string_view object = rest.substr(authority_end);
  object = object.substr(0, std::min(object.find('#'), object.size()));

  target.scheme = scheme;
  target.host = host;
  target.port = port;
  target.object = object.empty() || object.front() != '/' ? "/" + std::string(object) : std::string(object);
  return true;
}

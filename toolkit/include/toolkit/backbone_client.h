// The backbone HTTP client: one XML message POSTed to a backbone URL
// ("http://host[:port]/Service.bb"), one answer back.
//
// Every call is blocking and self-contained: it opens and closes its own HTTP
// handles and keeps nothing (connections, cookies, credentials) for the next
// call. "http" URLs are accepted, and "https" ones when the process's TLS
// settings allow them (see BackboneTls); the proxy comes from the usual
// environment (http_proxy, https_proxy, no_proxy). The request goes out with exactly one
// added header, "Content-Type: text/xml", and the request text's bytes up to
// its first NUL as the body, unconverted. Redirects are not followed. Apart
// from the 401/407 retry below, the HTTP status is not judged: an error page
// with a body is an answer like any other.
//
// The three forms differ only in where the answer goes, whether they answer
// 401/407 by retrying once with the user name and password, and how they
// report failures. One call at a time per process.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "toolkit/settings.h"

// Agent names announced by the three programs.
inline constexpr const char* kBriskoAgent = "brisko.exe";
inline constexpr const char* kHalmoAgent = "halmo.exe";
inline constexpr const char* kKolvitAgent = "Halmo.dll";

// Result codes of the file form and the text form.
enum BackbonePostResult : int {
  kPostOk = 0,                   // answer received (at least one byte)
  kPostBadUrl = 1,               // the URL cannot be split, or is not http
  kPostLibraryOpenFailed = 2,    // the HTTP library cannot be opened
  kPostNoConnection = 3,         // no connection to the host
  kPostRequestOpenFailed = 4,    // the request cannot be opened
  kPostProxyUserFailed = 5,      // text form: the proxy user name cannot be set
  kPostProxyPasswordFailed = 6,  // text form: the proxy password cannot be set
  kPostUserFailed = 7,           // text form: the server user name cannot be set
  kPostPasswordFailed = 8,       // text form: the server password cannot be set
  kPostSendFailed = 9,           // the request cannot be sent (no answer header came back)
  kPostStatusQueryFailed = 10,   // text form: the HTTP status cannot be queried
  kPostProxyAuthRepeated = 11,   // text form: proxy authentication asked for a second time
  kPostServerAuthRepeated = 12,  // text form: server authentication asked for a second time
  kPostAnswerFileFailed = 13,    // file form: the answer file cannot be created
  kPostReadFailed = 14,          // reading the answer failed
  kPostEmptyAnswer = 15,         // the answer is empty
  kPostLibraryError = 16,        // the HTTP library reported an error of its own
  kPostTimedOut = 17,            // the connect or total time-out ran out; callers treat it like 16
  kPostCertificateUntrusted = 18,  // https: no trusted authority vouches for the server's certificate
  kPostHostNameMismatch = 19,      // https: the certificate is not for the URL's host name
  kPostCertificateExpired = 20,    // https: the server's certificate has expired
  kPostTlsFailed = 21,             // https: any other TLS failure (handshake, unreadable CA file, ...)
  kPostAnswerTooLarge = 22,        // the answer is longer than the process's answer limit
  kPostNotXml = 10001,           // text form: the request text is not an XML document
};

// Time limits of one call (each attempt of the authentication loop has its
// own); 0 means no limit. A process waits on the backbone while the web server
// holds its worker: a backbone that hangs must cost each waiting request
// seconds, not minutes, or a few requests fill every process of a service.
// Connecting takes milliseconds on the dealer's network; 5 s also covers two
// lost connection attempts (resent after 1 s and 2 s). A whole exchange,
// answer included, gets 20 s: a large order list (a few MB) arrives in well
// under a second over the network between dealer and backbone.
struct BackboneTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds total{20000};
};

// How much of an answer the process takes, set once at start. An answer that
// runs longer is cut there and fails with code 22; no answer file grows past
// it. The default is well above the largest message the system exchanges (a
// ListOrder answer of 20,000 orders in each section, 12.8 MB; a list answer of
// 20,000 orders is 3.9 MB), and small enough that a stray answer can neither
// fill the disk nor the memory.
inline constexpr std::size_t kDefaultAnswerLimit = 32 * 1024 * 1024;
struct BackboneLimits {
  std::size_t answerLimit = kDefaultAnswerLimit;  // bytes of the answer's body
};
void InstallBackboneLimits(const BackboneLimits& limits);
const BackboneLimits& CurrentBackboneLimits();
// [section] "MaxAnswerSize" of the settings file, in bytes; the default when
// the key is missing, empty, not a number or 0.
BackboneLimits ReadBackboneLimits(const std::string& settings_file, const std::string& section, IniReaderForm form);

// Whether the process may reach the backbone over TLS, set once at start.
// Off by default: an https URL is then refused with code 1, like any other
// scheme, before any network access. With https on, the server's certificate
// and host name are always verified (there is no switch to turn that off),
// against caFile or, when it is empty, the system's trusted certificates; a
// server that fails either check gets nothing of the request (codes 18 to 21).
struct BackboneTls {
  bool https = false;
  std::string caFile;  // a PEM bundle of the authorities to trust instead of the system's
};
void InstallBackboneTls(const BackboneTls& tls);
const BackboneTls& CurrentBackboneTls();
// [section] "Https" (on when its first character is there and is not "0") and
// "CaFile" of the settings file: [Settings] of Brisko.ini for Brisko and Halmo,
// [DEFAULTS] of the caller's settings file for Kolvit.
BackboneTls ReadBackboneTls(const std::string& settings_file, const std::string& section, IniReaderForm form);

// The words for a TLS failure (codes 18 to 21) or an answer over the limit
// (22), or `otherwise` for any other code.
std::string BackboneFailureText(int code, const std::string& otherwise);

// The last-error record of the record form.
struct BackboneErrorRecord {
  std::string code;  // "ZUVA001E" ... "ZUVA007E" (ZUVA007E: a TLS failure; ZUVA005E "Answer too large": code 22)
  std::string text;  // ZUVA003E: at most 300 bytes; ZUVA006E: at most 1024 bytes
};

// File form (Brisko). The answer's raw bytes go to answer_path, created or
// emptied once the answer's header has arrived, and deleted again when reading
// fails or the answer is empty. With the debug flag of CurrentSettings() set,
// the steps and every block read are written to the debug log.
int PostToBackbone(const std::string& agent, const std::string& url, const std::string& request,
                   const std::string& answer_path, const BackboneTimeouts& timeouts = {});

// Text form (Halmo). text must be an XML document; it is parsed and replaced by
// its re-serialised form, which is what is sent (10001 and nothing sent when it
// does not parse). On 401 or 407 the request is repeated once with the user
// name and password set for the server or the proxy (the challenge's own body
// is not read); a second challenge of either kind fails. On success text holds the
// answer. With the debug flag of CurrentSettings() set, every block read is
// written to the debug log.
int PostToBackbone(const std::string& agent, const std::string& url, const std::string& user,
                   const std::string& password, std::string& text, const BackboneTimeouts& timeouts = {});

// Record form (Kolvit). Sends request unchanged, authenticates as the text form
// does, and writes the answer to answer_path as the file form does. Returns 0 on
// success; 1 on failure, with error filled.
int PostToBackbone(const std::string& agent, const std::string& url, const std::string& user,
                   const std::string& password, const std::string& request, const std::string& answer_path,
                   BackboneErrorRecord& error, const BackboneTimeouts& timeouts = {});

// The parts of a backbone URL (the port always set: 80, or 443 for https,
// when the URL names none).
struct BackboneTarget {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;
  std::string object;  // path with its query, at least "/"
};
// True for an http or https URL with a host and a port in 1..65535, whatever
// the TLS settings say. Nothing is sent.
bool SplitBackboneUrl(const std::string& url, BackboneTarget& target);

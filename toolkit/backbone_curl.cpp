// The backbone client's transport on Linux: libcurl, loaded at the first post.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "backbone_exchange.h"
#include "curl_library.h"
#include "toolkit/debug_log.h"
#include "toolkit/backbone_client.h"

namespace {

// libcurl once loaded: Exchange and SplitBackboneUrl load it before any other use.
const CurlFunctions& Curl() { return *LoadCurl(); }

// One request on the wire, shared with libcurl's callbacks.
struct Attempt {
  const PostPlan& plan;
  CURL* curl;
  AnswerSink& sink;
  bool headerComplete = false;
  bool challenged = false;  // a 401/407 that the loop answers itself
  int sinkFailure = kPostOk;
};

// The final header has arrived, so the request was sent: decide where the body
// goes. False ends the transfer: the answer file cannot be created, or the
// answer is an authentication challenge, whose body is not read at all.
bool StartAnswer(Attempt& attempt, long status) {
  attempt.headerComplete = true;
  if (attempt.plan.authenticate && (status == 401 || status == 407)) {
    attempt.challenged = true;
    return false;
  }
  attempt.sinkFailure = OpenAnswer(attempt.plan, attempt.sink);
  return attempt.sinkFailure == kPostOk;
}

long ResponseStatus(CURL* curl) {
  long status = 0;
  Curl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& attempt = *static_cast<Attempt*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  const bool blank = line == "\r\n" || line == "\n";
  if (!blank || attempt.headerComplete) return length;
  const long status = ResponseStatus(attempt.curl);
  if (status < 200) return length;  // an interim answer; the final one follows
  return StartAnswer(attempt, status) ? length : 0;
}

std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& attempt = *static_cast<Attempt*>(user);
  const std::size_t length = size * count;
  if (!attempt.headerComplete && !StartAnswer(attempt, ResponseStatus(attempt.curl))) return 0;
  attempt.sinkFailure = AppendAnswer(attempt.plan, attempt.sink, data, length);
  return attempt.sinkFailure == kPostOk ? length : 0;
}

// libcurl's global state, held only for the duration of one call.
class CurlLibrary {
 public:
  CurlLibrary() : ok_(Curl().globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  ~CurlLibrary() {
    if (ok_) Curl().globalCleanup();
  }
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

struct EasyCleanup {
  void operator()(CURL* curl) const { Curl().easyCleanup(curl); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { Curl().slistFreeAll(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// The URL libcurl is given: the port always written out.
std::string UrlWithPort(const BackboneTarget& target) {
  return target.scheme + "://" + target.host + ":" + std::to_string(target.port) + target.object;
}

// "Content-Type: text/xml" and nothing else: libcurl's own Expect and Accept are switched off.
HeaderList MakeHeaders() {
  HeaderList headers;
  for (const char* line : {"Content-Type: text/xml", "Expect:", "Accept:"}) {
    curl_slist* longer = Curl().slistAppend(headers.get(), line);
    if (longer == nullptr) return nullptr;
    headers.release();
    headers.reset(longer);
  }
  return headers;
}

// Verification of the certificate and of the host name is always on; a CA
// file replaces the system's trusted certificates (bundle and folder).
bool SetTlsOptions(CURL* curl, const BackboneTls& tls) {
  const bool trust = tls.caFile.empty() ||
                     (Curl().easySetopt(curl, CURLOPT_CAINFO, tls.caFile.c_str()) == CURLE_OK &&
                      Curl().easySetopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr)) == CURLE_OK);
  return trust && Curl().easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
}

bool SetSessionOptions(CURL* curl, const PostPlan& plan, const BackboneTarget& target, char* error_buffer) {
  const bool https = target.scheme == "https";
  return Curl().easySetopt(curl, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_USERAGENT, plan.agent.c_str()) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_PROTOCOLS_STR, target.scheme.c_str()) == CURLE_OK &&
         (!https || SetTlsOptions(curl, plan.tls)) &&
         Curl().easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(plan.timeouts.connect.count())) ==
             CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(plan.timeouts.total.count())) == CURLE_OK &&
         // An answer that announces more than the limit is refused before any of it is read.
         Curl().easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(plan.answerLimit)) == CURLE_OK;
}

bool SetRequestOptions(CURL* curl, const PostPlan& plan, curl_slist* headers, Attempt& attempt) {
  return Curl().easySetopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_POSTFIELDS, plan.body.c_str()) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size())) ==
             CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kAnswerBlockSize)) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_HEADERDATA, &attempt) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_WRITEFUNCTION, OnBodyBytes) == CURLE_OK &&
         Curl().easySetopt(curl, CURLOPT_WRITEDATA, &attempt) == CURLE_OK;
}

// Sets the credentials the state asks for; the code of an option that cannot be set.
PostOutcome SetCredentials(CURL* curl, AuthState state, const PostPlan& plan) {
  struct Option {
    AuthState state;
    CURLoption option;
    const std::string& value;
    int failure;
  };
  const Option options[] = {
      {AuthState::Proxy, CURLOPT_PROXYUSERNAME, plan.user, kPostProxyUserFailed},
      {AuthState::Proxy, CURLOPT_PROXYPASSWORD, plan.password, kPostProxyPasswordFailed},
      {AuthState::Server, CURLOPT_USERNAME, plan.user, kPostUserFailed},
      {AuthState::Server, CURLOPT_PASSWORD, plan.password, kPostPasswordFailed},
  };
  for (const Option& option : options) {
    if (option.state != state) continue;
    const CURLcode result = Curl().easySetopt(curl, option.option, option.value.c_str());
    if (result != CURLE_OK) return {option.failure, Curl().easyStrerror(result)};
  }
  return {};
}

bool IsTransferFailure(CURLcode result) {
  switch (result) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

bool IsTlsFailure(CURLcode result) {
  switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

// A certificate that failed verification, told apart by the X.509 verify
// result the TLS library gave for the chain.
int ClassifyRejectedCertificate(CURL* curl) {
  long verify_result = 0;
  Curl().easyGetinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify_result);
  switch (verify_result) {
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
      return kPostCertificateExpired;
    case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
    case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
    case 27:  // X509_V_ERR_CERT_UNTRUSTED
    case 28:  // X509_V_ERR_CERT_REJECTED
      return kPostCertificateUntrusted;
    // The chain was fine (or not yet judged: libcurl reports 1 until it has
    // been) and the host name check failed; 62 where the TLS library checks it.
    case 0:
    case 1:
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
      return kPostHostNameMismatch;
    default:
      return kPostTlsFailed;
  }
}

// The result code for a transfer that libcurl ended with an error.
int ClassifyFailure(CURLcode result, const Attempt& attempt) {
  if (attempt.sinkFailure != kPostOk) return attempt.sinkFailure;
  if (result == CURLE_OPERATION_TIMEDOUT) return kPostTimedOut;
  if (result == CURLE_FILESIZE_EXCEEDED) return kPostAnswerTooLarge;
  if (result == CURLE_PEER_FAILED_VERIFICATION) return ClassifyRejectedCertificate(attempt.curl);
  if (IsTlsFailure(result)) return kPostTlsFailed;
  if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
      result == CURLE_COULDNT_RESOLVE_PROXY) {
    return kPostNoConnection;
  }
  if (IsTransferFailure(result)) return attempt.headerComplete ? kPostReadFailed : kPostSendFailed;
  return kPostLibraryError;
}

std::string LibraryMessage(CURLcode result, const char* error_buffer) {
  return error_buffer[0] != '\0' ? error_buffer : Curl().easyStrerror(result);
}

}  // namespace

// Opens the session, sends the request (again after a 401/407 when the plan
// says so) and reads the answer into the sink.
PostOutcome Exchange(const PostPlan& plan, AnswerSink& sink) {
  if (LoadCurl() == nullptr) return {kPostLibraryOpenFailed, ""};
  BackboneTarget target;
  if (!SplitBackboneUrl(plan.url, target)) return {kPostBadUrl, ""};
  if (target.scheme == "https" && !plan.tls.https) return {kPostBadUrl, ""};

  char error_buffer[CURL_ERROR_SIZE] = {};  // outlives the handle that writes into it
  CurlLibrary library;
  EasyHandle curl(library.ok() ? Curl().easyInit() : nullptr);
  if (!curl || !SetSessionOptions(curl.get(), plan, target, error_buffer)) return {kPostLibraryOpenFailed, ""};
  if (Curl().easySetopt(curl.get(), CURLOPT_URL, UrlWithPort(target).c_str()) != CURLE_OK) {
    return {kPostNoConnection, ""};
  }
  const HeaderList headers = MakeHeaders();

  AuthState state = AuthState::None;
  for (;;) {
    Attempt attempt{plan, curl.get(), sink};
    TraceStep(plan, "HttpOpenRequest");
    if (!headers || !SetRequestOptions(curl.get(), plan, headers.get(), attempt)) {
      TraceStep(plan, "HttpOpenRequest failed");
      return {kPostRequestOpenFailed, ""};
    }
    PostOutcome credentials = SetCredentials(curl.get(), state, plan);
    if (credentials.code != kPostOk) return credentials;

    TraceStep(plan, kTraceRequest);
    TraceStep(plan, plan.body);
    TraceStep(plan, "HttpSendRequest");
    error_buffer[0] = '\0';
    const CURLcode result = Curl().easyPerform(curl.get());
    // A challenge ends its transfer on purpose; how that transfer ended does not matter.
    if (result != CURLE_OK && !attempt.challenged) {
      const int code = ClassifyFailure(result, attempt);
      if (code == kPostSendFailed) TraceStep(plan, kTraceError9);
      return {code, LibraryMessage(result, error_buffer)};
    }
    if (plan.authenticate) {
      long status = 0;
      if (Curl().easyGetinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        return {kPostStatusQueryFailed, ""};
      }
      bool retry = false;
      if (const int failure = NextAuthState(status, state, retry); failure != kPostOk) return {failure, ""};
      if (retry) continue;
    }
    return {FinishAnswer(plan, sink), ""};
  }
}

bool SplitBackboneUrl(const std::string& url, BackboneTarget& target) {
  if (LoadCurl() == nullptr) return false;
  struct UrlCleanup {
    void operator()(CURLU* handle) const { Curl().urlCleanup(handle); }
  };
  const std::unique_ptr<CURLU, UrlCleanup> parsed(Curl().url());
  if (!parsed || Curl().urlSet(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;

  const auto part = [&parsed](CURLUPart which, unsigned flags, std::string& out) {
    char* text = nullptr;
    if (Curl().urlGet(parsed.get(), which, &text, flags) != CURLUE_OK) return false;
    out = text;
    Curl().free(text);
    return true;
  };
  std::string scheme, host, port, path, query;
  if (!part(CURLUPART_SCHEME, 0, scheme) || (scheme != "http" && scheme != "https")) return false;
  if (!part(CURLUPART_HOST, 0, host) || host.empty()) return false;
  if (!part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) return false;
  const int port_number = std::atoi(port.c_str());
  if (port_number < 1 || port_number > 65535) return false;
  if (!part(CURLUPART_PATH, 0, path) || path.empty()) path = "/";
  const bool has_query = part(CURLUPART_QUERY, 0, query);

  target.scheme = scheme;
  target.host = host;
  target.port = port_number;
  target.object = has_query ? path + "?" + query : path;
  return true;
}

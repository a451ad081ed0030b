// The backbone HTTP client's shared part: the three public forms, where the
// answer goes, the debug lines, the authentication rule and the error texts.
// The transport that puts a PostPlan on the wire is per platform
// (backbone_curl.cpp, backbone_winhttp.cpp).
#include "toolkit/backbone_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "backbone_exchange.h"
#include "toolkit/debug_log.h"
#include "toolkit/settings.h"
#include "toolkit/xml.h"

namespace {

constexpr std::size_t kCredentialMessageCapacity = 300;
constexpr std::size_t kLibraryMessageCapacity = 1024;

}  // namespace

void TraceStep(const PostPlan& plan, const std::string& line) {
  if (plan.trace == DebugTrace::Steps) WriteDebugLog(line);
}

void TraceBlock(const PostPlan& plan, const std::string& block) {
  if (plan.trace != DebugTrace::None) WriteDebugLog(block);
}

bool AnswerSink::Open() {
  if (text_ != nullptr) {
    text_->clear();
    return true;
  }
  file_ = std::fopen(path_->c_str(), "wb");
  created_ = file_ != nullptr;
  return created_;
}

bool AnswerSink::Append(const char* data, std::size_t size) {
  received_ += size;
  if (text_ != nullptr) {
    text_->append(data, size);
    return true;
  }
  return file_ != nullptr && std::fwrite(data, 1, size, file_) == size;
}

void AnswerSink::Discard() {
  CloseFile();
  if (created_) std::remove(path_->c_str());
  created_ = false;
}

bool AnswerSink::CloseFile() {
  if (file_ == nullptr) return true;
  const bool flushed = std::fclose(file_) == 0;
  file_ = nullptr;
  return flushed;
}

int OpenAnswer(const PostPlan& plan, AnswerSink& sink) {
  TraceStep(plan, "After HttpSendRequest");
  TraceStep(plan, "Getting response");
  if (!sink.Open()) {
    TraceStep(plan, kTraceError13);
    TraceStep(plan, sink.path());
    return kPostAnswerFileFailed;
  }
  TraceStep(plan, kTraceAnswer);
  return kPostOk;
}

int AppendAnswer(const PostPlan& plan, AnswerSink& sink, const char* data, std::size_t size) {
  if (size > plan.answerLimit - std::min(sink.received(), plan.answerLimit)) return kPostAnswerTooLarge;
  for (std::size_t at = 0; at < size; at += kAnswerBlockSize) {
    const std::size_t block = std::min(kAnswerBlockSize, size - at);
    if (!sink.Append(data + at, block)) return kPostReadFailed;
    TraceBlock(plan, std::string(data + at, block));
  }
  return kPostOk;
}

int FinishAnswer(const PostPlan& plan, AnswerSink& sink) {
  if (sink.received() == 0) return kPostEmptyAnswer;
  if (!sink.Close()) return kPostReadFailed;
  TraceStep(plan, kDebugEnd);
  return kPostOk;
}

int NextAuthState(long status, AuthState& state, bool& retry) {
  retry = false;
  if (status != 401 && status != 407) return kPostOk;
  if (state != AuthState::None) return status == 401 ? kPostServerAuthRepeated : kPostProxyAuthRepeated;
  state = status == 401 ? AuthState::Server : AuthState::Proxy;
  retry = true;
  return kPostOk;
}

namespace {

PostOutcome ExchangeInto(const PostPlan& plan, AnswerSink& sink) {
  PostOutcome outcome = Exchange(plan, sink);
  if (outcome.code != kPostOk) sink.Discard();
  return outcome;
}

// The request text as the HTTP library sends it: its bytes up to the first NUL.
std::string BodyOf(const std::string& request) { return std::string(request.c_str()); }

DebugTrace DebugTraceFor(DebugTrace when_debugging) {
  return DebugLogOn() ? when_debugging : DebugTrace::None;
}

// The client's error codes and texts, all in one place. Callers and the
// dealers' systems match them as they are, the misspelt "Authentification"
// included: never correct them.
void FillErrorRecord(const PostOutcome& outcome, const std::string& url, const std::string& answer_path,
                     BackboneErrorRecord& error) {
  const auto set = [&error](const char* code, std::string text) {
    error.code = code;
    error.text = std::move(text);
  };
  switch (outcome.code) {
    case kPostBadUrl: return set("ZUVA001E", "URL = " + url);
    case kPostLibraryOpenFailed: return set("ZUVA002E", "InternetOpen");
    case kPostNoConnection: return set("ZUVA002E", "InternetConnect");
    case kPostRequestOpenFailed: return set("ZUVA002E", "OpenRequest");
    case kPostSendFailed: return set("ZUVA002E", "SendRequest");
    case kPostStatusQueryFailed: return set("ZUVA002E", "HttpQueryInfo");
    case kPostProxyAuthRepeated:
    case kPostServerAuthRepeated: return set("ZUVA002E", "Authentification");
    case kPostProxyUserFailed:
    case kPostProxyPasswordFailed:
    case kPostUserFailed:
    case kPostPasswordFailed:
      return set("ZUVA003E", outcome.libraryMessage.substr(0, kCredentialMessageCapacity));
    case kPostAnswerFileFailed: return set("ZUVA004E", answer_path);
    case kPostAnswerTooLarge: return set("ZUVA005E", BackboneFailureText(outcome.code, ""));
    case kPostReadFailed:
    case kPostEmptyAnswer: return set("ZUVA005E", "");
    case kPostCertificateUntrusted:
    case kPostHostNameMismatch:
    case kPostCertificateExpired:
    case kPostTlsFailed: return set("ZUVA007E", BackboneFailureText(outcome.code, ""));
    default: return set("ZUVA006E", outcome.libraryMessage.substr(0, kLibraryMessageCapacity));
  }
}

BackboneTls& InstalledTls() {
  static BackboneTls tls;
  return tls;
}

BackboneLimits& InstalledLimits() {
  static BackboneLimits limits;
  return limits;
}

}  // namespace

void InstallBackboneTls(const BackboneTls& tls) { InstalledTls() = tls; }

const BackboneTls& CurrentBackboneTls() { return InstalledTls(); }

BackboneTls ReadBackboneTls(const std::string& settings_file, const std::string& section, IniReaderForm form) {
  BackboneTls tls;
  std::string https;
  ReadIniValue(section, "Https", https, settings_file, form);
  tls.https = !https.empty() && https[0] != '0';
  if (!ReadIniValue(section, "CaFile", tls.caFile, settings_file, form)) tls.caFile.clear();
  return tls;
}

void InstallBackboneLimits(const BackboneLimits& limits) { InstalledLimits() = limits; }

const BackboneLimits& CurrentBackboneLimits() { return InstalledLimits(); }

BackboneLimits ReadBackboneLimits(const std::string& settings_file, const std::string& section, IniReaderForm form) {
  BackboneLimits limits;
  std::string value;
  if (!ReadIniValue(section, "MaxAnswerSize", value, settings_file, form)) return limits;
  const unsigned long long bytes = std::strtoull(value.c_str(), nullptr, 10);
  if (bytes > 0 && bytes <= std::numeric_limits<std::size_t>::max()) limits.answerLimit = static_cast<std::size_t>(bytes);
  return limits;
}

std::string BackboneFailureText(int code, const std::string& otherwise) {
  switch (code) {
    case kPostAnswerTooLarge: return "Answer too large";
    case kPostCertificateUntrusted: return "Certificate not trusted";
    case kPostHostNameMismatch: return "Host name does not match the certificate";
    case kPostCertificateExpired: return "Certificate expired";
    case kPostTlsFailed: return "TLS connection failed";
    default: return otherwise;
  }
}

int PostToBackbone(const std::string& agent, const std::string& url, const std::string& request,
                   const std::string& answer_path, const BackboneTimeouts& timeouts) {
  const PostPlan plan{.agent = agent,
                      .url = url,
                      .body = BodyOf(request),
                      .timeouts = timeouts,
                      .trace = DebugTraceFor(DebugTrace::Steps)};
  AnswerSink sink(answer_path);
  return ExchangeInto(plan, sink).code;
}

int PostToBackbone(const std::string& agent, const std::string& url, const std::string& user,
                   const std::string& password, std::string& text, const BackboneTimeouts& timeouts) {
  OwnCZuvaXml document;
  if (!document.Parse(text)) return kPostNotXml;
  document.GetText(text);

  const PostPlan plan{.agent = agent,
                      .url = url,
                      .body = BodyOf(text),
                      .timeouts = timeouts,
                      .authenticate = true,
                      .user = user,
                      .password = password,
                      .trace = DebugTraceFor(DebugTrace::Blocks)};
  AnswerSink sink(text);
  return ExchangeInto(plan, sink).code;
}

int PostToBackbone(const std::string& agent, const std::string& url, const std::string& user,
                   const std::string& password, const std::string& request, const std::string& answer_path,
                   BackboneErrorRecord& error, const BackboneTimeouts& timeouts) {
  const PostPlan plan{.agent = agent,
                      .url = url,
                      .body = BodyOf(request),
                      .timeouts = timeouts,
                      .authenticate = true,
                      .user = user,
                      .password = password};
  AnswerSink sink(answer_path);
  const PostOutcome outcome = ExchangeInto(plan, sink);
  if (outcome.code == kPostOk) return 0;
  FillErrorRecord(outcome, url, answer_path, error);
  return 1;
}

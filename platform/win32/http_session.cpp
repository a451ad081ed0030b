#include "platform/http_session.h"

#include <windows.h>
#include <winhttp.h>

#include <climits>
#include <string>

#include "wide_text.h"

namespace platform {
namespace {

// WinHTTP's errors as the client reports them, with words of our own: the
// stack's message table is not on every system (wine has none).
struct ErrorRow {
  DWORD error;
  HttpFailure failure;
  const char* text;
};
constexpr ErrorRow kErrorTable[] = {
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, HttpFailure::kConnect, "The server name or address could not be resolved"},
    {ERROR_WINHTTP_CANNOT_CONNECT, HttpFailure::kConnect, "A connection with the server could not be established"},
    {ERROR_WINHTTP_TIMEOUT, HttpFailure::kTimeout, "The operation timed out"},
    {ERROR_WINHTTP_CONNECTION_ERROR, HttpFailure::kTransfer, "The connection with the server was reset"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, HttpFailure::kTransfer, "The server response could not be parsed"},
    {ERROR_WINHTTP_RESEND_REQUEST, HttpFailure::kTransfer, "The request must be resent"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, HttpFailure::kCertificateUntrusted,
     "The certificate was issued by an untrusted authority"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, HttpFailure::kHostNameMismatch,
     "The certificate's common name is incorrect"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, HttpFailure::kCertificateExpired,
     "The certificate has expired or is not yet valid"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, HttpFailure::kTls, "The certificate is invalid"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, HttpFailure::kTls, "The certificate has been revoked"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, HttpFailure::kTls, "The certificate's revocation could not be checked"},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, HttpFailure::kTls, "The certificate is not valid for this usage"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, HttpFailure::kTls, "An error occurred in the secure channel"},
    {ERROR_WINHTTP_SECURE_FAILURE, HttpFailure::kTls, "A security error occurred"},
};

// A secure failure in general words, told apart by what the TLS check found.
HttpFailure SecureFailureFrom(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return HttpFailure::kCertificateUntrusted;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return HttpFailure::kHostNameMismatch;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return HttpFailure::kCertificateExpired;
  return HttpFailure::kTls;
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD info_length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      info_length < sizeof(DWORD)) {
    return;
  }
  *reinterpret_cast<DWORD*>(context) = *static_cast<const DWORD*>(info);
}

// A limit in WinHTTP's terms: zero is no limit.
int Milliseconds(std::chrono::milliseconds limit) {
  if (limit.count() <= 0 || limit.count() > INT_MAX) return INT_MAX;
  return static_cast<int>(limit.count());
}

// The user's static proxy setting ("Internet options"), when there is one.
bool UserProxy(std::wstring& proxy, std::wstring& bypass) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return false;
  if (config.lpszProxy != nullptr) proxy = config.lpszProxy;
  if (config.lpszProxyBypass != nullptr) bypass = config.lpszProxyBypass;
  for (wchar_t* text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
  return !proxy.empty();
}

// Whether the machine's WinHTTP setting names a proxy.
bool MachineProxySet() {
  WINHTTP_PROXY_INFO info = {};
  if (!WinHttpGetDefaultProxyConfiguration(&info)) return false;
  const bool named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr;
  for (wchar_t* text : {info.lpszProxy, info.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
  return named;
}

// WinHTTP resolves names on pool threads that can still be running after the
// last handle is closed: were WinHTTP unloaded with a library that imports it
// (Kolvit.dll, released by its host), such a thread would run unmapped code.
// Kept for the life of the process once a session is opened.
void KeepWinHttpLoaded() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"winhttp.dll", &module);
}

}  // namespace

HttpSession::~HttpSession() {
  CloseRequest();
  if (connection_ != nullptr) WinHttpCloseHandle(connection_);
  if (session_ != nullptr) WinHttpCloseHandle(session_);
}

bool HttpSession::Fail(unsigned long error) {
  failure_ = HttpFailure::kOther;
  message_ = SystemMessage(error);
  for (const ErrorRow& row : kErrorTable) {
    if (row.error != error) continue;
    failure_ = row.failure;
    message_ = row.text;
  }
  if (error == ERROR_WINHTTP_SECURE_FAILURE) failure_ = SecureFailureFrom(secureFailureFlags_);
  return false;
}

bool HttpSession::Open(const std::string& agent, const HttpProxy& proxy) {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring name, bypass;
  switch (proxy.kind) {
    case HttpProxy::Kind::kDirect: break;
    case HttpProxy::Kind::kNamed:
      access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      name = Wide(proxy.name);
      break;
    case HttpProxy::Kind::kMachine:
      if (MachineProxySet()) {
        access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
      } else if (UserProxy(name, bypass)) {
        access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      }
      break;
  }
  session_ = WinHttpOpen(Wide(agent).c_str(), access, name.empty() ? WINHTTP_NO_PROXY_NAME : name.c_str(),
                         bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
  if (session_ == nullptr) return Fail(GetLastError());
  KeepWinHttpLoaded();
  // TLS 1.2 or later; systems that know no TLS 1.3 flag refuse it, and then keep TLS 1.2 alone.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return true;
}

bool HttpSession::Connect(const std::string& host, int port) {
  connection_ = WinHttpConnect(session_, Wide(host).c_str(), static_cast<INTERNET_PORT>(port), 0);
  return connection_ != nullptr || Fail(GetLastError());
}

bool HttpSession::OpenRequest(const std::string& object, bool secure) {
  CloseRequest();
  secureFailureFlags_ = 0;
  request_ = WinHttpOpenRequest(connection_, L"POST", Wide(object).c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (request_ == nullptr) return Fail(GetLastError());
  // The client answers 401 and 407 itself, once: the stack must not retry on its own.
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secureFailureFlags_);
  const bool set = WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) &&
                   WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) &&
                   WinHttpSetStatusCallback(request_, OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0) !=
                       WINHTTP_INVALID_STATUS_CALLBACK;
  return set || Fail(GetLastError());
}

bool HttpSession::SetCredentials(bool for_proxy, const std::string& user, const std::string& password) {
  const DWORD target = for_proxy ? WINHTTP_AUTH_TARGET_PROXY : WINHTTP_AUTH_TARGET_SERVER;
  return WinHttpSetCredentials(request_, target, WINHTTP_AUTH_SCHEME_BASIC, Wide(user).c_str(),
                               Wide(password).c_str(), nullptr) ||
         Fail(GetLastError());
}

bool HttpSession::AddHeader(const std::string& line) {
  const std::wstring wide = Wide(line);
  return WinHttpAddRequestHeaders(request_, wide.c_str(), static_cast<DWORD>(wide.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) ||
         Fail(GetLastError());
}

bool HttpSession::LimitWaits(std::chrono::milliseconds connect, std::chrono::milliseconds wait) {
  const int each = Milliseconds(wait);
  return WinHttpSetTimeouts(request_, Milliseconds(connect), Milliseconds(connect), each, each) ||
         Fail(GetLastError());
}

bool HttpSession::Send(const std::string& headers, const std::string& body) {
  const std::wstring header_lines = Wide(headers);
  if (!WinHttpSendRequest(request_, header_lines.c_str(), static_cast<DWORD>(header_lines.size()),
                          const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                          static_cast<DWORD>(body.size()), 0)) {
    return Fail(GetLastError());
  }
  return WinHttpReceiveResponse(request_, nullptr) || Fail(GetLastError());
}

bool HttpSession::Status(long& status) {
  DWORD code = 0;
  DWORD size = sizeof code;
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return Fail(GetLastError());
  }
  status = static_cast<long>(code);
  return true;
}

bool HttpSession::ContentLength(std::uint64_t& length) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  wchar_t* end = nullptr;
  length = wcstoull(text, &end, 10);
  return end != text && *end == L'\0';
}

bool HttpSession::Read(char* buffer, std::size_t capacity, std::size_t& got) {
  DWORD read = 0;
  if (!WinHttpReadData(request_, buffer, static_cast<DWORD>(capacity), &read)) return Fail(GetLastError());
  got = read;
  return true;
}

void HttpSession::CloseRequest() {
  if (request_ == nullptr) return;
  WinHttpSetStatusCallback(request_, nullptr, 0, 0);
  WinHttpCloseHandle(request_);
  request_ = nullptr;
}

}  // namespace platform

// One HTTP session over the system's own HTTP stack: WinHTTP. Windows only;
// on Linux the backbone client speaks through libcurl instead.
//
// The steps follow the stack's own: Open (the library, with its proxy),
// Connect (host and port; nothing goes on the wire yet), OpenRequest, Send
// (the request goes out and the answer's header comes back), Status, Read.
// A failed step returns false and leaves failure() and message() set; every
// handle is closed by CloseRequest or the destructor, on every path. Texts are
// in the ANSI code page. Redirects are never followed and no cookies are kept.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What went wrong, in the words the client reports.
enum class HttpFailure {
  kNone,
  kConnect,               // the host cannot be resolved or reached
  kTimeout,               // a time limit ran out
  kTransfer,              // the connection broke, or the answer is no HTTP
  kCertificateUntrusted,  // https: no trusted authority vouches for the certificate
  kHostNameMismatch,      // https: the certificate is for another host
  kCertificateExpired,    // https: the certificate is out of its dates
  kTls,                   // https: any other TLS failure
  kOther,                 // anything else the stack reports
};

// Where the session's requests go.
struct HttpProxy {
  enum class Kind {
    kMachine,  // the machine's WinHTTP setting, else the user's static proxy setting, else direct
    kDirect,
    kNamed,  // through `name` ("host:port")
  };
  Kind kind = Kind::kMachine;
  std::string name;
};

class HttpSession {
 public:
  HttpSession() = default;
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  bool Open(const std::string& agent, const HttpProxy& proxy);
  // host without brackets for IPv6; port 1..65535.
  bool Connect(const std::string& host, int port);
  // A POST of object ("/path?query"); closes the request opened before.
  bool OpenRequest(const std::string& object, bool secure);
  // Basic credentials for the server or the proxy, sent with the request.
  bool SetCredentials(bool for_proxy, const std::string& user, const std::string& password);
  // Limits for connecting and for each later wait (sending, the header,
  // each read) of the open request; zero means no limit.
  bool LimitWaits(std::chrono::milliseconds connect, std::chrono::milliseconds wait);
  // Sends the request with its added header lines ("Name: value", CR LF
  // between lines) and body, and waits for the answer's header.
  bool Send(const std::string& headers, const std::string& body);
  bool Status(long& status);
  // The answer's Content-Length; false when it announced none.
  bool ContentLength(std::uint64_t& length);
  // Up to capacity bytes of the answer's body; got == 0 at its end.
  bool Read(char* buffer, std::size_t capacity, std::size_t& got);
  void CloseRequest();

  HttpFailure failure() const { return failure_; }
  const std::string& message() const { return message_; }  // the stack's words for the failure

 private:
  bool Fail(unsigned long error);

  void* session_ = nullptr;
  void* connection_ = nullptr;
  void* request_ = nullptr;
  unsigned long secureFailureFlags_ = 0;  // what the TLS check found, from the status callback
  HttpFailure failure_ = HttpFailure::kNone;
  std::string message_;
};

}  // namespace platform

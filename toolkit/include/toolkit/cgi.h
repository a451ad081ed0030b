// The CGI request of a service process: environment, body, reply output.
#pragma once
#include <cstdint>
#include <string>

class ZuvaCgi {
 public:
  enum Kind : std::uint8_t { kOther = 0, kUrlEncodedPost = 1, kMultipartPost = 2, kGet = 3 };
  enum BodyResult { kBodyRead = 0, kNoBody = 1, kNoMemory = 2, kShortRead = 3 };

  // with_charset: the header names "; charset=utf-8" (the browser gateway).
  explicit ZuvaCgi(bool with_charset = false);
  virtual ~ZuvaCgi() = default;

  void ReadEnvironment();
  // Reads exactly content_length bytes of standard input.
  int ReadBody();
  void WriteHeader(const std::string& content_type);
  // Writes the text up to its first NUL byte, unchanged.
  void WriteText(const std::string& text);

  // The body as a text: up to the content length or its first NUL byte.
  std::string BodyText() const;

  std::uint8_t request_kind = kOther;
  std::string server_software, server_name, gateway_interface, server_protocol, server_port;
  std::string request_method;  // lower-cased
  std::string path_info, path_translated, script_name, query_string, remote_host, remote_addr;
  std::string auth_type, remote_user, remote_ident;
  std::string content_type;  // lower-cased, at most 1023 bytes
  std::string http_cookie;
  std::int32_t content_length = 0;
  std::string http_accept, http_user_agent, http_referer;
  std::string body;  // exactly the bytes read

 private:
  bool with_charset_;
};

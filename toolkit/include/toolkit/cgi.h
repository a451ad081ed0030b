// The CGI request of a service process: environment, body, reply output.
//
// One object per request (the program frame's ServiceRequest holds it),
// created first thing and kept until the end of the request:
// ReadEnvironment, ReadBody, then at most one WriteHeader and one WriteText.
// Texts are bytes; an unset variable reads as "". Nothing is converted:
// standard input and output carry the bytes unchanged (binary mode).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// One line on standard error, which the web server writes to its error log:
// "zuva: " and the text. Allocates nothing, so it works out of memory too.
void ReportFailure(const char* text) noexcept;

class ZuvaCgi {
 public:
  enum Kind : std::uint8_t { kOther = 0, kUrlEncodedPost = 1, kMultipartPost = 2, kGet = 3 };
  enum class BodyResult { kBodyRead, kNoBody, kNoMemory, kShortRead, kTooLarge };

  // Capacity of the content type buffer, terminating NUL included.
  static constexpr std::size_t kContentTypeCapacity = 1024;
  // The largest body a program takes: above the largest message the system
  // exchanges (a ListOrder answer of 20,000 orders in each list section at the
  // full line length, 12.8 MB) and four times the largest request (a list of
  // 20,000 orders, 3.9 MB); README "Security". The web server's
  // configurations refuse larger bodies before a program starts.
  static constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;

  // with_charset: the header names "; charset=utf-8" (the browser gateway).
  explicit ZuvaCgi(bool with_charset = false);
  // The same on other streams (tests); the object does not close them.
  ZuvaCgi(bool with_charset, std::FILE* input, std::FILE* output);

  // Reads the variables below and sets the request kind: 1 for a "post" of
  // exactly "application/x-www-form-urlencoded", 2 for exactly
  // "multipart/form-data" (parameters such as a boundary match neither), 3 for
  // "get", else 0 (a "text/xml" post from the backbone is 0).
  void ReadEnvironment();
  // Reads exactly contentLength bytes of standard input into body.
  // kNoBody when the length is 0; kNoMemory when the buffer cannot be had (a
  // negative length included; the body is then drained and a line reported
  // unless the length was negative); kShortRead when fewer bytes arrive; kTooLarge
  // when the length is over kBodyLimit: the body is then read and dropped a
  // piece at a time, never held, and body stays empty.
  BodyResult ReadBody();
  // "Content-type: <type>\r\n\r\n" ("text/html" when type is empty), with
  // "; charset=utf-8" before the CR LF pair when constructed so. More header
  // lines, each "Name: value\r\n", follow the Content-type line. It goes out
  // together with the text, in one write.
  void WriteHeader(const std::string& content_type, const std::string& more_lines = "");
  // Writes the text up to its first NUL byte, unchanged. A body not read by
  // then (CONTENT_LENGTH bytes) is read and dropped first.
  void WriteText(const std::string& text);

  // The body as a text: up to the content length or its first NUL byte.
  std::string BodyText() const;
  // True once WriteText has written a reply.
  bool Replied() const { return replied_; }

  std::uint8_t requestKind = kOther;
  std::string serverSoftware, serverName, gatewayInterface, serverProtocol, serverPort;
  std::string requestMethod;  // lower-cased
  std::string pathInfo, pathTranslated, scriptName, queryString, remoteHost, remoteAddr;
  std::string authType, remoteUser, remoteIdent;
  std::string contentType;  // lower-cased, at most kContentTypeCapacity - 1 bytes
  std::string httpCookie;
  std::int32_t contentLength = 0;  // CONTENT_LENGTH as the C library's decimal conversion reads it
  std::string httpAccept, httpUserAgent, httpReferer;
  std::string body;  // exactly the bytes read

 private:
  bool with_charset_;
  std::FILE* input_;
  std::FILE* output_;
  std::string pending_header_;  // written together with the text
  bool body_taken_ = false;     // the body was read, or dropped before the reply
  bool replied_ = false;

  void DiscardUnreadBody();
  void DrainInput(std::size_t length);
};

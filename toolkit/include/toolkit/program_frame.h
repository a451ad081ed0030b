// The program frame: what every program's main does, written once. A CGI
// service's main names its start-up values, its envelope and its handler and
// calls RunService; a program with start-up steps of its own calls RunProgram.
//
// The frame keeps one request's state in a ServiceRequest it creates for that
// request, so that one process could serve several requests in a row. What
// still lives in statics is installed afresh at the start of every request
// (the envelope values and the CGI object they write through, the service
// settings and debug flag, a poster's TLS settings, a program's own settings);
// nothing of one request is read by the next.
#pragma once
#include <string>

#include "toolkit/cgi.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"

// A program ends with this code whatever happens: a reply that never came is
// reported by the web server, not by the exit code.
constexpr int kProgramExitCode = 0;

// Runs the program's work and returns its exit code. The one catch-everything:
// no exception (out of memory) crosses main.
template <typename Work>
int RunProgram(Work&& work) noexcept {
  try {
    work();
  } catch (...) {
    // Nothing more can be sent: the web server reports the missing reply.
  }
  return kProgramExitCode;
}

// One request: its CGI object (environment, body, the reply's one write) and
// the body as text, once read.
struct ServiceRequest {
  explicit ServiceRequest(bool with_charset = false) : cgi(with_charset) {}
  ZuvaCgi cgi;
  std::string body;
};

// An XMLMSG service: everything RunService needs to know of it.
struct ServiceProgram {
  const ServiceStart& (*start)();     // settings files, the GET and environment exceptions
  void (*install)(ZuvaCgi& cgi);      // installs the service's envelope values for this request
  // The service's own settings, read from the same one read of the settings
  // file as the start-up values (nullptr: none).
  void (*read_settings)(const ServiceSettings& settings);
  void (*handle)(ServiceRequest& request);  // answers the body with exactly one reply
};

// The steps of every XMLMSG service: install the envelope, answer a GET and an
// unknown program folder, find the settings, read and log the body (see
// StartServiceRequest), then hand the request to the program's handler. A body
// that cannot be read gets no reply. Registry values are read once per request.
int RunService(const ServiceProgram& program) noexcept;

// The program frame: what every program's main does, written once. A CGI
// service's main names its start-up values, its envelope and its handler and
// calls RunService; a CGI program with start-up steps of its own (Halmo) calls
// RunCgiProgram, and a program that is no CGI program (Nudra, the kolvit tool)
// RunProgram.
//
// A CGI program serves one request when the web server starts it and a loop
// of requests when a FastCGI process manager does (platform/fastcgi.h). The
// frame keeps one request's state in a ServiceRequest it creates for that
// request, and the FastCGI host gives each request exactly its own
// environment. The reply helpers reach the request through values that still
// live in statics,
// because every command file sends its reply without a request object passed
// down to it; each is set afresh at the start of every request, so nothing of
// one request is read by the next:
//  - the envelope values and the CGI object replies go through (installed by
//    the program's install step; Halmo's gateway settings likewise),
//  - the service settings: folder, files, debug flag (emptied by the frame
//    before each request, then set by StartServiceRequest or Halmo's start),
//  - the backbone's TLS settings and answer limit of a program that posts (its settings step),
//  - Brisko's own settings and brand letter (its settings step and handler),
//  - the registry and settings-file caches, which live only while the frame's
//    RegistryReadOnce and ProfileReadOnce scopes do.
// Process-wide on purpose: the random seed (Brisko's main), Halmo's XSLT
// security preferences and its parsed style sheet (reloaded when the file
// changes), which no request changes.
#pragma once
#include <functional>
#include <new>
#include <string>
#include <type_traits>

#include "platform/fastcgi.h"
#include "platform/streams.h"
#include "toolkit/cgi.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"

// A program whose work returns nothing ends with this code whatever happens:
// a reply that never came is reported by the web server, not by the exit code.
constexpr int kProgramExitCode = 0;

// Runs the program's work and returns its exit code: the work's own result
// when it returns one (the kolvit tool's 0, 1 or 2), else kProgramExitCode;
// failed_code when an exception ends the work. The one catch-everything: no
// exception (out of memory) crosses main, and none passes unreported.
template <typename Work>
int RunProgram(Work&& work, int failed_code = kProgramExitCode) noexcept {
  // Bodies and replies are bytes: no line-end translation on any platform.
  platform::UseBinaryStandardStreams();
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      return kProgramExitCode;
    } else {
      return work();
    }
  } catch (const std::bad_alloc&) {
    // Nothing more can be sent: the web server reports the missing reply.
    ReportFailure("out of memory, the request ended without its reply");
  } catch (...) {
    ReportFailure("unexpected failure, the request ended without its reply");
  }
  return failed_code;
}

// Serves a CGI program's requests: one on standard input and output when the
// web server started it, or each request of the FastCGI loop, each under its
// own catch-everything, so that a request that fails (out of memory) costs
// that request alone. Returns the exit code.
int RunCgiProgram(const std::function<void(const platform::RequestStreams&)>& serve) noexcept;

// One request: its CGI object (environment, body, the reply's one write) and
// the body as text, once read.
struct ServiceRequest {
  ServiceRequest(bool with_charset, const platform::RequestStreams& streams)
      : cgi(with_charset, streams.input, streams.output) {}
  ZuvaCgi cgi;
  std::string body;
};

// A request that ran out of memory: gives its body back and, when no reply has
// gone out yet, sends `answer` (the program's reply to a body it cannot read);
// one line on standard error either way. Should the answer run out of memory
// too, the frame's catch-everything reports that.
void AnswerOutOfMemory(ServiceRequest& request, const std::function<void()>& answer);

// An XMLMSG service: everything RunService needs to know of it.
struct ServiceProgram {
  const ServiceStart& (*start)();     // settings files, the GET and environment exceptions
  void (*install)(ZuvaCgi& cgi);      // installs the service's envelope values for this request
  // The service's own settings, read from the same one read of the settings
  // file as the start-up values (nullptr: none).
  void (*readSettings)(const ServiceSettings& settings);
  void (*handle)(ServiceRequest& request);  // answers the body with exactly one reply
};

// The steps of every XMLMSG service: install the envelope, answer a GET and an
// unknown program folder, find the settings, read and log the body (see
// StartServiceRequest), then hand the request to the program's handler. A
// short body gets no reply. A request that runs out of memory before its reply
// went out is answered with the GET's exception ("message not readable", ID
// "0") and reported on standard error. Registry values are read once per request.
int RunService(const ServiceProgram& program) noexcept;

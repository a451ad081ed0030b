// Serving a loop of requests as a FastCGI server, the long-lived form of a CGI
// program.
//
// A FastCGI process manager starts the program with a listening socket as its
// standard input; a web server that runs it as a CGI program gives it a pipe
// or a file there. The protocol library (libfcgi) is loaded only once the
// program finds itself a FastCGI server, so a CGI start pays one system call
// for the test and nothing more. Windows has no FastCGI host: a program there
// is always a CGI program.
#pragma once
#include <cstdio>
#include <functional>

namespace platform {

// Where one request's body is read from and its reply written to: standard
// input and output for a CGI request, the FastCGI request's streams in the
// loop. The streams belong to whoever serves the request; a handler neither
// closes them nor keeps them beyond the request.
struct RequestStreams {
  std::FILE* input;
  std::FILE* output;
};

// True when standard input is a listening socket: a FastCGI process manager
// started the program.
bool StartedAsFastCgiServer();

// Accepts and serves requests one after another until the process manager
// asks the program to stop (SIGTERM or SIGUSR1: a request being served is
// finished first) or accepting fails. For each request the process
// environment holds exactly the request's parameters (the web server's
// variables and its configured values) while serve runs and nothing after it;
// the reply is complete and the connection closed when the next request is
// accepted. Programs the requests start are reaped as they end, so none is
// left a zombie. serve must not throw. False when the protocol library cannot
// be loaded (a line on standard error says so; nothing was served).
bool ServeFastCgiRequests(const std::function<void(const RequestStreams&)>& serve);

}  // namespace platform

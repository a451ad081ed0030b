#include "platform/fastcgi.h"

#include <fcgiapp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "started_programs.h"

namespace platform {

namespace {

// Standard input of a program that a FastCGI process manager started.
constexpr int kListeningSocket = 0;

// The functions of libfcgi the loop uses, looked up by name: the programs do
// not link the library, so a CGI start never loads it.
struct FastCgiLibrary {
  DynamicLibrary library;
  int (*init)() = nullptr;
  int (*initRequest)(FCGX_Request*, int, int) = nullptr;
  int (*accept)(FCGX_Request*) = nullptr;
  void (*finish)(FCGX_Request*) = nullptr;
  int (*getStr)(char*, int, FCGX_Stream*) = nullptr;
  int (*putStr)(const char*, int, FCGX_Stream*) = nullptr;

  bool Load() {
    if (!library.LoadBySystemSearch("libfcgi.so.0")) return false;
    const bool found = Find(init, "FCGX_Init") && Find(initRequest, "FCGX_InitRequest") &&
                       Find(accept, "FCGX_Accept_r") && Find(finish, "FCGX_Finish_r") && Find(getStr, "FCGX_GetStr") &&
                       Find(putStr, "FCGX_PutStr");
    // Never released: the process serves requests until it ends.
    library.KeepLoaded();
    return found;
  }

  template <typename Function>
  bool Find(Function& function, const char* name) {
    function = reinterpret_cast<Function>(library.Symbol(name));
    return function != nullptr;
  }
};

FastCgiLibrary& Library() {
  static FastCgiLibrary library;
  return library;
}

// Set by the stop signals; read between requests.
volatile sig_atomic_t g_stop_asked = 0;
// True while the loop waits for the next request: nothing is under way then,
// so a stop signal may end the process at once.
volatile sig_atomic_t g_waiting = 0;

void OnStopSignal(int) {
  g_stop_asked = 1;
  if (g_waiting) _exit(0);
}

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarted system calls: a signal never fails a request's reads or writes.
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

void InstallStopHandlers() {
  Handle(SIGTERM, OnStopSignal);
  Handle(SIGUSR1, OnStopSignal);
  // A web server that hung up is seen as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
}

// Nobody in this process waits for a child it started (Nudra runs on its
// own), so the loop reaps the programs StartProgram started that have ended
// while it waits for the next request. Ended children are announced through a descriptor, not a
// handler: the protocol library waits with select() at places where an
// interrupted call drops the connection.
int ChildEndedDescriptor() {
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &child_ended, nullptr) != 0) return -1;
  return signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK);
}

void ReapEndedChildren(int child_ended) {
  signalfd_siginfo info;
  while (read(child_ended, &info, sizeof info) > 0) {
  }
  ReapEndedPrograms();
}

// Returns once a connection waits on the listening socket (or the socket
// fails), reaping children as they end meanwhile.
void WaitForConnection(int child_ended) {
  pollfd watched[2] = {{kListeningSocket, POLLIN, 0}, {child_ended, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) ReapEndedChildren(child_ended);
    if (watched[0].revents != 0) return;
  }
}

// The request's streams as C streams, so that the code that serves a CGI
// request reads and writes them unchanged.
ssize_t ReadRequestStream(void* cookie, char* buffer, size_t size) {
  const int wanted = size > 65536 ? 65536 : static_cast<int>(size);
  const int got = Library().getStr(buffer, wanted, static_cast<FCGX_Stream*>(cookie));
  return got < 0 ? -1 : got;
}

ssize_t WriteRequestStream(void* cookie, const char* buffer, size_t size) {
  size_t written = 0;
  while (written < size) {
    const size_t left = size - written;
    const int piece = left > 65536 ? 65536 : static_cast<int>(left);
    if (Library().putStr(buffer + written, piece, static_cast<FCGX_Stream*>(cookie)) != piece) return -1;
    written += static_cast<size_t>(piece);
  }
  return static_cast<ssize_t>(written);
}

std::FILE* OpenRequestStream(FCGX_Stream* stream, const char* mode) {
  cookie_io_functions_t functions = {};
  functions.read = ReadRequestStream;
  functions.write = WriteRequestStream;
  return fopencookie(stream, mode, functions);
}

// The body the request's handler left unread: a web server that is still
// sending it when the connection closes would lose the reply.
void DrainInput(FCGX_Stream* input) {
  char buffer[4096];
  while (Library().getStr(buffer, sizeof buffer, input) > 0) {
  }
}

// The environment of one request: exactly its parameters. The texts are kept
// here (putenv keeps the pointers), so that no request's values pile up in
// the C library's own copies as setenv's would.
class RequestEnvironment {
 public:
  explicit RequestEnvironment(FCGX_ParamArray parameters) {
    clearenv();
    for (char** parameter = parameters; parameter != nullptr && *parameter != nullptr; ++parameter) {
      texts_.emplace_back(*parameter);
    }
    for (std::string& text : texts_) {
      if (text.find('=') != std::string::npos) putenv(text.data());
    }
  }
  ~RequestEnvironment() { clearenv(); }
  RequestEnvironment(const RequestEnvironment&) = delete;
  RequestEnvironment& operator=(const RequestEnvironment&) = delete;

 private:
  std::vector<std::string> texts_;
};

void ServeOne(FCGX_Request& request, const std::function<void(const RequestStreams&)>& serve) {
  std::FILE* input = OpenRequestStream(request.in, "r");
  std::FILE* output = OpenRequestStream(request.out, "w");
  if (input != nullptr && output != nullptr) {
    RequestEnvironment environment(request.envp);
    serve(RequestStreams{input, output});
  }
  if (input != nullptr) std::fclose(input);
  if (output != nullptr) std::fclose(output);
  DrainInput(request.in);
}

}  // namespace

bool StartedAsFastCgiServer() {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  return getpeername(kListeningSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 && errno == ENOTCONN;
}

bool ServeFastCgiRequests(const std::function<void(const RequestStreams&)>& serve) {
  FastCgiLibrary& library = Library();
  if (!library.Load() || library.init() != 0) {
    std::fputs("the FastCGI library libfcgi.so.0 cannot be loaded\n", stderr);
    return false;
  }
  InstallStopHandlers();
  const int child_ended = ChildEndedDescriptor();
  FCGX_Request request;
  if (child_ended < 0 || library.initRequest(&request, kListeningSocket, 0) != 0) return false;
  while (!g_stop_asked) {
    g_waiting = 1;
    // A stop asked for just before the wait began is seen here, not missed.
    if (g_stop_asked) break;
    WaitForConnection(child_ended);
    const int accepted = library.accept(&request);
    g_waiting = 0;
    if (accepted < 0) break;
    ServeOne(request, serve);
    library.finish(&request);
  }
  g_waiting = 0;
  library.finish(&request);
  ReapEndedChildren(child_ended);
  return true;
}

}  // namespace platform

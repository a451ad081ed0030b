// What the backbone client's shared part and its transport (libcurl on Linux,
// WinHTTP on Windows) say to each other. The shared part builds a PostPlan for
// each of the three forms and turns the outcome into results and error
// records; a transport puts one plan on the wire, with the same steps, debug
// lines and codes on every platform.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "toolkit/backbone_client.h"

// How much of an exchange goes to the debug log.
enum class DebugTrace { None, Blocks, Steps };

// Everything one call needs; built by the three public forms.
struct PostPlan {
  std::string agent;
  std::string url;
  std::string body;  // the request text up to its first NUL
  BackboneTimeouts timeouts;
  BackboneTls tls = CurrentBackboneTls();
  std::size_t answerLimit = CurrentBackboneLimits().answerLimit;
  bool authenticate = false;  // answer 401/407 once with the credentials
  std::string user{};
  std::string password{};
  DebugTrace trace = DebugTrace::None;
};

struct PostOutcome {
  int code = kPostOk;
  std::string libraryMessage;  // the HTTP library's words for codes 5 to 8, 16 and 17
};

inline constexpr std::size_t kAnswerBlockSize = 1024;

void TraceStep(const PostPlan& plan, const std::string& line);
void TraceBlock(const PostPlan& plan, const std::string& block);

// Where the answer goes: a file (created, or emptied, only once an answer has
// arrived, and removed again when the exchange fails) or a text.
class AnswerSink {
 public:
  explicit AnswerSink(const std::string& path) : path_(&path) {}
  explicit AnswerSink(std::string& text) : text_(&text) {}
  ~AnswerSink() { CloseFile(); }
  AnswerSink(const AnswerSink&) = delete;
  AnswerSink& operator=(const AnswerSink&) = delete;

  const std::string& path() const { return *path_; }
  std::size_t received() const { return received_; }

  bool Open();
  bool Append(const char* data, std::size_t size);
  // Completes a file answer; false when the last bytes could not be written.
  bool Close() { return CloseFile(); }
  // Throws away a file answer after a failure.
  void Discard();

 private:
  bool CloseFile();

  const std::string* path_ = nullptr;
  std::string* text_ = nullptr;
  std::FILE* file_ = nullptr;
  bool created_ = false;
  std::size_t received_ = 0;
};

// The answer's header has arrived: logs the steps and opens the sink.
// kPostAnswerFileFailed when the answer file cannot be created.
int OpenAnswer(const PostPlan& plan, AnswerSink& sink);

// Appends what one read gave, in blocks of at most kAnswerBlockSize bytes,
// each logged as a line of its own. kPostReadFailed when the sink refuses the
// bytes; kPostAnswerTooLarge, with nothing of them taken, when they would carry
// the answer past the plan's limit.
int AppendAnswer(const PostPlan& plan, AnswerSink& sink, const char* data, std::size_t size);

// Logs and closes a complete answer: kPostEmptyAnswer when nothing came,
// kPostReadFailed when the file's last bytes could not be written.
int FinishAnswer(const PostPlan& plan, AnswerSink& sink);

// The authentication loop's state: which credentials the next attempt carries.
enum class AuthState { None, Proxy, Server };

// The rule for a final status when the plan authenticates: kPostOk with
// `retry` set when the status is a first 401 or 407 (the state moves on),
// the failure code of a second challenge, kPostOk without retry otherwise.
int NextAuthState(long status, AuthState& state, bool& retry);

// The transport: opens the session, sends the request (again after a 401/407
// when the plan says so) and reads the answer into the sink. Implemented once
// per platform.
PostOutcome Exchange(const PostPlan& plan, AnswerSink& sink);

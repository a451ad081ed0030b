#include "toolkit/program_frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

const std::string kStart = "***********************START Request***********************\r\n";
const std::string kEnd = "***********************END Request***********************\r\n";

std::vector<std::string> handled_bodies;

const ServiceStart& TestStart() {
  static const ServiceStart start = {SettingsFolderForm::KovusIniPath, "Test.ini", "Test.dbg",
                                     "GET0", "a GET", "ENV0", "no folder"};
  return start;
}

void InstallTestEnvelope(ZuvaCgi& cgi) { InstallEnvelope(EnvelopeSlots{}, cgi); }

void EchoBody(ServiceRequest& request) {
  handled_bodies.push_back(request.body);
  request.cgi.WriteHeader("text/plain");
  request.cgi.WriteText("got " + request.body);
}

const ServiceProgram kTestService = {TestStart, InstallTestEnvelope, nullptr, EchoBody};

// Runs one request through RunService as the web server would start it: the
// CGI variables set, the body on standard input; returns standard output.
std::string ServeOne(const testsupport::Sandbox& sandbox, const std::string& method, const std::string& body,
                     const ServiceProgram& program = kTestService) {
  testsupport::EnvMap env = sandbox.Environment();
  env["REQUEST_METHOD"] = method;
  env["CONTENT_TYPE"] = "text/xml";
  env["CONTENT_LENGTH"] = std::to_string(body.size());
  testsupport::ScopedEnv scoped(env);
  sandbox.WriteFile("stdin", body);
  const std::string in_path = sandbox.Path("stdin");
  const std::string out_path = sandbox.Path("stdout");

  const std::string err_path = sandbox.Path("stderr");

  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_in = dup(0);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  const int in = open(in_path.c_str(), O_RDONLY);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  close(in);
  close(out);
  close(err);
  std::clearerr(stdin);
  EXPECT_EQ(RunService(program), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_in);
  close(saved_out);
  close(saved_err);
  std::clearerr(stdin);
  return sandbox.ReadFile("stdout");
}

TEST(ProgramFrameTest, ServesRequestsInARowWithNothingCarriedOver) {
  testsupport::Sandbox sandbox;
  handled_bodies.clear();

  sandbox.WriteFile("settings/Test.ini", "[Settings]\r\nDebug=1\r\n");
  EXPECT_EQ(ServeOne(sandbox, "POST", "first"), "Content-type: text/plain\r\n\r\ngot first");
  EXPECT_EQ(sandbox.ReadFile("settings/Test.dbg"), kStart + "first\r\n" + kEnd);

  // The next request reads its settings afresh: debugging is off now.
  sandbox.WriteFile("settings/Test.ini", "[Settings]\r\nDebug=0\r\n");
  EXPECT_EQ(ServeOne(sandbox, "POST", "second"), "Content-type: text/plain\r\n\r\ngot second");
  EXPECT_EQ(sandbox.ReadFile("settings/Test.dbg"), kStart + "first\r\n" + kEnd);

  // A GET is answered by the frame; the handler never sees it.
  EXPECT_EQ(ServeOne(sandbox, "GET", ""), "Content-type: text/xml\r\n\r\n" + ExceptionText("0", "GET0", "a GET"));

  EXPECT_EQ(handled_bodies, (std::vector<std::string>{"first", "second"}));
}

TEST(ProgramFrameTest, ARequestAnsweredBeforeItsSettingsLogsNothingOfTheRequestBefore) {
  testsupport::Sandbox sandbox;
  sandbox.WriteFile("settings/Test.ini", "[Settings]\r\nDebug=1\r\n");
  ServeOne(sandbox, "POST", "first");
  const std::string after_first = sandbox.ReadFile("settings/Test.dbg");
  ASSERT_NE(after_first.find("first"), std::string::npos);

  // A GET is answered before any setting is read: the debug flag and file of
  // the request before are no longer in force.
  EXPECT_EQ(ServeOne(sandbox, "GET", ""), "Content-type: text/xml\r\n\r\n" + ExceptionText("0", "GET0", "a GET"));
  EXPECT_EQ(sandbox.ReadFile("settings/Test.dbg"), after_first);
}

const std::string kNotReadable = "Content-type: text/xml\r\n\r\n" + ExceptionText("0", "GET0", "a GET");

TEST(ProgramFrameTest, AnEmptyOrOversizedBodyIsAnsweredAsNotReadableWithoutTheHandler) {
  testsupport::Sandbox sandbox;
  handled_bodies.clear();
  for (const std::string& body : {std::string(), std::string(ZuvaCgi::kBodyLimit + 1, 'x')}) {
    EXPECT_EQ(ServeOne(sandbox, "POST", body), kNotReadable) << body.size();
  }
  EXPECT_TRUE(handled_bodies.empty());
}

void RunOutOfMemory(ServiceRequest&) { throw std::bad_alloc(); }

void RunOutOfMemoryAfterReplying(ServiceRequest& request) {
  EchoBody(request);
  throw std::bad_alloc();
}

// Out of memory anywhere in a request: the reply the request can still get,
// and always a line for the web server's error log.
TEST(ProgramFrameTest, RunningOutOfMemoryIsAnsweredWhereItCanBeAndAlwaysReported) {
  struct MemoryCase {
    const char* label;
    void (*handle)(ServiceRequest&);
    std::string reply;
    std::string line;
  };
  const MemoryCase cases[] = {
      {"before the reply", RunOutOfMemory, kNotReadable,
       "zuva: out of memory, the request was answered as not readable\n"},
      {"after the reply", RunOutOfMemoryAfterReplying, "Content-type: text/plain\r\n\r\ngot body",
       "zuva: out of memory after the reply went out\n"},
  };
  for (const MemoryCase& c : cases) {
    testsupport::Sandbox sandbox;
    const ServiceProgram program = {TestStart, InstallTestEnvelope, nullptr, c.handle};
    EXPECT_EQ(ServeOne(sandbox, "POST", "body", program), c.reply) << c.label;
    EXPECT_EQ(sandbox.ReadFile("stderr"), c.line) << c.label;
  }
}

TEST(ProgramFrameTest, NoExceptionLeavesTheProgram) {
  int runs = 0;
  EXPECT_EQ(RunProgram([&runs] { ++runs; }), kProgramExitCode);
  EXPECT_EQ(RunProgram([&runs] {
              ++runs;
              throw std::bad_alloc();
            }),
            kProgramExitCode);
  EXPECT_EQ(RunProgram([] { throw std::runtime_error("any"); }), kProgramExitCode);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(kProgramExitCode, 0);
}

// A program whose work gives an exit code (the kolvit tool) ends with it, and
// with its own failure code when an exception ends the work.
TEST(ProgramFrameTest, TheWorkMayGiveTheExitCode) {
  EXPECT_EQ(RunProgram([] { return 1; }, 2), 1);
  EXPECT_EQ(RunProgram([] { return 0; }, 2), 0);
  EXPECT_EQ(RunProgram([]() -> int { throw std::bad_alloc(); }, 2), 2);
  EXPECT_EQ(RunProgram([] {}, 2), kProgramExitCode);
}

}  // namespace

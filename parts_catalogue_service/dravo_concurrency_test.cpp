// Concurrent Dravo processes on the same station list and the same order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "testsupport/testsupport.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

std::string Request(const std::string& command, const std::string& id, const std::string& params,
                    const std::string& data = "") {
  return kDeclaration + "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.0.0.0\">\n\t\t<COMMAND>\n\t\t\t<REQUEST NAME=\"" +
         command + "\" DTD=\"PartsCatalog\" VERSION=\"1.0\" ID=\"" + id + "\">" + params + data +
         "\n\t\t\t</REQUEST>\n\t\t</COMMAND>\n\t</MESSAGE>";
}

std::string OrderParams() {
  return "\n\t\t\t\t<PARAM NAME=\"ORDER_NO\" VALUE=\"77\"></PARAM>\n\t\t\t\t<PARAM NAME=\"DEALER_ID\" VALUE=\"D\"></PARAM>";
}

// Runs each body in a process of its own, all at the same time; returns the replies.
std::vector<std::string> RunTogether(const testsupport::Sandbox& sandbox, const std::vector<std::string>& bodies) {
  std::vector<std::string> replies(bodies.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] { replies[i] = testsupport::RunCgi(sandbox, "Dravo", bodies[i]).out; });
  }
  for (std::thread& thread : threads) thread.join();
  return replies;
}

TEST(DravoConcurrencyTest, ParallelStationAddsKeepEveryStation) {
  testsupport::Sandbox sandbox;
  const std::string settings = sandbox.SettingsFolder() + "/DravoInfo.ini";
  std::vector<std::string> bodies;
  std::set<std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    const std::string station = "WS" + std::to_string(i);
    expected.insert(station);
    bodies.push_back(Request("SetMessage", std::to_string(i),
                             "<PARAM NAME=\"CLIENT\" VALUE=\"" + station + "\"/><PARAM NAME=\"MESSAGE\" VALUE=\"1\"/>"));
  }
  for (const std::string& reply : RunTogether(sandbox, bodies)) {
    EXPECT_NE(reply.find("NAME=\"SetMessage\""), std::string::npos) << reply;
  }
  std::set<std::string> listed;
  for (int i = 1; i <= 20; ++i) {
    listed.insert(platform::ReadProfileString("MESSAGE_TO_STATIONS", "STATION_" + std::to_string(i), settings));
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(platform::ReadProfileKeys("MESSAGE_TO_STATIONS", settings).size(), 20u);
}

TEST(DravoConcurrencyTest, GetResultAndCloseOrderNeverLoseTheResult) {
  testsupport::Sandbox sandbox;
  const std::string folder = sandbox.Path("orders");
  platform::CreateFolders(folder);
  testsupport::WriteFileBytes(sandbox.SettingsFolder() + "/DravoInfo.ini", "[PFADE]\r\nSAVEPATH=" + folder + "\r\n");
  // A large result makes a half-written file likely to be seen if steps interleaved.
  std::string data = "\n\t\t\t\t<DATA>";
  for (int i = 0; i < 2000; ++i) data += "\n\t\t\t\t\t<LINE>" + std::to_string(i) + " Bremsscheibe</LINE>";
  data += "\n\t\t\t\t</DATA>";
  const std::string close = Request("CloseOrder", "C", OrderParams(), data);
  ASSERT_NE(testsupport::RunCgi(sandbox, "Dravo", close).out.find("NAME=\"CloseOrder\""), std::string::npos);
  const std::string result_file = folder + "/Yarlo_D_77_r.xml";
  const std::string stored = testsupport::ReadFileBytes(result_file);
  ASSERT_NE(stored.find("NAME=\"GetResult\""), std::string::npos);

  std::string expected_result = stored;
  expected_result.replace(expected_result.find("ID=\"C\""), 6, "ID=\"G\"");
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> bodies;
    for (int i = 0; i < 6; ++i) {
      bodies.push_back(Request("GetResult", "G", OrderParams()));
      bodies.push_back(close);
    }
    const std::vector<std::string> replies = RunTogether(sandbox, bodies);
    for (std::size_t i = 0; i < replies.size(); i += 2) {
      EXPECT_EQ(replies[i], "Content-type: text/xml\r\n\r\n" + expected_result) << "round " << round;
    }
    const bool ready = platform::FileExists(result_file);
    const bool delivered = platform::FileExists(folder + "/Yarlo_D_77.tmp");
    EXPECT_TRUE(ready != delivered) << "round " << round;
    EXPECT_EQ(testsupport::ReadFileBytes(ready ? result_file : folder + "/Yarlo_D_77.tmp"), stored);
  }
}

// A Dravo process whose reply nobody reads, as behind a requester that has
// stopped reading: it blocks once the output pipe is full.
class UnreadDravo {
 public:
  UnreadDravo(const testsupport::Sandbox& sandbox, const std::string& body) {
    const std::string body_file = sandbox.Path("unread-body.xml");
    testsupport::WriteFileBytes(body_file, body);
    testsupport::EnvMap env = sandbox.Environment();
    env["REQUEST_METHOD"] = "POST";
    env["CONTENT_TYPE"] = "text/xml";
    env["CONTENT_LENGTH"] = std::to_string(body.size());
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = testsupport::ProgramPath("Dravo");
    char* argv[] = {program.data(), nullptr};

    // Close-on-exec, so that no other process started meanwhile keeps the pipe open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, body_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }

  ~UnreadDravo() {
    // Closing the pipe ends the blocked write, and the process with it.
    if (out_ >= 0) close(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // True once the pipe is (nearly: the header's write takes a page of its
  // own) full and stays so: the process is blocked writing its reply.
  bool WaitUntilBlocked() const {
    if (pid_ <= 0 || out_ < 0) return false;
    const int capacity = fcntl(out_, F_GETPIPE_SZ);
    int last = -1;
    int unchanged = 0;
    for (int i = 0; i < 400 && unchanged < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      int waiting = 0;
      if (ioctl(out_, FIONREAD, &waiting) != 0) return false;
      unchanged = waiting == last && waiting > capacity / 2 ? unchanged + 1 : 0;
      last = waiting;
    }
    return unchanged >= 4;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(DravoConcurrencyTest, AReplyNobodyReadsHoldsUpNoOtherCommand) {
  testsupport::Sandbox sandbox;
  const std::string folder = sandbox.Path("orders");
  platform::CreateFolders(folder);
  testsupport::WriteFileBytes(sandbox.SettingsFolder() + "/DravoInfo.ini", "[PFADE]\r\nSAVEPATH=" + folder + "\r\n");
  // Each large reply is many times the size of a pipe.
  std::string data = "\n\t\t\t\t<DATA>";
  for (int i = 0; i < 20000; ++i) data += "\n\t\t\t\t\t<LINE>" + std::to_string(i) + " Bremsscheibe</LINE>";
  data += "\n\t\t\t\t</DATA>";
  const std::string order = Request("Scrutinize", "S", OrderParams(), data);
  const std::string close = Request("CloseOrder", "C", OrderParams(), data);
  for (int i = 0; i < 2000; ++i) testsupport::WriteFileBytes(folder + "/Yarlo_L_" + std::to_string(i) + ".xml", "x");

  const struct {
    const char* command;
    std::string setupRequest;
  } cases[] = {
      {"GetOrder", order},
      {"GetResult", close},
      {"ListOrder", ""},
  };
  for (const auto& c : cases) {
    if (!c.setupRequest.empty()) {
      ASSERT_NE(testsupport::RunCgi(sandbox, "Dravo", c.setupRequest).out.find("<RESPONSE"), std::string::npos);
    }
    // Declared first so that it ends last: the unread process is ended before
    // the probe is waited for, also when the probe is blocked.
    std::future<std::string> probe;
    UnreadDravo unread(sandbox, Request(c.command, "U", OrderParams()));
    ASSERT_TRUE(unread.WaitUntilBlocked()) << c.command;

    // Another order on the same folder is answered while the reply stays unread.
    const std::string other = Request("DeleteOrder", "X",
                                      "<PARAM NAME=\"ORDER_NO\" VALUE=\"9\"/><PARAM NAME=\"DEALER_ID\" VALUE=\"X\"/>");
    probe = std::async(std::launch::async, [&] { return testsupport::RunCgi(sandbox, "Dravo", other).out; });
    EXPECT_EQ(probe.wait_for(std::chrono::seconds(15)), std::future_status::ready) << c.command;
  }
}

}  // namespace

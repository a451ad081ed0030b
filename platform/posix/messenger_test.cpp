#include "platform/messenger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

class MessengerTest : public ::testing::Test {
 protected:
  testsupport::TempDir temp_;
  std::string mailbox_ = temp_.Path("spool/messages");  // created on first delivery
  testsupport::ScopedEnv env_{{{"NUDRA_MAILBOX", mailbox_}}};
};

TEST_F(MessengerTest, AppendsEachMessageAndALineFeedToTheStationsFile) {
  ASSERT_TRUE(SendNetworkMessage("WS01", "New order 4711 arrived"));
  ASSERT_TRUE(SendNetworkMessage("WS01", "Neuer Materialschein eingetroffen \xc3\xbc"));
  ASSERT_TRUE(SendNetworkMessage("ws02", "x"));
  EXPECT_EQ(testsupport::ReadFileBytes(mailbox_ + "/WS01"),
            "New order 4711 arrived\nNeuer Materialschein eingetroffen \xc3\xbc\n");
  EXPECT_EQ(testsupport::ReadFileBytes(mailbox_ + "/ws02"), "x\n");
}

TEST_F(MessengerTest, RefusesStationNamesThatLeaveTheMailbox) {
  for (const std::string& station : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                     std::string("a/b"), std::string("/etc/passwd"), std::string("a..b"),
                                     std::string("a\0b", 3)}) {
    EXPECT_FALSE(SendNetworkMessage(station, "x")) << station;
  }
  EXPECT_FALSE(testsupport::FileExists(temp_.Path("spool/x")));
}

// A link in the mailbox would let a delivery append to any file the sender
// may write; a pipe without a reader would hold the sender for ever.
TEST_F(MessengerTest, NeverWritesThroughALinkOrWaitsForAPipe) {
  ASSERT_TRUE(SendNetworkMessage("WS01", "first"));
  const std::string outside = temp_.Path("outside.txt");
  testsupport::WriteFileBytes(outside, "keep");
  ASSERT_EQ(symlink(outside.c_str(), (mailbox_ + "/LINKED").c_str()), 0);
  ASSERT_EQ(symlink((temp_.path() + "/gone").c_str(), (mailbox_ + "/DANGLING").c_str()), 0);
  ASSERT_EQ(mkfifo((mailbox_ + "/PIPE").c_str(), 0600), 0);
  for (const char* station : {"LINKED", "DANGLING", "PIPE"}) {
    EXPECT_FALSE(SendNetworkMessage(station, "x")) << station;
  }
  EXPECT_EQ(testsupport::ReadFileBytes(outside), "keep");
  EXPECT_FALSE(testsupport::FileExists(temp_.Path("gone")));
}

TEST_F(MessengerTest, ConcurrentSendersNeverInterleaveMessages) {
  const std::string line(3000, 'm');
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int n = 0; n < 20; ++n) ok = SendNetworkMessage("WS", std::string(1, char('a' + i)) + line) && ok;
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all = testsupport::ReadFileBytes(mailbox_ + "/WS");
  ASSERT_EQ(all.size(), 8u * 20u * (line.size() + 2));
  for (std::size_t at = 0; at < all.size(); at += line.size() + 2) {
    EXPECT_EQ(all.substr(at + 1, line.size() + 1), line + "\n");
  }
}

TEST(MessengerFailureTest, AnUnwritableMailboxIsReported) {
  testsupport::TempDir temp;
  testsupport::WriteFileBytes(temp.Path("file"), "x");
  testsupport::ScopedEnv env({{"NUDRA_MAILBOX", temp.Path("file/sub")}});
  EXPECT_FALSE(SendNetworkMessage("WS01", "x"));
}

}  // namespace
}  // namespace platform

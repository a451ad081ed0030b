// Vesk's program tests that need Linux: files the program may not read or
// delete (as another user, through setpriv), a file size limit (prlimit).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "testsupport/vesk_test_fixture.h"

namespace {

class VeskAccessTest : public VeskTest {
 protected:
  void SetUp() override {
    VeskTest::SetUp();
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.root())) {
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(sandbox_.root(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }

  RunResult RunUnprivileged(const std::string& body) {
    if (geteuid() != 0) return Run(body);
    return RunUnder({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, body);
  }
};

TEST_F(VeskAccessTest, UnreadableOrderFile) {
  WriteOrder("4711_001.vz", OrderHeader("4711_001"));
  chmod(sandbox_.Path(OrderFile("4711_001.vz")).c_str(), 0);
  EXPECT_EQ(ExceptionReply("7", "ZUV0002E", "Read error"), RunUnprivileged(OrderRequest("GetStatus", "4711_001")).out);
  // DeleteOrder takes an order it cannot read for one that is gone.
  EXPECT_EQ(StatusReply("DeleteOrder", "7", "deleted"), RunUnprivileged(OrderRequest("DeleteOrder", "4711_001")).out);
  EXPECT_TRUE(OrderExists("4711_001.vz"));
}

TEST_F(VeskAccessTest, OrderFileThatCannotBeDeleted) {
  WriteOrder("4711_001.vz", OrderHeader("4711_001"));
  chmod(sandbox_.Path("orders/VW").c_str(), 0555);
  EXPECT_EQ(ExceptionReply("7", "ZUV1107E", "error during delete"),
            RunUnprivileged(OrderRequest("DeleteOrder", "4711_001")).out);
  EXPECT_TRUE(OrderExists("4711_001.vz"));
  chmod(sandbox_.Path("orders/VW").c_str(), 0755);
}

// As on a full disk: the file is created but cannot be written. The order is
// refused at once, with no partial file left and no further reference tried.
TEST_F(VeskTest, NewOrderFileThatCannotBeWritten) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit";
  const std::string data = OrderData("4711", SparePart("A", "b", "1"));
  // An ignored SIGXFSZ is inherited: the oversized write fails instead of ending Vesk.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const RunResult result = RunUnder({"/usr/bin/prlimit", "--fsize=100"}, NewOrderRequest(data), 20);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(EchoReply(data, "ZUV0003E", "Internal save error"), result.out) << result;
  EXPECT_TRUE(OrderFiles().empty());
}

}  // namespace

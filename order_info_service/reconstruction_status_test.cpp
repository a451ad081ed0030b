// RekoRunning while a reconstruction rewrites its status, with the processor
// busy: every poll answers the status before or after a write, never the
// load error nor a part of a status.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "order_info_replies.h"
#include "subscription.h"
#include "testsupport/testsupport.h"
#include "toolkit/cgi.h"

namespace {

constexpr const char* kReplyHeader = "Content-type: text/xml\r\n\r\n";

// The replies written one after another into output, each without its header.
std::vector<std::string> Replies(std::FILE* output) {
  std::fflush(output);
  std::rewind(output);
  std::string all;
  char piece[65536];
  for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, output)) > 0;) all.append(piece, got);
  std::vector<std::string> replies;
  const std::string header = kReplyHeader;
  for (std::size_t at = all.find(header); at != std::string::npos;) {
    const std::size_t next = all.find(header, at + header.size());
    replies.push_back(all.substr(at + header.size(), next == std::string::npos ? std::string::npos
                                                                                 : next - at - header.size()));
    at = next;
  }
  return replies;
}

// Keeps every processor busy while it lives, so that a poll is often
// interrupted between its steps.
class ProcessorLoad {
 public:
  ProcessorLoad() {
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      spinners_.emplace_back([this] {
        for (volatile unsigned long n = 0; !stop_.load(std::memory_order_relaxed);) n = n + 1;
      });
    }
  }
  ~ProcessorLoad() {
    stop_ = true;
    for (std::thread& spinner : spinners_) spinner.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

TEST(ReconstructionStatusTest, PollsWhileTheStatusIsRewrittenSeeOneWholeStatus) {
  testsupport::TempDir temp;
  const std::string status_file = temp.Path(kReconstructionStatusName);
  std::FILE* output = std::tmpfile();
  ASSERT_NE(output, nullptr);
  ZuvaCgi cgi(false, stdin, output);
  InstallOrderInfoService(cgi);

  // Two statuses of different lengths, as "Running" and the final one are.
  const auto write_status = [&](bool running) {
    WriteReconstructionStatus("K1", running ? "1" : "0", status_file,
                              running ? "Running" : "Reconstruction successful");
  };
  write_status(false);
  SendReconstructionStatus("Q1", "ZUVA101", status_file);
  write_status(true);
  SendReconstructionStatus("Q1", "ZUVA101", status_file);
  const std::vector<std::string> statuses = Replies(output);
  ASSERT_EQ(statuses.size(), 2u);
  ASSERT_NE(statuses[0], statuses[1]);

  std::atomic<bool> stop{false};
  int writes = 0;
  {
    ProcessorLoad load;
    std::thread writer([&] {
      for (bool running = false; !stop; running = !running, ++writes) write_status(running);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) SendReconstructionStatus("Q1", "ZUVA101", status_file);
    stop = true;
    writer.join();
  }

  std::map<std::string, int> seen;
  const std::vector<std::string> replies = Replies(output);
  for (std::size_t i = 2; i < replies.size(); ++i) ++seen[replies[i]];
  std::fclose(output);
  EXPECT_GT(writes, 1);
  EXPECT_GT(replies.size(), 100u);
  for (const auto& [reply, count] : seen) {
    EXPECT_TRUE(reply == statuses[0] || reply == statuses[1]) << count << " polls answered:\n" << reply;
  }
}

}  // namespace

// libKolvit.so as a host application uses it: loaded with dlopen, called
// through its exports, released with dlclose, again and again. Nothing may
// stay behind (mapped libraries, descriptors, threads), and no call may write
// beyond the caller's buffers.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/kolvit_caller_buffers.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::LibraryPath;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

std::size_t EntriesIn(const char* folder) {
  std::size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

bool IsMapped(const std::string& file_name) {
  return ReadFileBytes("/proc/self/maps").find("/" + file_name) != std::string::npos;
}

// A port on 127.0.0.1 that nothing listens on: posts to it are refused at once.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Runs in a folder of its own (Kolvit writes its answer file into the current
// folder) with standard error going to a file, so the display lines can be read.
class KolvitLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kolvit's load-time dependency, found as the host's loader would find it beside the host.
    provide_ = dlopen(LibraryPath("libProvide.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(provide_, nullptr) << dlerror();
    ASSERT_EQ(getcwd(previous_folder_, sizeof previous_folder_), previous_folder_);
    ASSERT_EQ(chdir(temp_.path().c_str()), 0);
    saved_stderr_ = dup(STDERR_FILENO);
    const int log = open(temp_.Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, STDERR_FILENO);
    close(log);
  }
  void TearDown() override {
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    EXPECT_EQ(chdir(previous_folder_), 0);
    if (provide_ != nullptr) dlclose(provide_);
  }

  std::string Stderr() const { return ReadFileBytes(temp_.Path("stderr.txt")); }

  // A complete settings file whose backbone refuses every connection.
  std::string WriteSettings(const std::string& web_folder) {
    const std::string settings = temp_.Path("zuva.ini");
    WriteFileBytes(settings, "[VARIABLE]\r\nINI_PATH=" + temp_.path() + "/\r\nSERVERNAME=host\r\n"
                             "[DEFAULTS]\r\nBACKBONE=127.0.0.1:" + std::to_string(ClosedPort()) +
                             "\r\nDMSDEBUG=1\r\n[CONNECT]\r\nZuvaWeb=" + web_folder +
                             "\r\n[Dravo]\r\nComment=c\r\nProg=Dravo\r\n");
    WriteFileBytes(web_folder + "/conf/httpd.conf", "Port 80\n");
    return settings;
  }

  TempDir temp_;
  void* provide_ = nullptr;
  char previous_folder_[4096] = {};
  int saved_stderr_ = -1;
};

TEST_F(KolvitLibraryTest, LoadingAndUnloadingAgainAndAgainLeavesNothingBehind) {
  const std::string settings = WriteSettings(temp_.Path("web"));
  std::size_t descriptors = 0, threads = 0;
  constexpr int kCycles = 12;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    void* kolvit = dlopen(LibraryPath("libKolvit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(kolvit, nullptr) << dlerror();
    auto reg_service = reinterpret_cast<RegService>(dlsym(kolvit, "ZuvaRegService"));
    auto reg_client = reinterpret_cast<RegClient>(dlsym(kolvit, "ZuvaRegClient"));
    ASSERT_NE(reg_service, nullptr);
    ASSERT_NE(reg_client, nullptr);

    ExpectRegistrationsFailToConnect(reg_service, reg_client, settings);

    ASSERT_EQ(dlclose(kolvit), 0);
    EXPECT_FALSE(IsMapped("libKolvit.so")) << "cycle " << cycle;
    EXPECT_FALSE(IsMapped("libZuvaMsg.so")) << "cycle " << cycle;
    // The first cycle may leave what the system libraries keep for good.
    if (cycle == 0) {
      descriptors = EntriesIn("/proc/self/fd");
      threads = EntriesIn("/proc/self/task");
    }
    EXPECT_EQ(EntriesIn("/proc/self/fd"), descriptors) << "cycle " << cycle;
    EXPECT_EQ(EntriesIn("/proc/self/task"), threads) << "cycle " << cycle;
  }
  // Every cycle displayed its two requests through a freshly loaded display library.
  const std::string shown = Stderr();
  std::size_t lines = 0;
  for (char c : shown) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 2u * kCycles) << shown;
  EXPECT_EQ(shown.rfind("Zuva registration: <?xml", 0), 0u) << shown;
}

TEST_F(KolvitLibraryTest, CallsStayInsideTheCallersBuffers) {
  void* kolvit = dlopen(LibraryPath("libKolvit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(kolvit, nullptr) << dlerror();
  auto reg_service = reinterpret_cast<RegService>(dlsym(kolvit, "ZuvaRegService"));
  auto unreg_service = reinterpret_cast<RegService>(dlsym(kolvit, "ZuvaUnregService"));
  auto reg_client = reinterpret_cast<RegClient>(dlsym(kolvit, "ZuvaRegClient"));

  // The path of a web server configuration that cannot be read, longer than the text buffer.
  const std::string web = temp_.Path(std::string(250 - temp_.path().size(), 'w'));
  const std::string settings = WriteSettings(web);
  std::remove((web + "/conf/httpd.conf").c_str());
  ExpectCallsStayInsideTheBuffers(reg_service, unreg_service, reg_client, settings, web);
  EXPECT_EQ(dlclose(kolvit), 0);
}

}  // namespace

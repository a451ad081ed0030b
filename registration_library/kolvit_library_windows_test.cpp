// Kolvit.dll as a host application uses it on Windows: loaded, called through
// its exports, released, again and again, with nothing left behind (modules,
// handles) and no write beyond the caller's buffers; and the display library
// as kolvit.exe finds it in its own folder. The test program lies in bin/,
// beside the DLLs, as a host application keeps them.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport/kolvit_caller_buffers.h"
#include "platform/dynlib.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BuildDir;
using testsupport::ReadFileBytes;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Nothing listens on port 1 of the loopback address: every post is refused at once.
constexpr const char* kClosedBackbone = "127.0.0.1:1";

bool IsLoaded(const wchar_t* module) { return GetModuleHandleW(module) != nullptr; }

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A complete settings file with debugging on, whose backbone refuses every connection.
std::string WriteSettings(const TempDir& temp, const std::string& web_folder) {
  const std::string settings = temp.Path("zuva.ini");
  WriteFileBytes(settings, "[VARIABLE]\r\nINI_PATH=" + temp.path() + "/\r\nSERVERNAME=host\r\n"
                           "[DEFAULTS]\r\nBACKBONE=" + std::string(kClosedBackbone) +
                           "\r\nDMSDEBUG=1\r\n[CONNECT]\r\nZuvaWeb=" + web_folder +
                           "\r\n[Dravo]\r\nComment=c\r\nProg=Dravo\r\n");
  WriteFileBytes(web_folder + "/conf/httpd.conf", "Port 80\n");
  return settings;
}

// Runs in a folder of its own (Kolvit writes its answer file into the current
// folder) with standard error going to a file, so the display lines can be
// read: the DLLs write through the same C runtime.
class KolvitLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_folder_ = fs::current_path();
    fs::current_path(temp_.path());
    std::fflush(stderr);
    saved_stderr_ = _dup(2);
    const int log = _open(temp_.Path("stderr.txt").c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    _dup2(log, 2);
    _close(log);
  }
  void TearDown() override {
    std::fflush(stderr);
    _dup2(saved_stderr_, 2);
    _close(saved_stderr_);
    fs::current_path(previous_folder_);
  }

  std::string Stderr() const {
    std::fflush(stderr);
    return ReadFileBytes(temp_.Path("stderr.txt"));
  }

  TempDir temp_;
  fs::path previous_folder_;
  int saved_stderr_ = -1;
};

TEST_F(KolvitLibraryTest, LoadingAndUnloadingAgainAndAgainLeavesNothingBehind) {
  const std::string settings = WriteSettings(temp_, temp_.Path("web"));
  DWORD handles = 0;
  constexpr int kCycles = 12;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    platform::DynamicLibrary kolvit;
    ASSERT_TRUE(kolvit.Load("Kolvit.dll")) << kolvit.error();
    auto reg_service = reinterpret_cast<RegService>(kolvit.Symbol("ZuvaRegService"));
    auto reg_client = reinterpret_cast<RegClient>(kolvit.Symbol("ZuvaRegClient"));
    ASSERT_NE(reg_service, nullptr);
    ASSERT_NE(reg_client, nullptr);
    EXPECT_TRUE(IsLoaded(L"Provide.dll")) << "linked at load time";

    ExpectRegistrationsFailToConnect(reg_service, reg_client, settings);

    kolvit.Unload();
    for (const wchar_t* module : {L"Kolvit.dll", L"ZuvaMsg.dll", L"Provide.dll"}) {
      EXPECT_FALSE(IsLoaded(module)) << "cycle " << cycle;
    }
    // The first cycle may leave what the system libraries keep for good.
    DWORD now = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &now));
    if (cycle == 0) handles = now;
    EXPECT_EQ(now, handles) << "cycle " << cycle;
  }
  // Every cycle displayed its two requests through a freshly loaded display library.
  const std::string shown = Stderr();
  EXPECT_EQ(CountOf(shown, "\n"), 2u * kCycles) << shown;
  EXPECT_EQ(shown.rfind("Zuva registration: <?xml", 0), 0u) << shown;
}

TEST_F(KolvitLibraryTest, CallsStayInsideTheCallersBuffers) {
  platform::DynamicLibrary kolvit;
  ASSERT_TRUE(kolvit.Load("Kolvit.dll")) << kolvit.error();
  auto reg_service = reinterpret_cast<RegService>(kolvit.Symbol("ZuvaRegService"));
  auto unreg_service = reinterpret_cast<RegService>(kolvit.Symbol("ZuvaUnregService"));
  auto reg_client = reinterpret_cast<RegClient>(kolvit.Symbol("ZuvaRegClient"));
  ASSERT_TRUE(reg_service != nullptr && unreg_service != nullptr && reg_client != nullptr);

  // The path of a web server configuration that cannot be read, longer than the text buffer.
  const std::string web = temp_.Path(std::string(250 - temp_.path().size(), 'w'));
  const std::string settings = WriteSettings(temp_, web);
  fs::remove(web + "/conf/httpd.conf");
  ExpectCallsStayInsideTheBuffers(reg_service, unreg_service, reg_client, settings, web);
}

// kolvit.exe copied into an application folder of its own with Kolvit.dll and
// Provide.dll; the display library is looked for in that folder first. The
// message boxes go to standard error.
class DisplayLibrarySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    for (const char* name : {"kolvit.exe", "Kolvit.dll", "Provide.dll"}) Install(BuildDir() + "/bin/" + name);
    settings_ = WriteSettings(temp_, temp_.Path("web"));
  }

  void Install(const std::string& path) { fs::copy_file(path, app_ / fs::path(path).filename()); }

  RunResult Run(const char* action) {
    testsupport::RunOptions options;
    options.args = {action, settings_, "Dravo"};
    options.workingDir = temp_.path();
    const char* system_root = std::getenv("SystemRoot");
    return testsupport::RunProgram((app_ / "kolvit.exe").string(),
                                   {{"ZUVA_MESSAGE_BOX", "stderr"}, {"SystemRoot", system_root ? system_root : ""}},
                                   "", options);
  }

  TempDir temp_;
  fs::path app_ = fs::path(temp_.Path("app"));
  std::string settings_;
};

TEST_F(DisplayLibrarySearch, AMissingLibraryIsReportedOncePerCallAndNothingElseIsShown) {
  for (const char* action : {"register", "unregister"}) {
    const RunResult result = Run(action);
    EXPECT_EQ(result.out, "0 ZUVA002E InternetConnect\n") << result;
    EXPECT_EQ(CountOf(result.err, "\n"), 1u) << result;
    EXPECT_NE(result.err.find(": ZuvaMsg.dll\n"), std::string::npos) << result;
  }
}

TEST_F(DisplayLibrarySearch, TheLibraryInTheProgramFolderIsUsed) {
  Install(BuildDir() + "/tests/ZuvaMsg/without_ShowZuvaMsg/ZuvaMsg.dll");
  RunResult result = Run("register");
  EXPECT_EQ(result.err, "Access-Error: 'ShowZuvaMsg'\n") << result;

  fs::remove(app_ / "ZuvaMsg.dll");
  Install(BuildDir() + "/bin/ZuvaMsg.dll");
  result = Run("register");
  // The request is shown; the refused post leaves no answer to show.
  EXPECT_EQ(result.err.rfind("Zuva registration: <?xml", 0), 0u) << result;
  EXPECT_EQ(CountOf(result.err, "\n"), 1u) << result;
}

}  // namespace

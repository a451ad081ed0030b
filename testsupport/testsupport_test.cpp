#include "testsupport/testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/registry.h"

namespace testsupport {
namespace {

using namespace std::string_literals;

bool FolderExists(const std::string& path) { return std::filesystem::is_directory(path); }

TEST(TempDirTest, CreatesAFreshFolderAndRemovesItWithItsContent) {
  std::string path;
  {
    TempDir temp;
    path = temp.path();
    ASSERT_TRUE(FolderExists(path));
    WriteFileBytes(temp.Path("a/b/c.txt"), "x");
    EXPECT_EQ(ReadFileBytes(temp.Path("a/b/c.txt")), "x");
    TempDir other;
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SandboxTest, LaysOutTheInstallationAndItsEnvironment) {
  Sandbox sandbox;
  for (const std::string& folder :
       {sandbox.SettingsFolder(), sandbox.TroskSettingsFolder(), sandbox.ProgramData(), sandbox.LocalAppData(),
        sandbox.ProgramFiles(), sandbox.ProgramFilesX86(), sandbox.Mailbox(), sandbox.DriveRoot(), sandbox.Home()}) {
    EXPECT_TRUE(FolderExists(folder)) << folder;
  }
  EnvMap env = sandbox.Environment();
  EXPECT_EQ(env["ZUVA_REGISTRY"], sandbox.RegistryFile());
  EXPECT_EQ(env["PROGRAMDATA"], sandbox.ProgramData());
  EXPECT_EQ(env["PROGRAMFILES(X86)"], sandbox.ProgramFilesX86());
  EXPECT_EQ(env["NUDRA_MAILBOX"], sandbox.Mailbox());
  EXPECT_EQ(env["SYSTEMDRIVE"], sandbox.DriveRoot());
  EXPECT_EQ(env["HOME"], sandbox.Home());
  EXPECT_EQ(sandbox.TroskSettingsFolder(), sandbox.ProgramData() + "/Brenlo/ZUVA TROSK Services/CONFIG");
}

TEST(SandboxTest, FilesRelativeToTheRootKeepTheirBytes) {
  Sandbox sandbox;
  const std::string bytes("a\r\nb\n\0c\xff", 8);
  sandbox.WriteFile("settings/sub/file.ini", bytes);
  EXPECT_EQ(sandbox.ReadFile("settings/sub/file.ini"), bytes);
  EXPECT_TRUE(sandbox.Exists("settings/sub/file.ini"));
  EXPECT_FALSE(sandbox.Exists("settings/missing.ini"));
  EXPECT_EQ(sandbox.ReadFile("settings/missing.ini"), "");
}

TEST(SandboxTest, RegistryValuesReachThePlatformReader) {
  Sandbox sandbox;
  ScopedEnv env(sandbox.Environment());
  std::string value;
  ASSERT_TRUE(platform::ReadRegistryText("HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "IniPath", value));
  EXPECT_EQ(value, sandbox.SettingsFolder());

  sandbox.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA", "InstallationPath", "C:\\Z \"q\"");
  sandbox.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA", "", "default");
  sandbox.SetRegistryValue("hkey_local_machine\\software\\brenlo\\zuva", "INSTALLATIONPATH", "/opt/zuva");
  ASSERT_TRUE(platform::ReadRegistryText("HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\ZUVA", "InstallationPath", value));
  EXPECT_EQ(value, "/opt/zuva");
  ASSERT_TRUE(platform::ReadRegistryText("HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\ZUVA", "", value));
  EXPECT_EQ(value, "default");

  sandbox.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS", "Other", "kept");
  sandbox.RemoveRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS", "IniPath");
  EXPECT_FALSE(platform::ReadRegistryText("HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "IniPath", value));
  EXPECT_TRUE(platform::ReadRegistryText("HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "Other", value));
  sandbox.RemoveRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS");
  EXPECT_FALSE(platform::ReadRegistryText("HKEY_LOCAL_MACHINE", "SOFTWARE\\Brenlo\\KOVUS", "Other", value));
}

TEST(ScopedEnvTest, SetsAndRemovesVariablesForOneScope) {
  setenv("ZUVA_TS_KEPT", "old", 1);
  unsetenv("ZUVA_TS_NEW");
  {
    ScopedEnv env({{"ZUVA_TS_KEPT", kUnset}, {"ZUVA_TS_NEW", "new"}});
    EXPECT_EQ(getenv("ZUVA_TS_KEPT"), nullptr);
    EXPECT_STREQ(getenv("ZUVA_TS_NEW"), "new");
  }
  EXPECT_STREQ(getenv("ZUVA_TS_KEPT"), "old");
  EXPECT_EQ(getenv("ZUVA_TS_NEW"), nullptr);
  unsetenv("ZUVA_TS_KEPT");
}

RunResult RunShell(const std::string& script, const EnvMap& env, const std::string& input, int timeout = 60) {
  RunOptions options;
  options.args = {"-c", script};
  options.timeoutSeconds = timeout;
  return RunProgram("/bin/sh", env, input, options);
}

TEST(RunProgramTest, PassesOnlyTheGivenEnvironmentAndCollectsBothOutputs) {
  setenv("ZUVA_TS_LEAK", "1", 1);
  RunResult result = RunShell("echo \"[$ONE]\"; echo \"[$ZUVA_TS_LEAK]\" >&2; cat; exit 3",
                              {{"ONE", "a b"}, {"PATH", "/usr/bin:/bin"}}, "in\0put"s);
  unsetenv("ZUVA_TS_LEAK");
  EXPECT_EQ(result.exitCode, 3) << result;
  EXPECT_EQ(result.out, "[a b]\nin\0put"s);
  EXPECT_EQ(result.err, "[]\n");
  EXPECT_FALSE(result.timedOut);
}

TEST(RunProgramTest, LargeInputAndOutputDoNotBlock) {
  std::string big(3 * 1024 * 1024, 'x');
  RunResult result = RunShell("cat; cat /dev/null >&2", {{"PATH", "/usr/bin:/bin"}}, big);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.size(), big.size());
}

TEST(RunProgramTest, AProgramThatIgnoresItsInputStillFinishes) {
  RunResult result = RunShell("exec 0<&-; echo done", {{"PATH", "/usr/bin:/bin"}}, std::string(1 << 20, 'y'));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "done\n");
}

TEST(RunProgramTest, AHangingProgramIsKilledAtTheTimeout) {
  RunResult result = RunShell("exec sleep 30", {{"PATH", "/usr/bin:/bin"}}, "", 1);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, 128 + 9);
}

TEST(RunCgiTest, RunsTheProgramLikeTheWebServer) {
  Sandbox sandbox;
  TempDir build;
  WriteFileBytes(build.Path("bin/Echo"), "#!/bin/sh\npwd\necho \"$REQUEST_METHOD|$CONTENT_TYPE|$CONTENT_LENGTH|"
                                         "${QUERY_STRING-none}|${HOME}|$EXTRA\"\ncat\n");
  chmod(build.Path("bin/Echo").c_str(), 0755);
  ScopedEnv env({{"ZUVA_BUILD_DIR", build.path()}});

  RunResult result = RunCgi(sandbox, "Echo", "<x/>", {{"EXTRA", "e"}, {"HOME", kUnset}});
  ASSERT_EQ(result.exitCode, 0) << result;
  std::string root = std::filesystem::canonical(sandbox.root()).string();
  EXPECT_EQ(result.out, root + "\nPOST|text/xml|4|none||e\n<x/>");

  result = RunCgi(sandbox, "Echo", "", {{"CONTENT_LENGTH", "99"}});
  EXPECT_EQ(result.out, root + "\nPOST|text/xml|99|none|" + sandbox.Home() + "|\n");
}

}  // namespace
}  // namespace testsupport

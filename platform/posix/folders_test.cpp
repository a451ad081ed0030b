#include "platform/folders.h"

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

TEST(FoldersTest, SpecialFoldersComeFromTheEnvironmentWithDefaults) {
  using testsupport::kUnset;
  struct Case {
    SpecialFolder folder;
    testsupport::EnvMap env;
    const char* expected;
  };
  const Case cases[] = {
      {SpecialFolder::ProgramData, {{"PROGRAMDATA", "/srv/data/"}}, "/srv/data"},
      {SpecialFolder::ProgramData, {{"PROGRAMDATA", kUnset}}, "/var/lib"},
      {SpecialFolder::ProgramData, {{"PROGRAMDATA", ""}}, "/var/lib"},
      {SpecialFolder::LocalAppData, {{"LOCALAPPDATA", "/l"}}, "/l"},
      {SpecialFolder::LocalAppData, {{"LOCALAPPDATA", kUnset}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
      {SpecialFolder::ProgramFiles, {{"PROGRAMFILES", "/pf"}}, "/pf"},
      {SpecialFolder::ProgramFiles, {{"PROGRAMFILES", kUnset}}, "/opt"},
      {SpecialFolder::ProgramFilesX86, {{"PROGRAMFILES(X86)", "/pf86"}}, "/pf86"},
      {SpecialFolder::ProgramFilesX86, {{"PROGRAMFILES(X86)", kUnset}, {"PROGRAMFILES_X86_", kUnset}}, "/opt"},
      {SpecialFolder::ProgramFilesX86, {{"PROGRAMFILES(X86)", kUnset}, {"PROGRAMFILES_X86_", "/cgi86"}}, "/cgi86"},
      {SpecialFolder::ProgramFilesX86, {{"PROGRAMFILES(X86)", "/pf86"}, {"PROGRAMFILES_X86_", "/cgi86"}}, "/pf86"},
  };
  for (const Case& c : cases) {
    testsupport::ScopedEnv env(c.env);
    std::string out;
    EXPECT_TRUE(GetSpecialFolder(c.folder, out));
    EXPECT_EQ(out, c.expected);
  }
  testsupport::ScopedEnv env({{"LOCALAPPDATA", kUnset}, {"HOME", kUnset}});
  std::string out;
  EXPECT_FALSE(GetSpecialFolder(SpecialFolder::LocalAppData, out));
}

TEST(FoldersTest, ProgramFolderIsTheFolderOfTheRunningExecutable) {
  EXPECT_EQ(ProgramFolder(), testsupport::BuildDir() + "/tests");
}

TEST(FoldersTest, DriveRootEndsWithASlash) {
  {
    testsupport::ScopedEnv env({{"SYSTEMDRIVE", "/srv/c"}});
    EXPECT_EQ(DriveRoot(), "/srv/c/");
  }
  testsupport::ScopedEnv env({{"SYSTEMDRIVE", testsupport::kUnset}});
  EXPECT_EQ(DriveRoot(), "/");
}

TEST(FoldersTest, JoinPathPutsExactlyOneSlashBetween) {
  EXPECT_EQ(JoinPath("/a", "b.ini"), "/a/b.ini");
  EXPECT_EQ(JoinPath("/a/", "b.ini"), "/a/b.ini");
  EXPECT_EQ(JoinPath("/a", "/b.ini"), "/a/b.ini");
  EXPECT_EQ(JoinPath("/", "b.ini"), "/b.ini");
  EXPECT_EQ(JoinPath("", "b.ini"), "b.ini");
}

TEST(FoldersTest, OnlyTheSlashSeparatesAndMakesPathsAbsolute) {
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_FALSE(IsPathSeparator('\\'));
  EXPECT_TRUE(IsAbsolutePath("/x"));
  for (const char* path : {"x", "C:/x", "\\x", ""}) EXPECT_FALSE(IsAbsolutePath(path)) << path;
}

}  // namespace
}  // namespace platform

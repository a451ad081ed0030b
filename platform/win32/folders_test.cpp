#include "platform/folders.h"

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

// The variables win (a test's sandbox, a portable installation); without
// them the system's known folders answer, with "/" as the separator.
TEST(FoldersTest, SpecialFoldersComeFromTheEnvironmentThenTheSystem) {
  using testsupport::kUnset;
  const struct {
    SpecialFolder folder;
    const char* variable;
  } cases[] = {{SpecialFolder::ProgramData, "PROGRAMDATA"},
               {SpecialFolder::LocalAppData, "LOCALAPPDATA"},
               {SpecialFolder::ProgramFiles, "PROGRAMFILES"},
               {SpecialFolder::ProgramFilesX86, "PROGRAMFILES(X86)"}};
  for (const auto& c : cases) {
    std::string out;
    {
      testsupport::ScopedEnv env({{c.variable, "D:\\srv\\data\\"}});
      EXPECT_TRUE(GetSpecialFolder(c.folder, out));
      EXPECT_EQ(out, "D:/srv/data") << c.variable;
    }
    testsupport::ScopedEnv env({{c.variable, kUnset}});
    EXPECT_TRUE(GetSpecialFolder(c.folder, out)) << c.variable;
    EXPECT_TRUE(out.size() > 3 && out[1] == ':' && out[2] == '/' && out.find('\\') == std::string::npos)
        << c.variable << ": " << out;
  }
}

TEST(FoldersTest, ProgramFolderIsTheFolderOfTheRunningExecutable) {
  EXPECT_EQ(ProgramFolder(), testsupport::BuildDir() + "/tests");
}

TEST(FoldersTest, DriveRootIsTheSystemDriveWithASlash) {
  {
    testsupport::ScopedEnv env({{"SYSTEMDRIVE", "D:"}});
    EXPECT_EQ(DriveRoot(), "D:/");
  }
  testsupport::ScopedEnv env({{"SYSTEMDRIVE", testsupport::kUnset}});
  const std::string root = DriveRoot();
  EXPECT_TRUE(root.size() == 3 && root[1] == ':' && root[2] == '/') << root;
}

TEST(FoldersTest, JoinPathPutsExactlyOneSlashBetween) {
  EXPECT_EQ(JoinPath("C:/a", "b.ini"), "C:/a/b.ini");
  EXPECT_EQ(JoinPath("C:\\a\\", "b.ini"), "C:\\a/b.ini");
  EXPECT_EQ(JoinPath("C:/a", "\\b.ini"), "C:/a/b.ini");
  EXPECT_EQ(JoinPath("", "b.ini"), "b.ini");
}

TEST(FoldersTest, BothSlashesSeparateAndDrivesMakePathsAbsolute) {
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_FALSE(IsPathSeparator(':'));
  for (const char* path : {"C:/x", "c:\\x", "/x", "\\\\server\\share\\x"}) EXPECT_TRUE(IsAbsolutePath(path)) << path;
  for (const char* path : {"x", "C:x", "", "./x"}) EXPECT_FALSE(IsAbsolutePath(path)) << path;
}

}  // namespace
}  // namespace platform

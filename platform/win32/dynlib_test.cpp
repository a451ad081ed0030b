#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

TEST(DynlibTest, WindowsNamesAreFileNames) {
  EXPECT_EQ(SharedLibraryFileName("qx58Orders.dll"), "qx58Orders.dll");
  EXPECT_EQ(SharedLibraryFileName("ZuvaMsg.DLL"), "ZuvaMsg.DLL");
}

TEST(DynlibTest, LooksInTheProgramFolderThenTheSystem) {
  EXPECT_EQ(SharedLibraryCandidates("X.dll"), (std::vector<std::string>{ProgramFolder() + "/X.dll", "X.dll"}));
  EXPECT_EQ(SharedLibraryCandidates("C:/abs/X.dll"), (std::vector<std::string>{"C:/abs/X.dll"}));
  EXPECT_EQ(SharedLibraryCandidates("C:\\abs\\X.dll"), (std::vector<std::string>{"C:\\abs\\X.dll"}));
}

TEST(DynlibTest, LoadsALibraryFromTheProgramFolderAndFindsItsFunctions) {
  DynamicLibrary library;
  ASSERT_TRUE(library.Load("PlatformTestLib.dll")) << library.error();
  auto answer = reinterpret_cast<int (*)()>(library.Symbol("PlatformTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(library.Symbol("NoSuchFunction"), nullptr);
  library.Unload();
  EXPECT_FALSE(library.loaded());
}

TEST(DynlibTest, FallsBackToTheSystemSearchAndReportsMissingLibraries) {
  DynamicLibrary library;
  EXPECT_TRUE(library.Load("kernel32.dll"));
  EXPECT_NE(library.Symbol("GetTickCount"), nullptr);
  EXPECT_TRUE(library.error().empty());
  EXPECT_FALSE(library.Load("NoSuchLibrary.dll"));  // releases the earlier one too
  EXPECT_FALSE(library.loaded());
  EXPECT_NE(library.error().find("NoSuchLibrary.dll"), std::string::npos) << library.error();
}

// A broken file in the program folder is not hidden by a same-named library
// of the system.
TEST(DynlibTest, AFileThatIsNoLibraryDoesNotLoad) {
  testsupport::TempDir temp;
  testsupport::WriteFileBytes(temp.Path("Broken.dll"), "not a PE file");
  DynamicLibrary library;
  EXPECT_FALSE(library.Load(temp.Path("Broken.dll")));
}

}  // namespace
}  // namespace platform

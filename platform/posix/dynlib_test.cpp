#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

TEST(DynlibTest, MapsWindowsNamesToSharedLibraryNames) {
  struct Case {
    const char* windows;
    const char* linuxName;
  };
  const Case cases[] = {
      {"qx58Orders.dll", "libqx58Orders.so"},
      {"ZuvaMsg.DLL", "libZuvaMsg.so"},
      {"/opt/x/Provide.dll", "/opt/x/libProvide.so"},
      {"libm.so.6", "libm.so.6"},
      {".dll", "lib.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(SharedLibraryFileName(c.windows), c.linuxName) << c.windows;
}

TEST(DynlibTest, LooksInTheProgramFolderThenBesideItThenTheSystem) {
  const std::string folder = ProgramFolder();
  EXPECT_EQ(SharedLibraryCandidates("X.dll"),
            (std::vector<std::string>{folder + "/libX.so", folder + "/../lib/libX.so", "libX.so"}));
  EXPECT_EQ(SharedLibraryCandidates("/abs/X.dll"), (std::vector<std::string>{"/abs/libX.so"}));
}

TEST(DynlibTest, LoadsALibraryFromTheProgramFolderAndFindsItsFunctions) {
  DynamicLibrary library;
  ASSERT_TRUE(library.Load("PlatformTestLib.dll"));
  EXPECT_TRUE(library.loaded());
  auto answer = reinterpret_cast<int (*)()>(library.Symbol("PlatformTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(library.Symbol("NoSuchFunction"), nullptr);
  library.Unload();
  EXPECT_FALSE(library.loaded());
  EXPECT_EQ(library.Symbol("PlatformTestAnswer"), nullptr);
}

TEST(DynlibTest, AKeptLibraryOutlivesItsObject) {
  int (*answer)() = nullptr;
  {
    DynamicLibrary library;
    ASSERT_TRUE(library.Load("PlatformTestLib.dll"));
    answer = reinterpret_cast<int (*)()>(library.Symbol("PlatformTestAnswer"));
    ASSERT_NE(answer, nullptr);
    library.KeepLoaded();
    EXPECT_FALSE(library.loaded());
    library.Unload();  // releases nothing any more
  }
  EXPECT_EQ(answer(), 42);  // would fault in unmapped code had the library been released
}

TEST(DynlibTest, FallsBackToTheSystemSearchAndReportsMissingLibraries) {
  DynamicLibrary library;
  EXPECT_TRUE(library.Load("libm.so.6"));
  EXPECT_NE(library.Symbol("cos"), nullptr);
  EXPECT_TRUE(library.error().empty());
  EXPECT_FALSE(library.Load("NoSuchLibrary.dll"));  // releases the earlier one too
  EXPECT_FALSE(library.loaded());
  EXPECT_NE(library.error().find("libNoSuchLibrary.so"), std::string::npos) << library.error();
}

TEST(DynlibTest, AFileThatIsNoLibraryDoesNotLoad) {
  testsupport::TempDir temp;
  testsupport::WriteFileBytes(temp.Path("libBroken.so"), "not an ELF file");
  DynamicLibrary library;
  EXPECT_FALSE(library.Load(temp.Path("Broken.dll")));
}

}  // namespace
}  // namespace platform

// Files on Windows: the rules Windows adds to plain names, and replacements
// that leave no staging file behind, also while a reader has the file open.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

TEST(FilesTest, PlainNamePartsRefuseWhatWindowsMisreads) {
  const struct {
    const char* text;
    bool plain;
  } cases[] = {
      {"4711_001", true}, {"", true},         {"a b", true},     {"a.b", true},   {"a/b", false},  {"a\\b", false},
      {"..", false},      {"a:b", false},     {"x.", false},     {"x ", false},   {"CON", false},  {"nul.txt", false},
      {"COM1", false},    {"lpt9.vz", false}, {"CONSOLE", true}, {"COM10", true}, {"a\tb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainNamePart(c.text), c.plain) << c.text;
}

// Only the file itself is in the folder afterwards: no staging name is left.
TEST(FilesTest, ReplacementsLeaveOnlyTheFile) {
  testsupport::TempDir temp;
  const std::string file = temp.Path("list.ini");
  ASSERT_TRUE(ReplaceFileContent(file, "old\r\n"));
  ASSERT_TRUE(ReplaceFileContent(file, "new\r\n"));
  EXPECT_EQ(testsupport::ReadFileBytes(file), "new\r\n");
  EXPECT_FALSE(CreateNewFile(file, "other"));
  EXPECT_EQ(testsupport::ReadFileBytes(file), "new\r\n");
  const std::vector<FileEntry> entries = FindFiles(temp.path(), "*");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "list.ini");
}

// A reader that has the file open for a moment (as every reader here does,
// sharing read, write and delete) does not make the replacement fail.
TEST(FilesTest, AReaderThatHasTheFileOpenDoesNotStopAReplacement) {
  testsupport::TempDir temp;
  const std::string file = temp.Path("list.ini");
  ASSERT_TRUE(ReplaceFileContent(file, "old"));
  HANDLE reader = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE closer = CreateThread(
      nullptr, 0,
      [](void* handle) -> DWORD {
        Sleep(200);
        CloseHandle(static_cast<HANDLE>(handle));
        return 0;
      },
      reader, 0, nullptr);
  EXPECT_TRUE(ReplaceFileContent(file, "new"));
  WaitForSingleObject(closer, INFINITE);
  CloseHandle(closer);
  EXPECT_EQ(testsupport::ReadFileBytes(file), "new");
}

// The lock follows the name across a replacement: a second locker waits
// until the first one has replaced the file and let go, then reads the new bytes.
TEST(FilesTest, ALockOnTheNameOutlivesTheReplacement) {
  testsupport::TempDir temp;
  const std::string file = temp.Path("list.ini");
  ASSERT_TRUE(ReplaceFileContent(file, "1"));
  auto first = std::make_unique<OpenFile>(file, OpenFile::Mode::kChange);
  ASSERT_TRUE(first->Lock());
  std::string seen = "nothing";
  std::thread second([&file, &seen] {
    OpenFile waiting(file, OpenFile::Mode::kChange);
    if (waiting.Lock() && waiting.IsNamedBy(file)) waiting.ReadAll(seen);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen, "nothing") << "the second locker did not wait";
  ASSERT_TRUE(first->Replace(file, "2"));
  first.reset();  // lets the second locker in
  second.join();
  EXPECT_EQ(seen, "2");
}

TEST(FilesTest, ACopyNeverReplacesItsSource) {
  testsupport::TempDir temp;
  const std::string file = temp.Path("a.vz");
  ASSERT_TRUE(ReplaceFileContent(file, "bytes"));
  EXPECT_FALSE(CopyFileTo(file, temp.Path("A.VZ"), false));
  EXPECT_EQ(testsupport::ReadFileBytes(file), "bytes");
  EXPECT_TRUE(CopyFileTo(file, temp.Path("b.vz"), true));
  EXPECT_FALSE(CopyFileTo(file, temp.Path("b.vz"), true));
  EXPECT_EQ(testsupport::ReadFileBytes(temp.Path("b.vz")), "bytes");
}

}  // namespace
}  // namespace platform

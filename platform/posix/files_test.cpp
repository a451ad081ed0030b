#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

class FilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.Path(name); }
  testsupport::TempDir temp_;
};

TEST_F(FilesTest, TellsFilesFromFoldersAndGivesSize) {
  WriteFileBytes(Path("f.txt"), "12345");
  EXPECT_TRUE(FileExists(Path("f.txt")));
  EXPECT_FALSE(FileExists(temp_.path()));
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_TRUE(FolderExists(temp_.path()));
  EXPECT_FALSE(FolderExists(Path("f.txt")));

  std::uint64_t size = 0;
  ASSERT_TRUE(GetFileSize(Path("f.txt"), size));
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(GetFileSize(Path("missing"), size));
}

TEST_F(FilesTest, FindsRegularFilesByExtensionInNameOrder) {
  for (const char* name : {"b.xml", "a.XML", "c.xmlx", "d.txt", "noext", "x.xml.bak"}) WriteFileBytes(Path(name), "x");
  CreateFolders(Path("folder.xml"));
  testsupport::SetLastWriteTime(Path("a.XML"), 12345);

  std::vector<FileEntry> found = FindFiles(temp_.path(), "*.xml");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "a.XML");
  EXPECT_EQ(found[0].size, 1u);
  EXPECT_EQ(found[0].lastWriteUtc, 12345);
  EXPECT_EQ(found[1].name, "b.xml");

  EXPECT_EQ(FindFiles(temp_.path(), "*").size(), 6u);
  EXPECT_TRUE(FindFiles(Path("missing"), "*").empty());
}

TEST_F(FilesTest, WholeFileHelpersKeepBytes) {
  const std::string bytes("a\r\nb\0c\xff", 7);
  ASSERT_TRUE(ReplaceFileContent(Path("w"), bytes));
  std::string read;
  ASSERT_TRUE(ReadWholeFile(Path("w"), read));
  EXPECT_EQ(read, bytes);
  ASSERT_TRUE(ReplaceFileContent(Path("w"), "short"));
  EXPECT_EQ(ReadFileBytes(Path("w")), "short");
  ASSERT_TRUE(AppendToFile(Path("w"), "+more"));
  EXPECT_EQ(ReadFileBytes(Path("w")), "short+more");
  ASSERT_TRUE(AppendToFile(Path("new"), "first"));
  EXPECT_EQ(ReadFileBytes(Path("new")), "first");
  EXPECT_FALSE(ReadWholeFile(Path("missing"), read));
  EXPECT_FALSE(ReplaceFileContent(Path("no/folder/file"), "x"));
}

// Files of every size read whole, also those that report no size (/proc)
// and those longer than the first piece read.
TEST_F(FilesTest, ReadWholeFileTakesEveryByte) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{512},
                                 std::size_t{4097}, std::size_t{300000}}) {
    std::string bytes(size, 'x');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    WriteFileBytes(Path("f.bin"), bytes);
    std::string read_back = "old";
    ASSERT_TRUE(ReadWholeFile(Path("f.bin"), read_back));
    EXPECT_EQ(read_back, bytes) << size;
  }
  std::string status;
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", status));
  EXPECT_NE(status.find("Pid:"), std::string::npos);
  EXPECT_FALSE(ReadWholeFile(Path("missing"), status));
  EXPECT_EQ(status, "");
}

// The INI engine reads a file it holds open again after its own checks: each
// read starts at the first byte, and bytes appended meanwhile come in whole.
TEST_F(FilesTest, AnOpenFileReadsFromItsStartEveryTime) {
  WriteFileBytes(Path("f.ini"), "[S]\r\nk=v\r\n");
  OpenFile file(Path("f.ini"), OpenFile::Mode::kRead);
  ASSERT_TRUE(file.ok());
  std::string bytes;
  ASSERT_TRUE(file.ReadAll(bytes));
  EXPECT_EQ(bytes, "[S]\r\nk=v\r\n");
  ASSERT_TRUE(file.ReadAll(bytes));
  EXPECT_EQ(bytes, "[S]\r\nk=v\r\n");
  ASSERT_TRUE(AppendToFile(Path("f.ini"), std::string(5000, 'x')));
  ASSERT_TRUE(file.ReadAll(bytes));
  EXPECT_EQ(bytes, "[S]\r\nk=v\r\n" + std::string(5000, 'x'));
}

TEST_F(FilesTest, ReadFileStartTakesAtMostTheBytesAsked) {
  WriteFileBytes(Path("f.txt"), "0123456789");
  struct Case {
    std::size_t maxBytes;
    const char* expected;
  };
  for (const Case& c : {Case{0, ""}, Case{4, "0123"}, Case{10, "0123456789"}, Case{99, "0123456789"}}) {
    std::string bytes = "old";
    EXPECT_TRUE(ReadFileStart(Path("f.txt"), c.maxBytes, bytes));
    EXPECT_EQ(bytes, c.expected) << c.maxBytes;
  }
  std::string bytes = "old";
  EXPECT_FALSE(ReadFileStart(Path("missing"), 99, bytes));
  EXPECT_EQ(bytes, "");
}

TEST(PlainNameTest, NoSeparatorParentOrControlCharacter) {
  const std::pair<std::string, bool> cases[] = {
      {"4711_001", true},  {"a.b", true},  {"*?", true},      {"\xFC", true},
      {"../x", false},     {"a..b", false}, {"x/y", false},   {"x\\y", false},
      {std::string("a\0b", 3), false},     {"a\nb", false},  {"a\x1F", false},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(plain, IsPlainNamePart(text)) << "[" << text << "]";
}

TEST_F(FilesTest, CreateNewFileNeverReplacesAFile) {
  ASSERT_TRUE(CreateNewFile(Path("once"), "first"));
  EXPECT_FALSE(CreateNewFile(Path("once"), "second"));
  EXPECT_EQ(ReadFileBytes(Path("once")), "first");
  EXPECT_EQ(FindFiles(temp_.path(), "*").size(), 1u) << "no staging file is left";
  EXPECT_FALSE(CreateNewFile(Path("no/folder/file"), "x"));
}

// A copy keeps every byte of a file larger than one buffer and the source's
// last-write time, as on Windows; a copy onto the source itself, by any
// spelling, fails without emptying it.
TEST_F(FilesTest, CopyKeepsBytesAndTimeAndNeverEmptiesItsSource) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 7 % 256);
  WriteFileBytes(Path("big"), big);
  ASSERT_TRUE(testsupport::SetLastWriteTime(Path("big"), 1200000000));
  ASSERT_TRUE(CopyFileTo(Path("big"), Path("copy"), true));
  EXPECT_EQ(ReadFileBytes(Path("copy")), big);
  struct stat copied;
  ASSERT_EQ(stat(Path("copy").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtime, 1200000000);

  WriteFileBytes(Path("self"), "precious");
  ASSERT_EQ(link(Path("self").c_str(), Path("hard link").c_str()), 0);
  for (const std::string& target : {Path("self"), Path("./self"), Path("hard link")}) {
    EXPECT_FALSE(CopyFileTo(Path("self"), target, false)) << target;
    EXPECT_EQ(ReadFileBytes(Path("self")), "precious") << target;
  }
}

TEST_F(FilesTest, CopiesRenamesAndDeletes) {
  WriteFileBytes(Path("src"), "source");
  WriteFileBytes(Path("dst"), "old");
  EXPECT_FALSE(CopyFileTo(Path("src"), Path("dst"), true));
  EXPECT_EQ(ReadFileBytes(Path("dst")), "old");
  EXPECT_TRUE(CopyFileTo(Path("src"), Path("dst"), false));
  EXPECT_EQ(ReadFileBytes(Path("dst")), "source");
  EXPECT_FALSE(CopyFileTo(Path("missing"), Path("other"), false));
  EXPECT_FALSE(testsupport::FileExists(Path("other")));

  WriteFileBytes(Path("target"), "replaced");
  EXPECT_TRUE(RenameFile(Path("src"), Path("target")));
  EXPECT_EQ(ReadFileBytes(Path("target")), "source");
  EXPECT_FALSE(FileExists(Path("src")));

  EXPECT_TRUE(DeleteFileAt(Path("target")));
  EXPECT_FALSE(DeleteFileAt(Path("target")));
  EXPECT_FALSE(DeleteFileAt(temp_.path()));  // folders are not files
}

// The changes that replace or create a file, each run so that it must fail.
struct FailingChange {
  const char* what;
  bool (*change)(const std::string& folder, const std::string& bytes);
};
const FailingChange kChanges[] = {
    {"replace", [](const std::string& folder, const std::string& bytes) {
       return ReplaceFileContent(folder + "/target", bytes);
     }},
    {"create", [](const std::string& folder, const std::string& bytes) {
       return CreateNewFile(folder + "/new", bytes);
     }},
    {"copy", [](const std::string& folder, const std::string& bytes) {
       return AppendToFile(folder + "/source", bytes) && CopyFileTo(folder + "/source", folder + "/target", false);
     }},
};

// The file grows beyond the size limit, as on a full disk: the write fails
// with the old bytes in place and no other name left in the folder.
TEST_F(FilesTest, AFailedChangeKeepsTheOldBytesAndLeavesNoStagingFile) {
  const std::string big(100000, 'n');
  for (const FailingChange& c : kChanges) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir folder;
    WriteFileBytes(folder.Path("target"), "old bytes");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {50000, 50000};
      setrlimit(RLIMIT_FSIZE, &limit);
      _exit(c.change(folder.path(), big) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was reported as done";
    EXPECT_EQ(ReadFileBytes(folder.Path("target")), "old bytes");
    std::vector<std::string> names;
    for (const FileEntry& entry : FindFiles(folder.path(), "*")) {
      if (entry.name != "source") names.push_back(entry.name);
    }
    EXPECT_EQ(names, std::vector<std::string>{"target"});
  }
}

// A replacement is a new file under the old name: other names of the old
// file keep it, its permissions carry over, and nothing else stays behind.
TEST_F(FilesTest, AReplacementKeepsPermissionsAndLeavesOnlyTheTarget) {
  WriteFileBytes(Path("target"), "old");
  ASSERT_EQ(chmod(Path("target").c_str(), 0640), 0);
  ASSERT_EQ(link(Path("target").c_str(), Path("old name").c_str()), 0);
  ASSERT_TRUE(ReplaceFileContent(Path("target"), "new"));
  EXPECT_EQ(ReadFileBytes(Path("target")), "new");
  EXPECT_EQ(ReadFileBytes(Path("old name")), "old");
  struct stat info;
  ASSERT_EQ(stat(Path("target").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_TRUE(CopyFileTo(Path("target"), Path("copy"), false));
  ASSERT_TRUE(RenameFile(Path("copy"), Path("renamed")));
  std::vector<std::string> names;
  for (const FileEntry& entry : FindFiles(temp_.path(), "*")) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"old name", "renamed", "target"}));
}

// A folder that another system reads sees its files appear whole under their
// own names, and no staging name even for an instant.
TEST_F(FilesTest, WithAStagingFolderOnlyTheTargetsAppearInTheirFolder) {
  const std::string watched = Path("import");
  const std::string staging = Path("own");
  ASSERT_TRUE(CreateFolders(watched) && CreateFolders(staging));
  ASSERT_TRUE(OnOneFileSystem(watched, staging));
  WriteFileBytes(watched + "/Last.xml", "old");
  testsupport::NameWatch watch(watched);
  EXPECT_TRUE(ReplaceFileContent(watched + "/Last.xml", "new", staging));
  EXPECT_TRUE(CreateNewFile(watched + "/Order.xml", "order", staging));
  EXPECT_FALSE(CreateNewFile(watched + "/Order.xml", "again", staging));
  EXPECT_EQ(watch.Appeared(), (std::vector<std::string>{"Last.xml", "Order.xml"}));
  EXPECT_EQ(ReadFileBytes(watched + "/Last.xml"), "new");
  EXPECT_EQ(ReadFileBytes(watched + "/Order.xml"), "order");
  EXPECT_TRUE(FindFiles(staging, "*").empty());
}

// What a killed process left goes with the next change in the folder once
// that process has provably ended; files of a live process, of another host
// or boot, and of other names stay.
TEST_F(FilesTest, LeftoversOfEndedProcessesGoWithTheNextChange) {
  const std::string tag = ProcessTag();
  if (tag.rfind("0-0-", 0) == 0) GTEST_SKIP() << "no boot id in /proc";
  const std::string here = tag.substr(0, tag.rfind('-') + 1);  // the boot and namespace
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string ended = here + std::to_string(child);
  const std::vector<std::string> kept = {
      "target.1-0000abcd-" + here + std::to_string(getppid()) + ".new",          // a live process
      "target.2-0000abcd-" + std::string(32, 'f') + "-1-" + std::to_string(child) + ".new",  // another host
      "target.3-0000abcd-" + ended + ".txt",                                      // another name
      "Other-0000abcd-" + ended + ".xml",
  };
  for (const std::string& name : kept) WriteFileBytes(Path(name), "x");
  WriteFileBytes(Path("target.0-0000abcd-" + ended + ".new"), "x");
  WriteFileBytes(Path("Answer-0000abcd-" + ended + ".xml"), "x");
  ASSERT_TRUE(ReplaceFileContent(Path("target"), "new"));
  RemoveLeftoversOfEndedProcesses(temp_.path(), "Answer-", ".xml");
  std::vector<std::string> names;
  for (const FileEntry& entry : FindFiles(temp_.path(), "*")) names.push_back(entry.name);
  std::vector<std::string> expected = kept;
  expected.push_back("target");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// The tests run a second time with a shim that refuses unnamed files; this
// one makes sure that the shim, and so the staging path, is in force there.
TEST_F(FilesTest, UnnamedFilesAreRefusedWhereTheTestAsksForIt) {
  if (getenv("ZUVA_EXPECT_NO_UNNAMED_FILES") == nullptr) GTEST_SKIP() << "runs with the shim only";
  errno = 0;
  EXPECT_LT(open(temp_.path().c_str(), O_TMPFILE | O_WRONLY, 0600), 0);
  EXPECT_EQ(errno, EOPNOTSUPP);
}

// The lock moves with the file: after the holder replaced it, a second
// process that opens the new file still waits, and then reads what the
// holder wrote last.
TEST_F(FilesTest, ALockStaysExclusiveAcrossAReplacement) {
  const std::string path = Path("locked");
  WriteFileBytes(path, "0");
  int replaced[2];
  ASSERT_EQ(pipe(replaced), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char byte;
    bool ok = read(replaced[0], &byte, 1) == 1;
    std::string bytes;
    for (;;) {
      OpenFile file(path, OpenFile::Mode::kChange);
      ok = ok && file.Lock();
      if (!ok || file.IsNamedBy(path)) {
        ok = ok && file.ReadAll(bytes) && file.Replace(path, bytes + "+child");
        break;
      }
    }
    _exit(ok ? 0 : 1);
  }
  {
    OpenFile file(path, OpenFile::Mode::kChange);
    ASSERT_TRUE(file.Lock());
    ASSERT_TRUE(file.Replace(path, "1"));
    ASSERT_EQ(write(replaced[1], "x", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the child waits by now
    ASSERT_TRUE(file.Replace(path, "2"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(replaced[0]);
  close(replaced[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFileBytes(path), "2+child");
}

TEST_F(FilesTest, CreatesNestedFolders) {
  EXPECT_TRUE(CreateFolders(Path("a/b/c")));
  EXPECT_TRUE(FolderExists(Path("a/b/c")));
  EXPECT_TRUE(CreateFolders(Path("a/b/c/")));  // already there
  WriteFileBytes(Path("file"), "x");
  EXPECT_FALSE(CreateFolders(Path("file/sub")));
}

// A child takes the lock and holds it; the parent's lock must wait for it.
void ExpectLockWaitsForOtherProcess(const std::string& path) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ExclusiveLock lock(path);
    char byte = lock.held() ? '1' : '0';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  auto start = std::chrono::steady_clock::now();
  {
    ExclusiveLock lock(path);
    EXPECT_TRUE(lock.held());
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(FilesTest, ExclusiveLockOnAFileAndOnAFolderWaitsForTheHolder) {
  WriteFileBytes(Path("locked"), "x");
  ExpectLockWaitsForOtherProcess(Path("locked"));
  ExpectLockWaitsForOtherProcess(temp_.path());
  ExclusiveLock missing(Path("missing"));
  EXPECT_FALSE(missing.held());
}

}  // namespace
}  // namespace platform

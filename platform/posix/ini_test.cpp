#include "platform/ini.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

class IniTest : public ::testing::Test {
 protected:
  std::string Ini(const std::string& bytes) {
    WriteFileBytes(file_, bytes);
    return file_;
  }
  std::string Bytes() const { return ReadFileBytes(file_); }

  testsupport::TempDir temp_;
  std::string file_ = temp_.Path("test.ini");
};

TEST_F(IniTest, ReadsValuesWithWindowsSemantics) {
  const std::string file = Ini(
      "; comment\r\n"
      "top=before any section\r\n"
      "[Settings]\r\n"
      "Debug=1\r\n"
      "  Spaced Key  =   spaced value  \r\n"
      "Quoted=\"  in quotes  \"\r\n"
      "Single='x'\r\n"
      "Half=\"open\r\n"
      "Inner=a\"b\"c\r\n"
      "Empty=\r\n"
      "Equals=a=b\r\n"
      "Dup=first\r\n"
      "Dup=second\r\n"
      ";Commented=no\r\n"
      "[ Other ]\r\n"
      "Debug=2\r\n"
      "[settings]\r\n"
      "Late=in a second section of the same name\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"Settings", "Debug", "1"},
      {"SETTINGS", "debug", "1"},
      {"Settings", "Spaced Key", "spaced value"},
      {"Settings", "Quoted", "  in quotes  "},
      {"Settings", "Single", "x"},
      {"Settings", "Half", "\"open"},
      {"Settings", "Inner", "a\"b\"c"},
      {"Settings", "Empty", ""},
      {"Settings", "Equals", "a=b"},
      {"Settings", "Dup", "first"},
      {"Settings", "Commented", ""},
      {"Settings", ";Commented", ""},
      {"Other", "Debug", "2"},
      {"Settings", "Late", ""},
      {"Settings", "top", ""},
      {"Missing", "Debug", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadProfileString(c.section, c.key, file), c.expected) << c.section << " / " << c.key;
  }
  EXPECT_TRUE(ProfileKeyExists("settings", "EMPTY", file));
  EXPECT_FALSE(ProfileKeyExists("Settings", "Nope", file));
  EXPECT_EQ(ReadProfileKeys("Settings", file),
            (std::vector<std::string>{"Debug", "Spaced Key", "Quoted", "Single", "Half", "Inner", "Empty", "Equals",
                                      "Dup", "Dup"}));
  EXPECT_EQ(ReadProfileSectionNames(file), (std::vector<std::string>{"Settings", "Other"}));
}

TEST_F(IniTest, ReadsLfOnlyFilesAndAMissingFileAsEmpty) {
  EXPECT_EQ(ReadProfileString("S", "k", temp_.Path("missing.ini")), "");
  EXPECT_TRUE(ReadProfileKeys("S", temp_.Path("missing.ini")).empty());
  EXPECT_TRUE(ReadProfileSectionNames(temp_.Path("missing.ini")).empty());
  const std::string file = Ini("[S]\nk=v\nlast=no line end");
  EXPECT_EQ(ReadProfileString("S", "k", file), "v");
  EXPECT_EQ(ReadProfileString("S", "last", file), "no line end");
}

// Odd files: a byte order mark from an editor, NUL bytes, a very long line,
// a lone bracket. None may hide the entries around it or crash the reader.
TEST_F(IniTest, OddBytesDoNotHideTheEntriesAroundThem) {
  const std::string file = Ini(std::string("\xEF\xBB\xBF[First]\r\na=1\r\nnul=x\0y\r\n", 26) + "long=" +
                               std::string(100000, 'L') + "\r\n[\r\nb=2\r\n[Second]\nc=3");
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  };
  const Case cases[] = {
      {"First", "a", "1"},       {"First", "nul", std::string("x\0y", 3)}, {"First", "long", std::string(254, 'L')},
      {"First", "b", "2"},       {"Second", "c", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadProfileString(c.section, c.key, file), c.expected) << c.key;
  EXPECT_EQ(ReadProfileSectionNames(file), (std::vector<std::string>{"First", "Second"}));

  // A rewrite keeps the mark and every other byte.
  ASSERT_TRUE(WriteProfileString("First", "a", "one", file));
  EXPECT_EQ(Bytes().substr(0, 19), "\xEF\xBB\xBF[First]\r\na=one\r\n");
  EXPECT_EQ(ReadProfileString("First", "long", file, 200000), std::string(100000, 'L'));
  EXPECT_EQ(ReadProfileString("Second", "c", file), "3");
}

// Files written by Windows programs and installers are read as Windows reads
// them: the line ends, blanks and headers below all occur in the field.
TEST_F(IniTest, ReadsLinesAsWindowsDoes) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"header name ends at the last ]", "[x]]\r\nk=v\r\n", "x]", "k", "v"},
      {"a ] inside the name", "[A]b]\r\nk=v\r\n", "a]B", "k", "v"},
      {"text after the header", "[a] ; note\r\nk=v\r\n", "a", "k", "v"},
      {"doubled CR", "[a]\r\nk=v\r\r\nm=w\r\n", "a", "k", "v"},
      {"CR-only line ends", "[a]\rk=1\r[b]\rm=2\r", "b", "m", "2"},
      {"VT trimmed", "[a]\r\nk=v\x0b\r\n", "a", "k", "v"},
      {"FF trimmed", "[a]\r\nk=\x0cw\r\n", "a", "k", "w"},
      {"Ctrl-Z trimmed", "[a]\r\nk=v\x1a\r\n", "a", "k", "v"},
      {"a line without = hides a later key", "[a]\r\nabc\r\nabc=1\r\n", "a", "abc", ""},
      {"a lone [ is no header", "[a]\r\n[\r\nk=v\r\n", "a", "k", "v"},
      {"keys before the first section", "k0=top\r\n[a]\r\nk0=in a\r\n", "", "k0", "top"},
      {"[] is not the part before the first header", "[]\r\nk=v\r\n", "", "k", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadProfileString(c.section, c.key, Ini(c.bytes)), c.expected) << c.what;
  }
}

TEST_F(IniTest, ListsWhatALookupCanReach) {
  const std::string file =
      Ini("top=1\r\n[]\r\nx=0\r\n[b]\r\nbare\r\n;c=1\r\n=1\r\nk=2\r\nBARE=hidden\r\n[Sec]\r\n[sec]\r\nlate=3\r\n");
  EXPECT_EQ(ReadProfileSectionNames(file), (std::vector<std::string>{"b", "Sec"}));
  EXPECT_EQ(ReadProfileKeys("b", file), (std::vector<std::string>{"", "k"}));
  EXPECT_EQ(ReadProfileKeys("", file), std::vector<std::string>{"top"});
  EXPECT_EQ(ReadProfileString("b", "", file), "1");
  EXPECT_FALSE(ProfileKeyExists("b", "bare", file));
  EXPECT_EQ(ReadProfileString("b", "BARE", file), "");
  EXPECT_TRUE(ProfileKeyExists("b", "k", file));
}

// What we write must read back: a section name with "]" does; a key name
// that the reader would take for something else is refused. A listed key
// that starts with "[" can be written, unless its value would close a header.
TEST_F(IniTest, WrittenNamesReadBack) {
  ASSERT_TRUE(WriteProfileString("A]b", "k", "v", file_));
  EXPECT_EQ(ReadProfileString("A]b", "k", file_), "v");
  EXPECT_EQ(ReadProfileSectionNames(file_), std::vector<std::string>{"A]b"});
  struct Case {
    const char* key;
    const char* value;
  };
  const Case refused[] = {{"k=v", "w"}, {";k", "w"}, {"[k]", "w"}, {" ", "w"}, {"", "w"}, {"[k", "w]"}, {"[k", "x]y"}};
  for (const Case& c : refused) {
    EXPECT_FALSE(WriteProfileString("A]b", c.key, c.value, file_)) << c.key << "=" << c.value;
  }
  EXPECT_EQ(Bytes(), "[A]b]\r\nk=v\r\n");

  Ini("[S]\r\n[k=1\r\n");
  ASSERT_EQ(ReadProfileKeys("S", file_), std::vector<std::string>{"[k"});
  ASSERT_TRUE(WriteProfileString("S", "[k", "2", file_));
  ASSERT_TRUE(WriteProfileString("S", "[new", "3", file_));
  EXPECT_FALSE(WriteProfileString("S", "[k", "4]", file_));
  EXPECT_EQ(Bytes(), "[S]\r\n[k=2\r\n[new=3\r\n");
  EXPECT_EQ(ReadProfileString("S", "[new", file_), "3");
}

// A file with a UTF-8 mark holds UTF-8; callers' texts are ANSI. Lines that
// are not read or written keep their bytes, even what ANSI cannot hold.
TEST_F(IniTest, AUtf8MarkedFileIsConvertedAtItsEdge) {
  Ini("\xEF\xBB\xBF[S\xC3\xA4]\r\nu=\xC3\xA4\r\nz=\xE4\xB8\xAD\r\n");
  EXPECT_EQ(ReadProfileString("S\xE4", "u", file_), "\xE4");
  EXPECT_EQ(ReadProfileSectionNames(file_), std::vector<std::string>{"S\xE4"});
  ASSERT_TRUE(WriteProfileString("S\xE4", "w", "\xE9t\xE9", file_));
  EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[S\xC3\xA4]\r\nu=\xC3\xA4\r\nz=\xE4\xB8\xAD\r\nw=\xC3\xA9t\xC3\xA9\r\n");
  EXPECT_EQ(ReadProfileString("S\xE4", "w", file_), "\xE9t\xE9");
}

// Names a UTF-8 marked file holds that ANSI cannot spell (bytes that are no
// UTF-8, letters beyond Windows-1252) are listed as "?" and found again by
// that listed name; a write to them keeps their bytes.
TEST_F(IniTest, AListedNameOfAUtf8MarkedFileIsFoundAgain) {
  struct Case {
    const char* what;
    std::string fileName;   // as the file holds it
    std::string listedName; // as callers get it
  };
  const Case cases[] = {
      {"bytes that are no UTF-8", "\xFF\xFF" "d", "??d"},
      {"a lone continuation byte", "a\x80", "a?"},
      {"a letter ANSI lacks", "\xE4\xB8\xAD", "?"},
      {"a letter ANSI has", "\xC3\xA4", "\xE4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ini("\xEF\xBB\xBF[S" + c.fileName + "]\r\n" + c.fileName + "=v\r\nother=o\r\n");
    const std::string section = "S" + c.listedName;
    ASSERT_EQ(ReadProfileSectionNames(file_), std::vector<std::string>{section});
    ASSERT_EQ(ReadProfileKeys(section, file_), (std::vector<std::string>{c.listedName, "other"}));
    EXPECT_TRUE(ProfileKeyExists(section, c.listedName, file_));
    EXPECT_EQ(ReadProfileString(section, c.listedName, file_), "v");
    ASSERT_TRUE(WriteProfileString(section, c.listedName, "w", file_));
    EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[S" + c.fileName + "]\r\n" + c.fileName + "=w\r\nother=o\r\n");
    ASSERT_TRUE(DeleteProfileKey(section, c.listedName, file_));
    ASSERT_TRUE(DeleteProfileSection(section, file_));
    EXPECT_EQ(Bytes(), "\xEF\xBB\xBF");
  }
}

TEST_F(IniTest, CutsAValueToTheBufferSizeLessOne) {
  const std::string file = Ini("[S]\r\nk=" + std::string(300, 'x') + "\r\nq=\"abcdef\"\r\n");
  EXPECT_EQ(ReadProfileString("S", "k", file), std::string(254, 'x'));
  EXPECT_EQ(ReadProfileString("S", "k", file, 5), "xxxx");
  EXPECT_EQ(ReadProfileString("S", "k", file, 1), "");
  EXPECT_EQ(ReadProfileString("S", "k", file, 0), "");
  EXPECT_EQ(ReadProfileString("S", "q", file, 4), "abc");  // quotes come off before the cut
}

TEST_F(IniTest, WritingBuildsTheFileWithCrLf) {
  EXPECT_TRUE(WriteProfileString("First", "a", "1", file_));
  EXPECT_TRUE(WriteProfileString("Second", "b", "2", file_));
  EXPECT_TRUE(WriteProfileString("first", "c", "3", file_));   // into the existing section
  EXPECT_TRUE(WriteProfileString("FIRST", "A", "one", file_));  // replaces, keeps the key's spelling
  EXPECT_EQ(Bytes(), "[First]\r\na=one\r\nc=3\r\n[Second]\r\nb=2\r\n");
}

TEST_F(IniTest, WritingKeepsOtherLinesAndPutsNewKeysAfterTheSectionsLastEntry) {
  Ini("; header comment\n[A]\nx = 1\n\n[B]\ny=2\n");
  EXPECT_TRUE(WriteProfileString("A", "z", "new value", file_));
  EXPECT_TRUE(WriteProfileString("B", "y", "", file_));
  EXPECT_TRUE(WriteProfileString("C", "w", "\"quoted\"", file_));
  EXPECT_EQ(Bytes(), "; header comment\r\n[A]\r\nx = 1\r\nz=new value\r\n\r\n[B]\r\ny=\r\n[C]\r\nw=\"quoted\"\r\n");
  EXPECT_EQ(ReadProfileString("C", "w", file_), "quoted");
}

TEST_F(IniTest, ALineBreakInAWrittenTextCannotAddEntries) {
  EXPECT_TRUE(WriteProfileString("S", "k", "v\r\n[Injected]\r\nevil=1", file_));
  EXPECT_TRUE(WriteProfileString("S\n[X]", "k2\nevil=2", "w", file_));
  EXPECT_EQ(Bytes(), "[S]\r\nk=v\r\nk2=w\r\n");
}

// Write trims the names it is given; every lookup must find them the same way.
TEST_F(IniTest, NamesAreLookedUpTrimmedAsTheyAreWritten) {
  ASSERT_TRUE(WriteProfileString(" Spaced Section\t", "  Key ", "v", file_));
  EXPECT_EQ(Bytes(), "[Spaced Section]\r\nKey=v\r\n");
  struct Case {
    const char* section;
    const char* key;
  };
  const Case spellings[] = {{"Spaced Section", "Key"}, {" spaced section ", "KEY"}, {"\tSpaced Section", " key\t"}};
  for (const Case& c : spellings) {
    EXPECT_EQ(ReadProfileString(c.section, c.key, file_), "v") << c.section << "/" << c.key;
    EXPECT_TRUE(ProfileKeyExists(c.section, c.key, file_)) << c.section << "/" << c.key;
    EXPECT_EQ(ReadProfileKeys(c.section, file_), std::vector<std::string>{"Key"}) << c.section;
  }
  ASSERT_TRUE(WriteProfileString("Spaced Section", " Key", "w", file_));
  EXPECT_EQ(Bytes(), "[Spaced Section]\r\nKey=w\r\n");
  EXPECT_TRUE(DeleteProfileKey(" Spaced Section ", " Key ", file_));
  EXPECT_EQ(Bytes(), "[Spaced Section]\r\n");
  EXPECT_TRUE(DeleteProfileSection(" spaced section ", file_));
  EXPECT_EQ(Bytes(), "");
}

// A write that cannot get the room for the grown file (full disk, size
// limit) must fail with the file as it was, not cut off behind the change.
TEST_F(IniTest, AWriteThatFindsNoRoomLeavesTheFileUnchanged) {
  const std::string before = "[A]\r\nx=1\r\n[B]\r\n" + std::string(100, 'y') + "=2\r\n[C]\r\nz=3\r\n";
  Ini(before);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {before.size() + 20, before.size() + 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    bool grown = WriteProfileString("A", "new", std::string(200, 'v'), file_);
    _exit(grown ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write beyond the limit was reported as done";
  EXPECT_EQ(Bytes(), before);
}

TEST_F(IniTest, WritingFailsWhenTheFolderIsMissing) {
  EXPECT_FALSE(WriteProfileString("S", "k", "v", temp_.Path("no/such/folder.ini")));
}

TEST_F(IniTest, DeletesKeysAndSections) {
  Ini("[A]\r\nx=1\r\ny=2\r\n[B]\r\n; about b\r\nz=3\r\n[C]\r\nw=4\r\n");
  EXPECT_TRUE(DeleteProfileKey("a", "X", file_));
  EXPECT_TRUE(DeleteProfileSection("b", file_));
  EXPECT_TRUE(DeleteProfileKey("A", "not there", file_));
  EXPECT_TRUE(DeleteProfileSection("Not there", file_));
  EXPECT_EQ(Bytes(), "[A]\r\ny=2\r\n[C]\r\nw=4\r\n");

  const std::string missing = temp_.Path("missing.ini");
  EXPECT_TRUE(DeleteProfileKey("A", "x", missing));
  EXPECT_TRUE(DeleteProfileSection("A", missing));
  EXPECT_FALSE(testsupport::FileExists(missing));
}

TEST_F(IniTest, NestedFileLocksInOneProcessDoNotWaitForThemselves) {
  IniFileLock outer(file_);
  ASSERT_TRUE(outer.held());
  {
    IniFileLock inner(temp_.Path("./test.ini"));  // same file by another spelling
    EXPECT_TRUE(inner.held());
    EXPECT_TRUE(WriteProfileString("S", "k", "v", file_));
  }
  EXPECT_TRUE(WriteProfileString("S", "k2", "v2", file_));
  EXPECT_EQ(ReadProfileString("S", "k", file_), "v");
  FlushProfile(file_);
}

// The held lock belongs to the file, not to a name: a hard link of it is the
// same file, and an operation through the link must not wait for ourselves.
// A write replaces the file under the name it was given, splitting the link.
TEST_F(IniTest, AHeldLockCoversTheFileUnderEveryName) {
  Ini("[S]\r\n");
  const std::string link_name = temp_.Path("link.ini");
  ASSERT_EQ(link(file_.c_str(), link_name.c_str()), 0);
  alarm(20);  // a wait for ourselves ends the test instead of hanging it
  {
    IniFileLock lock(file_);
    ASSERT_TRUE(lock.held());
    EXPECT_TRUE(WriteProfileString("S", "k", "v", link_name));
    IniFileLock inner(link_name);
    EXPECT_TRUE(inner.held());
    EXPECT_EQ(ReadProfileString("S", "k", link_name), "v");
  }
  alarm(0);
  EXPECT_EQ(testsupport::ReadFileBytes(link_name), "[S]\r\nk=v\r\n");
}

// A snapshot answers every lookup as ReadProfileString does, from one read:
// a later change of the file does not show in it.
TEST_F(IniTest, ASnapshotAnswersLikeSingleReadsFromOneRead) {
  Ini("[R1]\r\nversion=\"A\"\r\nrev=12345\r\n[r2]\r\nVERSION = B \r\nbare\r\n");
  const IniSnapshot snapshot(file_);
  struct Case {
    const char* section;
    const char* key;
    std::size_t bufferSize;
  };
  const Case cases[] = {{"R1", "version", 255}, {"R1", "rev", 4}, {"R2", "version", 255}, {"r2", "bare", 255},
                        {"R3", "version", 255}, {"R1", "rev", 0}, {" R1 ", " rev ", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + std::to_string(c.bufferSize));
    EXPECT_EQ(snapshot.ReadString(c.section, c.key, c.bufferSize),
              ReadProfileString(c.section, c.key, file_, c.bufferSize));
  }
  EXPECT_EQ(snapshot.ReadString("R1", "version"), "A");

  Ini("[R1]\r\nversion=changed\r\n");
  EXPECT_EQ(snapshot.ReadString("R1", "version"), "A");
  EXPECT_EQ(IniSnapshot(temp_.Path("missing.ini")).ReadString("R1", "version"), "");
}

// A writer that waits for the lock of a file which its holder then deletes
// writes into the file that bears the name afterwards, not into the deleted one.
TEST_F(IniTest, AWriterWaitingForADeletedFileWritesUnderItsName) {
  for (const bool with_lock : {false, true}) {
    Ini("[S]\r\n");
    int locked[2];
    ASSERT_EQ(pipe(locked), 0);
    // The child is forked before the parent locks, so it shares no lock state.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char byte;
      bool ok = read(locked[0], &byte, 1) == 1;
      if (with_lock) {
        IniFileLock lock(file_);
        ok = ok && lock.held() && WriteProfileString("S", "k", "v", file_);
      } else {
        ok = ok && WriteProfileString("S", "k", "v", file_);
      }
      _exit(ok ? 0 : 1);
    }
    {
      IniFileLock holder(file_);
      ASSERT_TRUE(holder.held());
      ASSERT_EQ(write(locked[1], "x", 1), 1);
      usleep(200000);  // the child is waiting for the lock by now
      ASSERT_EQ(unlink(file_.c_str()), 0);
    }
    close(locked[0]);
    close(locked[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Bytes(), "[S]\r\nk=v\r\n") << "with lock: " << with_lock;
  }
}

// Several edits are one replacement: all of them land, in order, or, when
// one would not read back, none does.
TEST_F(IniTest, EditsApplyTogetherOrNotAtAll) {
  Ini("[Stations]\r\nS1=a\r\nS2=b\r\nS3=c\r\n[Other]\r\nx=1\r\n");
  IniEdits renumber;
  renumber.WriteString("Stations", "S1", "c");
  renumber.DeleteKey("Stations", "S3");
  renumber.DeleteSection("Other");
  renumber.WriteString("New", "k", "v");
  EXPECT_TRUE(ApplyProfileEdits(file_, renumber));
  const std::string after = "[Stations]\r\nS1=c\r\nS2=b\r\n[New]\r\nk=v\r\n";
  EXPECT_EQ(Bytes(), after);

  IniEdits refused;
  refused.DeleteKey("Stations", "S1");
  refused.WriteString("Stations", "a=b", "v");
  EXPECT_FALSE(ApplyProfileEdits(file_, refused));
  EXPECT_EQ(Bytes(), after);

  EXPECT_TRUE(ApplyProfileEdits(file_, IniEdits()));
  IniEdits deletes_only;
  deletes_only.DeleteKey("S", "k");
  EXPECT_TRUE(ApplyProfileEdits(temp_.Path("missing.ini"), deletes_only));
  EXPECT_FALSE(testsupport::FileExists(temp_.Path("missing.ini")));
}

// A batch keeps its index up to date as it goes: each edit must find what
// the edits before it left, exactly as when every edit reads the file anew.
// The files hold what trips an index: sections and keys twice (the first
// counts, and the next one takes over when it goes), bare keys, other
// letter cases, blank lines at a section's end, keys before any header, "[]".
TEST_F(IniTest, ABatchEndsAsTheSameEditsMadeOneByOne) {
  const std::string files[] = {
      "top=1\r\n[A]\r\nk=1\r\nK=2\r\nbare\r\n\r\n; note\r\n\r\n[b]\r\nx=1\r\n\r\n[a]\r\nk=3\r\n[]\r\nk=4\r\n",
      "[B]\nk=1\n[A]\n\n\n[b]\nk=2\nm=3\n",
      "",
  };
  const char* const sections[] = {"A", "a", "B", "C", " b "};
  const char* const keys[] = {"k", "K", "m", "bare", "new"};
  std::uint32_t seed = 7;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int round = 0; round < 30; ++round) {
    const std::string& start = files[round % 3];
    IniEdits batch;
    for (int n = 2 + static_cast<int>(next(9)); n > 0; --n) {
      const std::string section = sections[next(5)];
      const std::string key = keys[next(5)];
      switch (next(6)) {
        case 0: batch.DeleteKey(section, key); break;
        case 1: batch.DeleteSection(section); break;
        default: batch.WriteString(section, key, "v" + std::to_string(round)); break;
      }
    }
    const std::string one_by_one = temp_.Path("one_by_one.ini");
    WriteFileBytes(one_by_one, start);
    for (const IniEdits::Edit& edit : batch.edits()) {
      IniEdits single;
      if (edit.kind == IniEdits::Kind::kWrite) single.WriteString(edit.section, edit.key, edit.value);
      if (edit.kind == IniEdits::Kind::kDeleteKey) single.DeleteKey(edit.section, edit.key);
      if (edit.kind == IniEdits::Kind::kDeleteSection) single.DeleteSection(edit.section);
      ASSERT_TRUE(ApplyProfileEdits(one_by_one, single));
    }
    ASSERT_TRUE(ApplyProfileEdits(Ini(start), batch));
    ASSERT_EQ(Bytes(), ReadFileBytes(one_by_one)) << "round " << round;
  }
}

// A write under an IniFileLock replaces the file, and the lock goes with it:
// another process that opens the new file waits until the holder is done.
TEST_F(IniTest, AHeldLockStaysExclusiveAcrossItsWrites) {
  Ini("[S]\r\n");
  int written[2];
  ASSERT_EQ(pipe(written), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char byte;
    bool ok = read(written[0], &byte, 1) == 1;
    {
      IniFileLock lock(file_);
      ok = ok && lock.held() && WriteProfileString("S", "seen", ReadProfileString("S", "second", file_), file_);
    }
    _exit(ok ? 0 : 1);
  }
  {
    IniFileLock lock(file_);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(WriteProfileString("S", "first", "1", file_));
    ASSERT_EQ(write(written[1], "x", 1), 1);
    usleep(200000);  // the child is waiting for the lock by now
    ASSERT_TRUE(WriteProfileString("S", "second", "2", file_));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(written[0]);
  close(written[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Bytes(), "[S]\r\nfirst=1\r\nsecond=2\r\nseen=2\r\n");
}

// Each child process adds its own key in a read-modify-write under an
// IniFileLock: lost updates would leave fewer keys.
TEST_F(IniTest, ConcurrentProcessesNeverLoseEachOthersWrites) {
  constexpr int kProcesses = 20;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int round = 0; round < 5; ++round) {
        std::string key = "Key" + std::to_string(i);
        {
          IniFileLock lock(file_);
          int count = std::atoi(ReadProfileString("Counts", key, file_).c_str());
          ok = ok && lock.held() && WriteProfileString("Counts", key, std::to_string(count + 1), file_);
        }
        // Without the caller's lock: each write locks the file itself.
        ok = ok && WriteProfileString("Plain" + std::to_string(round), key, "x", file_);
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> keys = ReadProfileKeys("Counts", file_);
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kProcesses));
  for (const std::string& key : keys) EXPECT_EQ(ReadProfileString("Counts", key, file_), "5") << key;
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(ReadProfileKeys("Plain" + std::to_string(round), file_).size(), static_cast<std::size_t>(kProcesses));
  }
}

}  // namespace
}  // namespace platform

// A process serving one request reads its settings file once for several
// settings (and the other files it reads, once each); its own write (and the
// end of the scope) makes the next read read the files again.
TEST(ProfileReadOnceTest, KeepsTheFilesReadUntilThisProcessWrites) {
  testsupport::TempDir dir;
  const std::string first = dir.Path("first.ini");
  const std::string second = dir.Path("second.ini");
  testsupport::WriteFileBytes(first, "[S]\r\nk=1\r\n");
  testsupport::WriteFileBytes(second, "[S]\r\nk=b\r\n");
  {
    platform::ProfileReadOnce read_once;
    const std::uint64_t reads_before = platform::IniFileReadCount();
    EXPECT_EQ(platform::ReadProfileString("S", "k", first), "1");
    testsupport::WriteFileBytes(first, "[S]\r\nk=2\r\n");  // as another process would
    EXPECT_EQ(platform::ReadProfileString("S", "k", first), "1");
    EXPECT_EQ(platform::ReadProfileString("S", "k", second), "b");
    EXPECT_EQ(platform::ReadProfileString("S", "k", first), "1");  // still kept beside the other file
    EXPECT_EQ(platform::IniFileReadCount() - reads_before, 2u);
    testsupport::WriteFileBytes(first, "[S]\r\nk=3\r\n");
    ASSERT_TRUE(platform::WriteProfileString("S", "j", "x", second));
    EXPECT_EQ(platform::ReadProfileString("S", "k", first), "3");
    EXPECT_EQ(platform::ReadProfileString("S", "j", second), "x");
  }
  testsupport::WriteFileBytes(second, "[S]\r\nk=c\r\n");
  EXPECT_EQ(platform::ReadProfileString("S", "k", second), "c");
}

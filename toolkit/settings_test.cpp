#include "toolkit/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::Sandbox;
using testsupport::ScopedEnv;

// Replaces every occurrence of `from` in text.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() : env_(sandbox_.Environment()) {}

  // "<ROOT>", "<PD>", ... in a case text stand for the sandbox's folders.
  std::string Resolve(const std::string& text) const {
    std::string out = ReplaceAll(text, "<ROOT>", sandbox_.root());
    out = ReplaceAll(out, "<PD>", sandbox_.ProgramData());
    out = ReplaceAll(out, "<LAD>", sandbox_.LocalAppData());
    out = ReplaceAll(out, "<PF>", sandbox_.ProgramFiles());
    return ReplaceAll(out, "<PF86>", sandbox_.ProgramFilesX86());
  }

  Sandbox sandbox_;
  ScopedEnv env_;
};

// ---------------------------------------------------------------------------
// ReadIniValue

struct IniCase {
  const char* title;
  std::vector<std::pair<const char*, const char*>> files;  // relative path, content
  IniReaderForm form;
  bool result;
  const char* value;  // what [S] K of main.ini reads as
};

const std::vector<IniCase>& IniCases() {
  static const std::vector<IniCase> cases = {
      {"plain value", {{"main.ini", "[S]\r\nK=abc\r\n"}}, IniReaderForm::Full, 1, "abc"},
      {"missing key", {{"main.ini", "[S]\r\nX=abc\r\n"}}, IniReaderForm::Full, 0, ""},
      {"empty value", {{"main.ini", "[S]\r\nK=\r\n"}}, IniReaderForm::Full, 0, ""},
      {"missing file", {}, IniReaderForm::Full, 0, ""},
      {"double percent", {{"main.ini", "[S]\nK=A%%B\n"}}, IniReaderForm::Full, 1, "A%B"},
      {"single percent", {{"main.ini", "[S]\nK=50%\n"}}, IniReaderForm::Full, 1, "50%"},
      {"char after pair literal", {{"main.ini", "[S]\nK=A%%%B%\n[VARIABLE]\nB=no\n"}}, IniReaderForm::Full, 1,
       "A%%B%"},
      {"variable", {{"main.ini", "[S]\nK=%ROOT%\\x\n[VARIABLE]\nROOT=C:\\Z\n"}}, IniReaderForm::Full, 1, "C:\\Z\\x"},
      {"variable name any case", {{"main.ini", "[S]\nK=%root%\n[variable]\nRoot=r\n"}}, IniReaderForm::Full, 1, "r"},
      {"chained variables",
       {{"main.ini", "[S]\nK=%PATH%\\x\n[VARIABLE]\nROOT=C:\\Z\nPATH=%ROOT%\\In\n"}},
       IniReaderForm::Full, 1, "C:\\Z\\In\\x"},
      {"two references", {{"main.ini", "[S]\nK=%A%-%A%\n[VARIABLE]\nA=1\n"}}, IniReaderForm::Full, 1, "1-1"},
      {"inserted text expanded again",
       {{"main.ini", "[S]\nK=%P% done\n[VARIABLE]\nP=100%%\n"}}, IniReaderForm::Full, 1, "100% done"},
      {"percent from a pair meets a later one",
       {{"main.ini", "[S]\nK=%P% done %Q%\n[VARIABLE]\nP=100%%\nQ=q\n"}}, IniReaderForm::Full, 0, "100"},
      {"missing variable", {{"main.ini", "[S]\nK=pre%NONE%post\n"}}, IniReaderForm::Full, 0, "pre"},
      {"empty variable is missing", {{"main.ini", "[S]\nK=a%E%\n[VARIABLE]\nE=\n"}}, IniReaderForm::Full, 0, "a"},
      {"special folder", {{"main.ini", "[S]\nK=%PROGRAMDATA%/Data\n"}}, IniReaderForm::Full, 1, "<PD>/Data"},
      {"special folder overridden",
       {{"main.ini", "[S]\nK=%PROGRAMDATA%\\Data\n[VARIABLE]\nPROGRAMDATA=D:\\X\n"}},
       IniReaderForm::Full, 1, "D:\\X\\Data"},
      {"all special folders",
       {{"main.ini", "[S]\nK=%LOCALAPPDATA%|%PROGRAMFILES%|%PROGRAMFILES(x86)%\n"}},
       IniReaderForm::Full, 1, "<LAD>|<PF>|<PF86>"},
      {"special folder names exact", {{"main.ini", "[S]\nK=%PROGRAMFILES(X86)%\n"}}, IniReaderForm::Full, 0, ""},
      {"special folder lower case", {{"main.ini", "[S]\nK=x%programdata%\n"}}, IniReaderForm::Full, 0, "x"},
      {"undefined variable falls back to INIMAIN",
       {{"main.ini", "[S]\nK=%V%\n[VARIABLE]\nINIMAIN=<ROOT>/inimain.ini\nNEXTINI=<ROOT>/next.ini\n"},
        {"inimain.ini", "[VARIABLE]\nV=from main\n"},
        {"next.ini", "[VARIABLE]\nV=from next\n"}},
       IniReaderForm::Full, 1, "from main"},
      {"INIMAIN hides NEXTINI",
       {{"main.ini", "[S]\nK=%V%\n[VARIABLE]\nINIMAIN=<ROOT>/inimain.ini\nNEXTINI=<ROOT>/next.ini\n"},
        {"inimain.ini", "[VARIABLE]\nW=w\n"},
        {"next.ini", "[VARIABLE]\nV=from next\n"}},
       IniReaderForm::Full, 0, ""},
      {"NEXTINI without INIMAIN",
       {{"main.ini", "[S]\nK=%V%\n[VARIABLE]\nNEXTINI=<ROOT>/next.ini\n"}, {"next.ini", "[VARIABLE]\nV=from next\n"}},
       IniReaderForm::Full, 1, "from next"},
      {"chained file expands in its own file",
       {{"main.ini", "[S]\nK=%V%\n[VARIABLE]\nNEXTINI=<ROOT>/next.ini\nW=main w\n"},
        {"next.ini", "[VARIABLE]\nV=%W%!\nW=next w\n"}},
       IniReaderForm::Full, 1, "next w!"},
      {"unresolvable definition falls back to NEXTINI",
       {{"main.ini", "[S]\nK=%V%\n[VARIABLE]\nNEXTINI=<ROOT>/next.ini\nV=%NONE%\n"},
        {"next.ini", "[VARIABLE]\nV=fallback\n"}},
       IniReaderForm::Full, 1, "fallback"},
      {"chained file named by a variable",
       {{"main.ini", "[S]\nK=%V%\n[VARIABLE]\nDIR=<ROOT>/sub\nNEXTINI=%DIR%/next.ini\n"},
        {"sub/next.ini", "[VARIABLE]\nV=v\n"}},
       IniReaderForm::Full, 1, "v"},
      {"self reference", {{"main.ini", "[S]\nK=%A%\n[VARIABLE]\nA=x%A%\n"}}, IniReaderForm::Full, 0, ""},
      {"mutual reference", {{"main.ini", "[S]\nK=%A%\n[VARIABLE]\nA=%B%\nB=%A%\n"}}, IniReaderForm::Full, 0, ""},
      {"reference built from pairs on rescan",
       {{"main.ini", "[S]\nK=%A%\n[VARIABLE]\nA=%%B%%\nB=%%A%%\n"}}, IniReaderForm::Full, 0, ""},
      {"reference formed across an inserted text is no loop",
       {{"main.ini", "[S]\nK=%P%P%\n[VARIABLE]\nP=%\n"}}, IniReaderForm::Full, 1, "%"},
      {"reference inside its own text on rescan", {{"main.ini", "[S]\nK=%A%\n[VARIABLE]\nA=%%A%%y\n"}},
       IniReaderForm::Full, 0, ""},
      {"variable section reads itself", {{"main.ini", "[S]\nK=%K%\n[VARIABLE]\nK=%K%\n"}}, IniReaderForm::Full, 0, ""},
      {"loop through chained files",
       {{"main.ini", "[S]\nK=%W%\n[VARIABLE]\nNEXTINI=<ROOT>/other.ini\nW=%V%\n"},
        {"other.ini", "[VARIABLE]\nNEXTINI=<ROOT>/main.ini\nV=%W%\n"}},
       IniReaderForm::Full, 0, ""},
      {"INIMAIN naming itself through a variable",
       {{"main.ini", "[S]\nK=%V%\n[VARIABLE]\nINIMAIN=%DIR%/x.ini\n"}}, IniReaderForm::Full, 0, ""},
      {"registry reference not expanded",
       {{"main.ini", "[S]\nK=~~HKEY_LOCAL_MACHINE~SOFTWARE~X~Path\n"}}, IniReaderForm::Full, 1, "C:\\Reg%A%"},
      {"registry reference fails", {{"main.ini", "[S]\nK=~~HKEY_LOCAL_MACHINE~Path\n"}}, IniReaderForm::Full, 0, ""},
      {"lower-case hkey is text", {{"main.ini", "[S]\nK=~~hkey_local_machine~A~B\n"}}, IniReaderForm::Full, 1,
       "~~hkey_local_machine~A~B"},
      {"registry reference in a variable",
       {{"main.ini", "[S]\nK=%R%\\x\n[VARIABLE]\nR=~~HKEY_LOCAL_MACHINE~SOFTWARE~X~Plain\n"}},
       IniReaderForm::Full, 1, "D:\\Plain\\x"},
      {"reduced: no registry reference",
       {{"main.ini", "[S]\nK=~~HKEY_LOCAL_MACHINE~SOFTWARE~X~Path\n"}}, IniReaderForm::Reduced, 1,
       "~~HKEY_LOCAL_MACHINE~SOFTWARE~X~Path"},
      {"reduced: no special folders", {{"main.ini", "[S]\nK=%PROGRAMDATA%\n"}}, IniReaderForm::Reduced, 0, ""},
      {"reduced: INIMAIN ignored",
       {{"main.ini", "[S]\nK=%V%\n[VARIABLE]\nINIMAIN=<ROOT>/inimain.ini\nNEXTINI=<ROOT>/next.ini\n"},
        {"inimain.ini", "[VARIABLE]\nV=from main\n"},
        {"next.ini", "[VARIABLE]\nV=from next\n"}},
       IniReaderForm::Reduced, 1, "from next"},
      {"reduced: pairs and variables",
       {{"main.ini", "[S]\nK=%A%%%\n[VARIABLE]\nA=50\n"}}, IniReaderForm::Reduced, 1, "50%"},
  };
  return cases;
}

TEST_F(SettingsTest, ReadIniValueCases) {
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "Path", "C:\\Reg%A%");
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "Plain", "D:\\Plain");
  for (const IniCase& c : IniCases()) {
    SCOPED_TRACE(c.title);
    testsupport::TempDir files;
    for (const auto& [path, content] : c.files) {
      testsupport::WriteFileBytes(files.Path(path), ReplaceAll(content, "<ROOT>", files.path()));
    }
    std::string value = "left over";
    EXPECT_EQ(ReadIniValue("S", "K", value, files.Path("main.ini"), c.form), c.result);
    EXPECT_EQ(value, Resolve(c.value));
  }
}

TEST_F(SettingsTest, ValuesAndNamesAreCutAtTheirCapacity) {
  const std::string name63(63, 'N');
  const std::string long_text(200, 'x');
  sandbox_.WriteFile("main.ini", "[S]\nLONG=%L%%L%\nNAME=%" + name63 + "Z%\nRAW=" + std::string(300, 'r') +
                                     "\n[VARIABLE]\nL=" + long_text + "\n" + name63 + "=short\n");
  const std::string file = sandbox_.Path("main.ini");
  std::string value;

  EXPECT_TRUE(ReadIniValue("S", "LONG", value, file));
  EXPECT_EQ(value, std::string(254, 'x'));
  EXPECT_TRUE(ReadIniValue("S", "NAME", value, file));
  EXPECT_EQ(value, "short");
  EXPECT_TRUE(ReadIniValue("S", "RAW", value, file));
  EXPECT_EQ(value, std::string(254, 'r'));
}

// ---------------------------------------------------------------------------
// ReadRegistryReference

TEST_F(SettingsTest, ReadRegistryReferenceCases) {
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "Path", "the path");
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "", "the default");
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\Y", "Name", "deep");
  sandbox_.SetRegistryValue("HKEY_CURRENT_USER\\SOFTWARE\\U", "Name", "user");
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Long", "Text", std::string(300, 't'));
  struct Case {
    const char* reference;
    bool result;
    std::string value;
  };
  const Case cases[] = {
      {"~~HKEY_LOCAL_MACHINE~SOFTWARE~X~Path", 1, "the path"},
      {"~~HKEY_LOCAL_MACHINE~software~x~PATH", 1, "the path"},
      {"~~HKEY_LOCAL_MACHINE~SOFTWARE~X~", 1, "the default"},
      {"~~HKEY_LOCAL_MACHINE~SOFTWARE~X~~Y~Name", 1, "the default"},
      {"~~HKEY_LOCAL_MACHINE~SOFTWARE~X~Y~Name", 1, "deep"},
      {"~~HKEY_CURRENT_USER~SOFTWARE~U~Name", 1, "user"},
      {"~~HKEY_LOCAL_MACHINE~SOFTWARE~Long~Text", 1, std::string(255, 't')},
      {"~~HKEY_LOCAL_MACHINE~Path", 0, "unchanged"},
      {"~~HKEY_LOCAL_MACHINE~~SOFTWARE~X~Path", 0, "unchanged"},
      {"~~HKEY_LOCAL_MACHINE~", 0, "unchanged"},
      {"~~HKEY_LOCAL_MACHINE", 0, "unchanged"},
      {"~~HKEY_Local_Machine~SOFTWARE~X~Path", 0, "unchanged"},
      {"~~HKEY_LOCAL_MACHINE~SOFTWARE~X~Missing", 0, "unchanged"},
      {"~~HKEY_LOCAL_MACHINE~SOFTWARE~Nope~Path", 0, "unchanged"},
      {"HKEY_LOCAL_MACHINE~SOFTWARE~X~Path", 0, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    std::string value = "unchanged";
    EXPECT_EQ(ReadRegistryReference(c.reference, value), c.result);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(SettingsTest, RegistryTextReadThroughIniIsCutTo254) {
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Long", "Text", std::string(300, 't'));
  sandbox_.WriteFile("main.ini", "[S]\nK=~~HKEY_LOCAL_MACHINE~SOFTWARE~Long~Text\n");
  std::string value;
  EXPECT_TRUE(ReadIniValue("S", "K", value, sandbox_.Path("main.ini")));
  EXPECT_EQ(value, std::string(254, 't'));
}

// ---------------------------------------------------------------------------
// WriteIniValue

TEST_F(SettingsTest, WriteIniValueWritesAndDeletes) {
  const std::string file = sandbox_.Path("w.ini");
  const std::string one = "1";
  const std::string two = "2";
  EXPECT_TRUE(WriteIniValue("S", "A", &one, file));
  EXPECT_TRUE(WriteIniValue("S", "B", &two, file));
  EXPECT_TRUE(WriteIniValue("S", "A", nullptr, file));
  std::string value;
  EXPECT_FALSE(ReadIniValue("S", "A", value, file));
  EXPECT_TRUE(ReadIniValue("S", "B", value, file));
  EXPECT_EQ(value, "2");
  EXPECT_FALSE(WriteIniValue("S", "A", &one, sandbox_.Path("no/such/folder/w.ini")));
}

// ---------------------------------------------------------------------------
// FindSettingsFolder and the service settings

TEST_F(SettingsTest, FindSettingsFolderFormA) {
  std::string folder = "program";
  EXPECT_TRUE(FindSettingsFolder(folder, SettingsFolderForm::CommonAppData));
  EXPECT_EQ(folder, sandbox_.TroskSettingsFolder());
}

TEST_F(SettingsTest, FindSettingsFolderFormB) {
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS";
  std::string folder = "program";
  EXPECT_TRUE(FindSettingsFolder(folder, SettingsFolderForm::KovusIniPath));
  EXPECT_EQ(folder, sandbox_.SettingsFolder());

  folder = "program";
  sandbox_.SetRegistryValue(key, "IniPath", "");
  EXPECT_FALSE(FindSettingsFolder(folder, SettingsFolderForm::KovusIniPath));
  EXPECT_EQ(folder, "program");

  sandbox_.RemoveRegistryKey(key);
  EXPECT_FALSE(FindSettingsFolder(folder, SettingsFolderForm::KovusIniPath));
  EXPECT_EQ(folder, "program");
}

TEST_F(SettingsTest, InitServiceSettingsFindsFilesAndDebugFlag) {
  sandbox_.WriteFile("settings/Vesk.ini", "[Settings]\r\nDebug=1\r\n");
  const ServiceSettings& settings = InitServiceSettings(SettingsFolderForm::KovusIniPath, "Vesk.ini", "Vesk.dbg");
  EXPECT_EQ(settings.folder, sandbox_.SettingsFolder());
  EXPECT_EQ(settings.settingsFile, sandbox_.SettingsFolder() + "/Vesk.ini");
  EXPECT_EQ(settings.debugFile, sandbox_.SettingsFolder() + "/Vesk.dbg");
  EXPECT_EQ(settings.debug, 1);
  EXPECT_EQ(&CurrentSettings(), &settings);

  // Without IniPath the service stays in its program's folder.
  sandbox_.RemoveRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS");
  InitServiceSettings(SettingsFolderForm::KovusIniPath, "Vesk.ini", "Vesk.dbg");
  EXPECT_NE(CurrentSettings().folder, sandbox_.SettingsFolder());
  EXPECT_EQ(CurrentSettings().debug, 0);
  InstallServiceSettings({});
}

TEST_F(SettingsTest, DebugFlagIsFirstCharacterMinusZero) {
  const std::pair<const char*, int> cases[] = {
      {"[Settings]\nDebug=1\n", 1}, {"[Settings]\nDebug=0\n", 0},  {"[Settings]\nDebug=2\n", 2},
      {"[Settings]\nDebug=10\n", 1}, {"[Settings]\nDebug=\n", 0},  {"[Other]\nDebug=1\n", 0},
      {"[Settings]\nDebug=x\n", 'x' - '0'},
  };
  for (const auto& [content, flag] : cases) {
    SCOPED_TRACE(content);
    sandbox_.WriteFile("d.ini", content);
    EXPECT_EQ(ReadDebugFlag(sandbox_.Path("d.ini")), flag);
  }
  EXPECT_EQ(ReadDebugFlag(sandbox_.Path("missing.ini")), 0);
}

// ---------------------------------------------------------------------------
// FindCatalogueIni

struct CatalogueCase {
  const char* title;
  std::string programIni;
  const char* prog1Revision;  // nullptr: no Revision.ini
  const char* prog2Revision;
  bool result;
  const char* path;  // below the installation folder
};

std::string Release(int n, const char* version, const char* main_part, const char* minor_part) {
  std::string text = "[RELEASE" + std::to_string(n) + "]\r\nversion=" + version + "\r\n";
  if (main_part != nullptr) text += std::string("revisionMainNr=") + main_part + "\r\n";
  if (minor_part != nullptr) text += std::string("revisionNr=") + minor_part + "\r\n";
  return text;
}

// Releases 1..count with versions "R<n>" and revision "1" + "<n>"; release
// `bare` (if any) without revisions; the last release gets the highest number.
std::string ManyReleases(int count, int bare) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    const std::string version = "R" + std::to_string(n);
    const std::string minor = std::to_string(n);
    text += n == bare ? Release(n, version.c_str(), nullptr, nullptr)
                      : Release(n, version.c_str(), "1", minor.c_str());
  }
  return text;
}

TEST_F(SettingsTest, FindCatalogueIniChoosesReleaseAndProgramFolder) {
  const std::string two_releases = Release(1, "A", "1", "5") + Release(2, "B", "1", "12");
  const CatalogueCase cases[] = {
      {"highest revision, equal program folders", two_releases, "3", "3", 1, "/PROGRAM/B/PROG1/zuva_VW.ini"},
      {"PROG2 newer", two_releases, "3", "4", 1, "/PROGRAM/B/PROG2/zuva_VW.ini"},
      {"PROG1 newer", two_releases, "5", "4", 1, "/PROGRAM/B/PROG1/zuva_VW.ini"},
      {"PROG1 without Revision.ini", two_releases, nullptr, "1", 1, "/PROGRAM/B/PROG2/zuva_VW.ini"},
      {"no Revision.ini at all", two_releases, nullptr, nullptr, 1, "/PROGRAM/B/PROG1/zuva_VW.ini"},
      {"first of equal revisions", Release(1, "A", "1", "5") + Release(2, "B", "1", "5"), "1", "1", 1,
       "/PROGRAM/A/PROG1/zuva_VW.ini"},
      {"release without revisions never chosen", Release(1, "A", "1", "5") + Release(2, "B", "9", nullptr), "1",
       "1", 1, "/PROGRAM/A/PROG1/zuva_VW.ini"},
      {"no release with revisions", Release(1, "A", nullptr, nullptr), "1", "1", 0, ""},
      {"revision zero is never chosen", Release(1, "A", "0", "0"), "1", "1", 0, ""},
      {"scan ends at a missing release", Release(1, "A", "1", "1") + Release(3, "C", "9", "9"), "1", "1", 1,
       "/PROGRAM/A/PROG1/zuva_VW.ini"},
      {"no Program.ini", "", "1", "1", 0, ""},
      {"scan stops after release 20", ManyReleases(21, 0), "1", "1", 1, "/PROGRAM/R20/PROG1/zuva_VW.ini"},
      {"bare release does not stop the scan", ManyReleases(21, 20), "1", "1", 1, "/PROGRAM/R21/PROG1/zuva_VW.ini"},
  };
  for (const CatalogueCase& c : cases) {
    SCOPED_TRACE(c.title);
    Sandbox box;
    ScopedEnv env(box.Environment());
    box.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA", "InstallationPath", box.Path("inst"));
    if (!c.programIni.empty()) box.WriteFile("inst/PROGRAM/Program.ini", c.programIni);
    for (const char* version : {"A", "B", "R20", "R21"}) {
      const std::string release = std::string("inst/PROGRAM/") + version;
      if (c.prog1Revision) box.WriteFile(release + "/PROG1/Revision.ini", std::string("[Revision]\r\nrevisionNr=") + c.prog1Revision + "\r\n");
      if (c.prog2Revision) box.WriteFile(release + "/PROG2/Revision.ini", std::string("[Revision]\r\nrevisionNr=") + c.prog2Revision + "\r\n");
    }
    std::string path = "left over";
    EXPECT_EQ(FindCatalogueIni("VW", path), c.result);
    EXPECT_EQ(path, c.result ? box.Path("inst") + c.path : "");
  }
}

TEST_F(SettingsTest, FindCatalogueIniUsesTheBrandsInstallation) {
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA", "InstallationPath", sandbox_.Path("zuva"));
  sandbox_.SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\OLMA", "InstallationPath", sandbox_.Path("olma"));
  sandbox_.WriteFile("zuva/PROGRAM/Program.ini", Release(1, "Z", "1", "1"));
  sandbox_.WriteFile("olma/PROGRAM/Program.ini", Release(1, "O", "1", "1"));
  const std::pair<const char*, std::string> cases[] = {
      {"PO", sandbox_.Path("olma/PROGRAM/O/PROG1/zuva_PO.ini")},
      {"po", sandbox_.Path("olma/PROGRAM/O/PROG1/zuva_po.ini")},
      {"AU", sandbox_.Path("zuva/PROGRAM/Z/PROG1/zuva_AU.ini")},
  };
  for (const auto& [brand, expected] : cases) {
    std::string path;
    EXPECT_EQ(FindCatalogueIni(brand, path), 1) << brand;
    EXPECT_EQ(path, expected);
  }

  sandbox_.RemoveRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\OLMA");
  std::string path = "left over";
  EXPECT_FALSE(FindCatalogueIni("PO", path));
  EXPECT_EQ(path, "");
}

// ---------------------------------------------------------------------------
// WriteDebugLog

TEST_F(SettingsTest, DebugLogWritesCrLfForEveryLineBreak) {
  const std::string file = sandbox_.Path("x.dbg");
  WriteDebugLogTo(file, "first");
  WriteDebugLogTo(file, "a\nb\r\nc");
  WriteDebugLogTo(file, "");
  EXPECT_EQ(sandbox_.ReadFile("x.dbg"), "first\r\na\r\nb\r\r\nc\r\n\r\n");
}

TEST_F(SettingsTest, DebugLogEntriesCanCarryTheTimeLine) {
  ServiceSettings settings;
  settings.debugFile = sandbox_.Path("stamped.dbg");
  settings.stampEntries = true;
  InstallServiceSettings(settings);
  WriteDebugLog("entry");
  InstallServiceSettings({});
  const std::string bytes = sandbox_.ReadFile("stamped.dbg");
  // "entry", then e.g. "Log started at : Sat Dec 12 23:55:47 2026", each line ended by CR LF.
  ASSERT_EQ(bytes.size(), std::string("entry\r\nLog started at : Sat Dec 12 23:55:47 2026\r\n").size()) << bytes;
  EXPECT_EQ(bytes.substr(0, 24), "entry\r\nLog started at : ");
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
}

TEST_F(SettingsTest, DebugLogIsEmptiedBeyondTheLimit) {
  const std::pair<std::size_t, bool> cases[] = {{9999999, false}, {10000000, true}};
  for (const auto& [size, emptied] : cases) {
    SCOPED_TRACE(size);
    sandbox_.WriteFile("big.dbg", std::string(size, 'o'));
    WriteDebugLogTo(sandbox_.Path("big.dbg"), "next");
    const std::string bytes = sandbox_.ReadFile("big.dbg");
    if (emptied) {
      EXPECT_EQ(bytes, "next\r\n");
    } else {
      EXPECT_EQ(bytes.size(), size + 6);
      EXPECT_EQ(bytes.substr(size), "next\r\n");
    }
  }
}

TEST_F(SettingsTest, DebugLogFailuresAreSilent) {
  WriteDebugLogTo(sandbox_.Path("no/such/folder/x.dbg"), "lost");
  EXPECT_FALSE(sandbox_.Exists("no/such/folder/x.dbg"));

  ServiceSettings settings;
  settings.debugFile = sandbox_.Path("process.dbg");
  InstallServiceSettings(settings);
  WriteDebugLog("line");
  EXPECT_EQ(sandbox_.ReadFile("process.dbg"), "line\r\n");
  InstallServiceSettings({});
  WriteDebugLog("nowhere");  // no debug file installed: nothing happens
}

}  // namespace

// Shared fixtures for the unit and program tests.
//
//   TempDir     a scoped temporary folder, removed with everything in it.
//   Sandbox     a throw-away installation: registry file, special folders,
//               settings folders, mailbox and drive root under one temp root.
//   ScopedEnv   sets environment variables of the test process for one scope.
//   RunProgram  runs a built program with exactly the given environment, the
//               given bytes on standard input, and collects its output.
//   RunCgi      runs a program of build/bin as the web server does (POST body
//               on standard input, CGI variables) inside a sandbox.
//
// Bytes are bytes: nothing here converts line ends or code pages. Helpers that
// cannot do their job (a file that cannot be written, a program that cannot be
// started) record a GoogleTest failure and return an empty result instead of
// throwing, so the test that called them reports the cause.
#pragma once
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// Environment variables by name. In the maps given to RunCgi and ScopedEnv the
// value kUnset removes the variable instead of setting it.
using EnvMap = std::map<std::string, std::string>;
inline constexpr const char* kUnset = "<unset>";

// $ZUVA_BUILD_DIR and $ZUVA_SOURCE_DIR when set; otherwise the build and
// source folders this test utility was built in (a test binary run by hand).
std::string BuildDir();
std::string SourceDir();
// BuildDir() + "/bin/" + name (+ ".exe" on Windows), BuildDir() + "/lib/" + name.
std::string ProgramPath(const std::string& name);
std::string LibraryPath(const std::string& name);
// True in a Windows build run under wine: for the few tests where wine's
// system components differ from Windows' own (each such test names how).
bool RunsUnderWine();

// Whole-file helpers on absolute paths. WriteFileBytes creates missing parent
// folders and records a test failure when it cannot write. ReadFileBytes
// returns "" for a missing file; use FileExists to tell the two apart.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// Sets a file's last-write time (seconds since 1970, UTC): for tests of what
// depends on a file's age. True when it was set.
bool SetLastWriteTime(const std::string& path, std::time_t utc);
// Reads the file until it holds exactly expected or about ten seconds have
// passed (a program started without waiting writes it later); returns what
// it last read. For the mailbox of a station that Nudra delivers to.
std::string WaitForFileBytes(const std::string& path, const std::string& expected);

// A fresh folder below $TMPDIR (or /tmp), removed recursively on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a trailing "/".
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(const std::string& relative) const;

 private:
  std::string path_;
};

// A throw-away installation under one temp root (all paths without trailing "/"):
//
//   <root>/registry.reg                  the registry (ZUVA_REGISTRY); holds
//        HKEY_LOCAL_MACHINE\SOFTWARE\Brenlo\KOVUS  "IniPath" = SettingsFolder()
//   <root>/settings                      SettingsFolder(): Dravo's and Vesk's
//   <root>/ProgramData                   PROGRAMDATA
//   <root>/ProgramData/Brenlo/ZUVA TROSK Services/CONFIG
//                                        TroskSettingsFolder(): Brisko's and Halmo's
//   <root>/LocalAppData                  LOCALAPPDATA
//   <root>/ProgramFiles                  PROGRAMFILES
//   <root>/ProgramFilesX86               PROGRAMFILES(X86)
//   <root>/mailbox                       NUDRA_MAILBOX
//   <root>/drive                         SYSTEMDRIVE (what "c:\" stands for)
//   <root>/home                          HOME
//
// All these folders exist after construction. Relative paths given to the
// helpers are taken from the root ("settings/Vesk.ini").
class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return temp_.path(); }
  std::string Path(const std::string& relative) const;  // root() + "/" + relative

  std::string RegistryFile() const;
  std::string SettingsFolder() const;
  std::string TroskSettingsFolder() const;
  std::string ProgramData() const;
  std::string LocalAppData() const;
  std::string ProgramFiles() const;
  std::string ProgramFilesX86() const;
  std::string Mailbox() const;
  std::string DriveRoot() const;
  std::string Home() const;
  // False where the programs cannot be given DriveRoot() as their "c:\":
  // wine sets SystemDrive=C: in every Windows process, whatever it was given.
  static bool MovesDriveRoot();

  // Files relative to the root, bytes exact; parent folders are created.
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadFile(const std::string& relative) const;  // "" when missing
  bool Exists(const std::string& relative) const;           // file or folder

  // Registry values; key is the full path with its root, as in a .reg file
  // ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA"); an empty name is the
  // default value (@). The registry file is rewritten at once. Removing the
  // last value of a key keeps the key (empty); RemoveRegistryKey drops it.
  void SetRegistryValue(const std::string& key, const std::string& name, const std::string& value);
  void RemoveRegistryValue(const std::string& key, const std::string& name);
  void RemoveRegistryKey(const std::string& key);

  // The environment of a program run in this sandbox: ZUVA_REGISTRY,
  // PROGRAMDATA, LOCALAPPDATA, PROGRAMFILES, PROGRAMFILES(X86), NUDRA_MAILBOX,
  // SYSTEMDRIVE, PATH (/usr/local/bin:/usr/bin:/bin), HOME, and the
  // sanitizer options (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS) of the test
  // process when set.
  EnvMap Environment() const;

 private:
  struct RegistryKey {
    std::string name;  // as given, letter case kept
    std::vector<std::pair<std::string, std::string>> values;
  };
  void SaveRegistry() const;
  RegistryKey* FindKey(const std::string& key);

  TempDir temp_;
  std::vector<RegistryKey> registry_;
};

// Sets (or, for kUnset, removes) variables of the test process and restores
// their previous state on destruction. For unit tests that call the platform
// layer directly: testsupport::ScopedEnv env(sandbox.Environment());
class ScopedEnv {
 public:
  explicit ScopedEnv(const EnvMap& vars);
  // ScopedEnv env({{"NAME", "value"}}) without spelling out EnvMap.
  ScopedEnv(std::initializer_list<EnvMap::value_type> vars) : ScopedEnv(EnvMap(vars)) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;  // name, old value
  std::vector<std::string> were_unset_;
};

struct RunResult {
  // The exit status; 128 + the signal number when a signal ended the program
  // (a timeout ends it with SIGKILL); -1 when it could not be started.
  int exitCode = -1;
  std::string out;  // standard output, bytes exact
  std::string err;  // standard error, bytes exact
  bool timedOut = false;
};
// Shows exit code, timeout and both outputs in test failure messages.
std::ostream& operator<<(std::ostream& os, const RunResult& result);

struct RunOptions {
  std::vector<std::string> args;  // argv[1..]; argv[0] is the program path
  std::string workingDir;        // "" = the test's own working folder
  int timeoutSeconds = 60;       // then the program is killed
};

// Runs program_path with exactly env as its environment (nothing inherited),
// writes stdin_bytes to its standard input, closes it and waits for the end.
RunResult RunProgram(const std::string& program_path, const EnvMap& env,
                     const std::string& stdin_bytes, const RunOptions& options = {});

// Runs build/bin/<program_name> as the web server runs a CGI program:
// sandbox.Environment() plus REQUEST_METHOD=POST, CONTENT_TYPE=text/xml,
// CONTENT_LENGTH=<body size>, then extra_env on top (kUnset removes a
// variable), body on standard input, working folder the sandbox root.
RunResult RunCgi(const Sandbox& sandbox, const std::string& program_name, const std::string& body,
                 const EnvMap& extra_env = {});
// The same for a program at any path (a copy placed beside other files, so
// that its program folder is another one).
RunResult RunCgiAt(const Sandbox& sandbox, const std::string& program_path, const std::string& body,
                   const EnvMap& extra_env = {});

// Records the names that appear in a folder (created, linked or renamed into
// it) from its construction on, also those gone again at once.
class NameWatch {
 public:
  explicit NameWatch(const std::string& folder);
  ~NameWatch();
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;
  // The names that appeared since the last call, in order.
  std::vector<std::string> Appeared();

 private:
  struct State;  // the system's watch (testsupport/posix, testsupport/win32)
  std::unique_ptr<State> state_;
};

}  // namespace testsupport

#include "testsupport/testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// .reg string escaping: backslash and double quote.
std::string RegQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The environment wins, so a test can point at another tree; the build's own
// folders are the fallback when a test binary is run by hand.
std::string BuildDir() {
  std::string dir = EnvOrEmpty("ZUVA_BUILD_DIR");
  return dir.empty() ? ZUVA_DEFAULT_BUILD_DIR : dir;
}
std::string SourceDir() {
  std::string dir = EnvOrEmpty("ZUVA_SOURCE_DIR");
  return dir.empty() ? ZUVA_DEFAULT_SOURCE_DIR : dir;
}
std::string ProgramPath(const std::string& name) { return BuildDir() + "/bin/" + name; }
std::string LibraryPath(const std::string& name) { return BuildDir() + "/lib/" + name; }

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "";
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool SetLastWriteTime(const std::string& path, std::time_t utc) {
  const auto when = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(utc));
  std::error_code ec;
  fs::last_write_time(path, when, ec);
  return !ec;
}

std::string WaitForFileBytes(const std::string& path, const std::string& expected) {
  std::string content;
  for (int i = 0; i < 200; ++i) {
    content = ReadFileBytes(path);
    if (content == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return content;
}

// ---------------------------------------------------------------------------
// TempDir

TempDir::TempDir() {
  std::string base = EnvOrEmpty("TMPDIR");
  if (base.empty()) base = "/tmp";
  std::string pattern = base + "/zuva-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder below " << base;
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Path(const std::string& relative) const { return path_ + "/" + relative; }

// ---------------------------------------------------------------------------
// Sandbox

Sandbox::Sandbox() {
  for (const std::string& folder :
       {SettingsFolder(), TroskSettingsFolder(), LocalAppData(), ProgramFiles(), ProgramFilesX86(),
        Mailbox(), DriveRoot(), Home()}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) ADD_FAILURE() << "cannot create " << folder << ": " << ec.message();
  }
  SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS", "IniPath", SettingsFolder());
}

std::string Sandbox::Path(const std::string& relative) const { return root() + "/" + relative; }
std::string Sandbox::RegistryFile() const { return Path("registry.reg"); }
std::string Sandbox::SettingsFolder() const { return Path("settings"); }
std::string Sandbox::TroskSettingsFolder() const {
  return ProgramData() + "/Brenlo/ZUVA TROSK Services/CONFIG";
}
std::string Sandbox::ProgramData() const { return Path("ProgramData"); }
std::string Sandbox::LocalAppData() const { return Path("LocalAppData"); }
std::string Sandbox::ProgramFiles() const { return Path("ProgramFiles"); }
std::string Sandbox::ProgramFilesX86() const { return Path("ProgramFilesX86"); }
std::string Sandbox::Mailbox() const { return Path("mailbox"); }
std::string Sandbox::DriveRoot() const { return Path("drive"); }
std::string Sandbox::Home() const { return Path("home"); }

void Sandbox::WriteFile(const std::string& relative, const std::string& bytes) const {
  WriteFileBytes(Path(relative), bytes);
}

std::string Sandbox::ReadFile(const std::string& relative) const { return ReadFileBytes(Path(relative)); }

bool Sandbox::Exists(const std::string& relative) const {
  std::error_code ec;
  return fs::exists(Path(relative), ec);
}

Sandbox::RegistryKey* Sandbox::FindKey(const std::string& key) {
  for (RegistryKey& entry : registry_) {
    if (SameTextIgnoringCase(entry.name, key)) return &entry;
  }
  return nullptr;
}

void Sandbox::SetRegistryValue(const std::string& key, const std::string& name, const std::string& value) {
  RegistryKey* entry = FindKey(key);
  if (entry == nullptr) {
    registry_.push_back(RegistryKey{key, {}});
    entry = &registry_.back();
  }
  for (auto& [existing_name, existing_value] : entry->values) {
    if (SameTextIgnoringCase(existing_name, name)) {
      existing_value = value;
      SaveRegistry();
      return;
    }
  }
  entry->values.emplace_back(name, value);
  SaveRegistry();
}

void Sandbox::RemoveRegistryValue(const std::string& key, const std::string& name) {
  RegistryKey* entry = FindKey(key);
  if (entry == nullptr) return;
  std::erase_if(entry->values, [&](const auto& pair) { return SameTextIgnoringCase(pair.first, name); });
  SaveRegistry();
}

void Sandbox::RemoveRegistryKey(const std::string& key) {
  std::erase_if(registry_, [&](const RegistryKey& entry) { return SameTextIgnoringCase(entry.name, key); });
  SaveRegistry();
}

void Sandbox::SaveRegistry() const {
  std::string text = "Windows Registry Editor Version 5.00\n";
  for (const RegistryKey& entry : registry_) {
    text += "\n[" + entry.name + "]\n";
    for (const auto& [name, value] : entry.values) {
      text += (name.empty() ? std::string("@") : RegQuoted(name)) + "=" + RegQuoted(value) + "\n";
    }
  }
  WriteFileBytes(RegistryFile(), text);
}

EnvMap Sandbox::Environment() const {
  EnvMap env = {
      {"ZUVA_REGISTRY", RegistryFile()},
      {"PROGRAMDATA", ProgramData()},
      {"LOCALAPPDATA", LocalAppData()},
      {"PROGRAMFILES", ProgramFiles()},
      {"PROGRAMFILES(X86)", ProgramFilesX86()},
      {"NUDRA_MAILBOX", Mailbox()},
      {"SYSTEMDRIVE", DriveRoot()},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", Home()},
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

// ---------------------------------------------------------------------------
// ScopedEnv

ScopedEnv::ScopedEnv(const EnvMap& vars) {
  for (const auto& [name, value] : vars) {
    if (const char* old = std::getenv(name.c_str())) {
      saved_.emplace_back(name, old);
    } else {
      were_unset_.push_back(name);
    }
    if (value == kUnset) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  for (const std::string& name : were_unset_) unsetenv(name.c_str());
}

// ---------------------------------------------------------------------------
// Running programs

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
  os << "exit code " << result.exitCode;
  if (result.timedOut) os << " (timed out)";
  os << "\n--- stdout ---\n" << result.out << "\n--- stderr ---\n" << result.err << "\n--------------";
  return os;
}

namespace {

// Pipes of one child: index 0 is read, 1 is write.
struct Pipes {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~Pipes() {
    for (int* pair : {in, out, err}) {
      for (int i = 0; i < 2; ++i) {
        if (pair[i] >= 0) close(pair[i]);
      }
    }
  }
  bool Open() { return pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0; }
};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::vector<char*> CStringVector(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Feeds stdin and drains stdout/stderr together, so that neither side blocks
// on a full pipe. Returns false when the deadline passed.
bool PumpChildPipes(int& stdin_fd, int& stdout_fd, int& stderr_fd, const std::string& input,
                    RunResult& result, std::chrono::steady_clock::time_point deadline) {
  std::size_t written = 0;
  if (input.empty()) CloseFd(stdin_fd);
  while (stdout_fd >= 0 || stderr_fd >= 0 || stdin_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[3] = {{stdin_fd, POLLOUT, 0}, {stdout_fd, POLLIN, 0}, {stderr_fd, POLLIN, 0}};
    int ready = poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (stdin_fd >= 0 && fds[0].revents != 0) {
      ssize_t n = write(stdin_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      bool would_block = n < 0 && (errno == EAGAIN || errno == EINTR);
      if ((n < 0 && !would_block) || written == input.size()) CloseFd(stdin_fd);  // EPIPE: the child stopped reading
    }
    std::pair<int*, std::string*> readers[2] = {{&stdout_fd, &result.out}, {&stderr_fd, &result.err}};
    for (int i = 0; i < 2; ++i) {
      if (*readers[i].first < 0 || fds[i + 1].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(*readers[i].first, buffer, sizeof buffer);
      if (n > 0) {
        readers[i].second->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseFd(*readers[i].first);
      }
    }
  }
  return true;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult RunProgram(const std::string& program_path, const EnvMap& env, const std::string& stdin_bytes,
                     const RunOptions& options) {
  RunResult result;
  Pipes pipes;
  if (!pipes.Open()) {
    ADD_FAILURE() << "cannot create pipes";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
  if (!options.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }

  std::vector<std::string> argv_texts = {program_path};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> argv = CStringVector(argv_texts);
  std::vector<char*> envp = CStringVector(env_texts);

  // A child that exits before reading its input must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = -1;
  int spawn_error = posix_spawn(&pid, program_path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    ADD_FAILURE() << "cannot start " << program_path << ": " << std::strerror(spawn_error);
    return result;
  }
  CloseFd(pipes.in[0]);
  CloseFd(pipes.out[1]);
  CloseFd(pipes.err[1]);
  // Writes to the child must never block: it may be waiting for us to drain its output.
  fcntl(pipes.in[1], F_SETFL, fcntl(pipes.in[1], F_GETFL) | O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  if (!PumpChildPipes(pipes.in[1], pipes.out[0], pipes.err[0], stdin_bytes, result, deadline)) {
    result.timedOut = true;
    kill(pid, SIGKILL);
  }
  result.exitCode = WaitForExit(pid);
  return result;
}

RunResult RunCgi(const Sandbox& sandbox, const std::string& program_name, const std::string& body,
                 const EnvMap& extra_env) {
  return RunCgiAt(sandbox, ProgramPath(program_name), body, extra_env);
}

RunResult RunCgiAt(const Sandbox& sandbox, const std::string& program_path, const std::string& body,
                   const EnvMap& extra_env) {
  EnvMap env = sandbox.Environment();
  env["REQUEST_METHOD"] = "POST";
  env["CONTENT_TYPE"] = "text/xml";
  env["CONTENT_LENGTH"] = std::to_string(body.size());
  for (const auto& [name, value] : extra_env) {
    if (value == kUnset) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  RunOptions options;
  options.workingDir = sandbox.root();
  return RunProgram(program_path, env, body, options);
}

NameWatch::NameWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    ADD_FAILURE() << "cannot watch " << folder;
  }
}

NameWatch::~NameWatch() {
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> NameWatch::Appeared() {
  std::vector<std::string> names;
  alignas(inotify_event) char events[4096];
  for (ssize_t size; (size = read(fd_, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) names.push_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

}  // namespace testsupport

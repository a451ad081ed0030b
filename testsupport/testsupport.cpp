#include "testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "system.h"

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
std::string ProgramPath(const std::string& name) { return BuildDir() + "/bin/" + name + ZUVA_EXECUTABLE_SUFFIX; }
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

TempDir::TempDir() : path_(CreateTempFolder()) {
  if (path_.empty()) ADD_FAILURE() << "cannot create a temporary folder";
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
bool Sandbox::MovesDriveRoot() { return ChildrenKeepSystemDrive(); }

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
      UnsetVariable(name);
    } else {
      SetVariable(name, value);
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) SetVariable(name, value);
  for (const std::string& name : were_unset_) UnsetVariable(name);
}

// ---------------------------------------------------------------------------
// Running programs

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
  os << "exit code " << result.exitCode;
  if (result.timedOut) os << " (timed out)";
  os << "\n--- stdout ---\n" << result.out << "\n--- stderr ---\n" << result.err << "\n--------------";
  return os;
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

}  // namespace testsupport

#include "platform/folders.h"

#include <windows.h>

// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/environment.h"
#include "wide_text.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string WithoutTrailingSeparators(std::string folder) {
  // "C:/" keeps its separator: without it, it would name the drive's current folder.
  while (folder.size() > 1 && IsSeparator(folder.back()) && !(folder.size() == 3 && folder[1] == ':')) {
    folder.pop_back();
  }
  return folder;
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string folder;
  // KF_FLAG_DONT_VERIFY: named, never created (a 32-bit view has no x86 twin to make).
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) folder = Narrow(path);
  CoTaskMemFree(path);
  return folder;
}

// A variable that names the folder wins, as it does on Linux, so that a test
// or a portable installation can put it elsewhere; the system's known folder
// otherwise (a web server hands a CGI program few variables).
std::string FolderFromEnvironment(const char* name, REFKNOWNFOLDERID id) {
  std::string folder = EnvironmentText(name);
  if (folder.empty()) folder = KnownFolder(id);
  return WithoutTrailingSeparators(WithForwardSlashes(folder));
}

std::string FolderOfExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return ".";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut: try again with more room
  }
  std::string folder = WithForwardSlashes(Narrow(path));
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return ".";
  return WithoutTrailingSeparators(folder.substr(0, slash + 1));
}

}  // namespace

bool GetSpecialFolder(SpecialFolder folder, std::string& out) {
  out.clear();
  switch (folder) {
    case SpecialFolder::ProgramData:
      out = FolderFromEnvironment("PROGRAMDATA", FOLDERID_ProgramData);
      break;
    case SpecialFolder::LocalAppData:
      out = FolderFromEnvironment("LOCALAPPDATA", FOLDERID_LocalAppData);
      break;
    case SpecialFolder::ProgramFiles:
      out = FolderFromEnvironment("PROGRAMFILES", FOLDERID_ProgramFiles);
      break;
    case SpecialFolder::ProgramFilesX86:
      out = FolderFromEnvironment("PROGRAMFILES(X86)", FOLDERID_ProgramFilesX86);
      break;
  }
  return !out.empty();
}

// A process's executable never changes: it is looked up once.
std::string ProgramFolder() {
  static const std::string folder = FolderOfExecutable();
  return folder;
}

std::string DriveRoot() {
  std::string root = WithForwardSlashes(EnvironmentText("SYSTEMDRIVE"));
  if (root.empty()) {
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    root = length >= 2 && length < MAX_PATH ? Narrow(std::wstring(windows, 2)) : "C:";
  }
  if (!IsSeparator(root.back())) root += '/';
  return root;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::size_t end = folder.size();
  while (end > 1 && IsSeparator(folder[end - 1])) --end;
  std::size_t start = 0;
  while (start < name.size() && IsSeparator(name[start])) ++start;
  std::string joined = folder.substr(0, end);
  if (joined != "/") joined += '/';
  return joined + name.substr(start);
}

bool IsPathSeparator(char c) { return IsSeparator(c); }

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && IsSeparator(path[0])) return true;  // "/x" on the current drive, "//server/share"
  return path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
}

}  // namespace platform

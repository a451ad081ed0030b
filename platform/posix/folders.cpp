#include "platform/folders.h"
#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The variable's value when set and not empty, otherwise the fallback.
std::string FolderFromEnvironment(const char* name, const std::string& fallback) {
  std::string value = EnvironmentText(name);
  return WithoutTrailingSlashes(value.empty() ? fallback : value);
}

}  // namespace

bool GetSpecialFolder(SpecialFolder folder, std::string& out) {
  out.clear();
  switch (folder) {
    case SpecialFolder::ProgramData:
      out = FolderFromEnvironment("PROGRAMDATA", "/var/lib");
      break;
    case SpecialFolder::ProgramFiles:
      out = FolderFromEnvironment("PROGRAMFILES", "/opt");
      break;
    case SpecialFolder::ProgramFilesX86:
      // A web server passes only names of letters, digits and "_" to a CGI
      // program and renames the others: PROGRAMFILES(X86) arrives as
      // PROGRAMFILES_X86_.
      out = FolderFromEnvironment("PROGRAMFILES(X86)",
                                  FolderFromEnvironment("PROGRAMFILES_X86_", "/opt"));
      break;
    case SpecialFolder::LocalAppData: {
      std::string home = EnvironmentText("HOME");
      // Without HOME there is nothing to name the per-user folder after.
      out = FolderFromEnvironment("LOCALAPPDATA", home.empty() ? "" : home + "/.local/share");
      break;
    }
  }
  return !out.empty();
}

namespace {

std::string FolderOfExecutable() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return ".";
  std::string path(buffer, static_cast<std::size_t>(length));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// A process's executable never changes: it is looked up once.
std::string ProgramFolder() {
  static const std::string folder = FolderOfExecutable();
  return folder;
}

std::string DriveRoot() {
  std::string root = EnvironmentText("SYSTEMDRIVE");
  if (root.empty()) return "/";
  if (root.back() != '/') root += '/';
  return root;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::size_t end = folder.size();
  while (end > 1 && folder[end - 1] == '/') --end;
  std::size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  std::string joined = folder.substr(0, end);
  if (joined != "/") joined += '/';
  return joined + name.substr(start);
}

bool IsPathSeparator(char c) { return c == '/'; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace platform

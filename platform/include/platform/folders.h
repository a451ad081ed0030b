// Special folders, the program's own folder and the drive root.
//
// Folders are returned without a trailing "/" and with "/" as the separator
// on every platform. On Linux the special folders come from the environment:
// PROGRAMDATA (default /var/lib), LOCALAPPDATA (default $HOME/.local/share),
// PROGRAMFILES and PROGRAMFILES(X86) (default /opt; under a web server
// PROGRAMFILES_X86_). On Windows the same variables win when set, and the
// system's known folders stand in for the defaults. Folders are named, never
// created.
#pragma once
#include <string>

namespace platform {

enum class SpecialFolder { LocalAppData, ProgramData, ProgramFiles, ProgramFilesX86 };

// False when the system cannot name the folder.
bool GetSpecialFolder(SpecialFolder folder, std::string& out);

// The folder of the running executable (the shared library's host process for
// Kolvit), without a trailing "/".
std::string ProgramFolder();

// What "c:\" stands for: SYSTEMDRIVE when set, otherwise "/" (on Windows the
// drive of the Windows folder, "C:/"). Ends with "/".
std::string DriveRoot();

// Joins a folder and a name with one "/" between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// True for a character that separates folders in a path: "/", and on Windows
// "\" as well.
bool IsPathSeparator(char c);

// True when the path does not depend on the current folder: it starts with a
// separator (on Windows also a drive and a separator, "C:/x").
bool IsAbsolutePath(const std::string& path);

}  // namespace platform

// Texts between the platform's byte strings (ANSI code page) and the wide
// strings of the Windows calls. Paths keep "/" as their separator: every
// Windows file call takes it as well as "\".
#pragma once
#include <string>

namespace platform {

// ANSI code page bytes -> UTF-16, and back ("?" for what the code page cannot hold).
std::wstring Wide(const std::string& ansi);
std::string Narrow(const std::wstring& wide);

// "\" -> "/", so that paths from Windows read like the ones callers build.
std::string WithForwardSlashes(std::string path);

// The system's text for a Windows error code (GetLastError), without its
// line end; "Error <code>" when the system has no text for it. It reaches the
// backbone client's error texts, so its words are kept as they are.
std::string SystemMessage(unsigned long error);

}  // namespace platform

// Small text steps the platform implementations share: names in INI files,
// the registry file, file patterns, library and device names compare without
// regard to ASCII case, as on Windows. (The layers above use toolkit/text.h;
// the platform sits below the toolkit, so it keeps these few lines itself.)
#pragma once
#include <string>
#include <string_view>

namespace platform {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// A UTF-8 byte order mark an editor put before the first line.
inline constexpr const char* kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Removes a leading UTF-8 byte order mark; true when there was one.
inline bool StripUtf8ByteOrderMark(std::string& bytes) {
  if (bytes.compare(0, 3, kUtf8ByteOrderMark) != 0) return false;
  bytes.erase(0, 3);
  return true;
}

// "*" and "*.*" match every name; "*.ext" every name ending in ".ext" (any
// case, as on Windows); any other pattern only the name itself.
inline bool MatchesFilePattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (pattern.size() >= 2 && pattern[0] == '*' && pattern.find('*', 1) == std::string_view::npos) {
    const std::string_view suffix = pattern.substr(1);
    return name.size() >= suffix.size() && SameName(name.substr(name.size() - suffix.size()), suffix);
  }
  return name == pattern;
}

// The text without the given blanks at either end.
inline std::string Trimmed(const std::string& text, const char* blanks = " \t") {
  std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

}  // namespace platform

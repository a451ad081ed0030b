// Small text steps every program shares. Letter case is that of the ASCII
// letters only, as in the C locale: bytes above 127 (code page text) never
// change, whatever locale a host application has set.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// White space of the C locale.
inline constexpr std::string_view kCBlanks = " \t\n\v\f\r";

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);
void AsciiUpperInPlace(std::string& text);
void AsciiLowerInPlace(std::string& text);
// Equal but for the letter case of ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);

// text without the leading bytes found in chars. Inline: the parser calls it
// for every element.
inline std::string_view StripLeading(std::string_view text, std::string_view chars) {
  const std::size_t first = text.find_first_not_of(chars);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// text without the bytes found in blanks at either end.
inline std::string_view Trimmed(std::string_view text, std::string_view blanks = kCBlanks) {
  text = StripLeading(text, blanks);
  const std::size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// Cuts escaped text (an attribute value as it stands in the source) to at
// most capacity bytes without leaving half an entity reference behind.
void CutEscapedText(std::string& text, std::size_t capacity);

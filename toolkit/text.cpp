/*
 * Case helpers that map only ASCII letters byte by byte, a case-blind comparison built on the same
 * mapping, and a cut of escaped text that never leaves a partial entity reference.
 */
#include "toolkit/text.h"

std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  AsciiUpperInPlace(result);
  return result;
}

std::string AsciiLower(std::string_view text) {
  std::string result(text);
  AsciiLowerInPlace(result);
  return result;
}

void AsciiUpperInPlace(std::string& text) {
  for (char& c : text) c = AsciiUpper(c);
}

void AsciiLowerInPlace(std::string& text) {
  for (char& c : text) c = AsciiLower(c);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

void CutEscapedText(std::string& text, std::size_t capacity) {
  if (text.size() <= capacity) return;
  text.resize(capacity);
  const std::size_t amp = text.rfind('&');
  // "a&amp;b" cut to 5 is "a&amp": its last "&" has no ";" after it, so the text ends before that
  // "&", giving "a".
  if (amp != std::string::npos && text.find(';', amp) == std::string::npos) text.resize(amp);
}

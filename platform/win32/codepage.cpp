#include "platform/codepage.h"
#include "platform/environment.h"

#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "../common/ascii_text.h"

namespace platform {

namespace {

// Not a code page: what an unknown name of ZUVA_ANSI_CODEPAGE stands for.
constexpr UINT kUnknownCodePage = 0xFFFFFFFF;

// The number of "<prefix><n>", 0 when the text is not of that form.
UINT NumberAfter(std::string_view prefix, const std::string& name) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  char* end = nullptr;
  const unsigned long number = std::strtoul(name.c_str() + prefix.size(), &end, 10);
  return *end == '\0' ? static_cast<UINT>(number) : 0;
}

// ZUVA_ANSI_CODEPAGE names the ANSI code page in iconv's words, as on Linux
// (for tests, and for a machine whose own ANSI code page the programs shall
// not follow): UTF-8, CP<n> or WINDOWS-<n>, ISO-8859-<n>, or the number.
UINT NamedAnsiCodePage(const std::string& named) {
  const std::string name = AsciiUpper(named);
  if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
  if (const UINT iso = NumberAfter("ISO-8859-", name)) return 28590 + iso;
  for (std::string_view prefix : {"CP", "WINDOWS-", ""}) {
    if (const UINT number = NumberAfter(prefix, name)) return number;
  }
  return kUnknownCodePage;
}

// The machine's ANSI code page unless ZUVA_ANSI_CODEPAGE names another.
UINT WindowsCodePage(unsigned code_page) {
  if (code_page == kAnsiCodePage) {
    const std::string named = EnvironmentText("ZUVA_ANSI_CODEPAGE");
    return named.empty() ? CP_ACP : NamedAnsiCodePage(named.c_str());
  }
  if (code_page == kUtf8CodePage) return CP_UTF8;
  return code_page;
}

bool KnownCodePage(UINT code_page) {
  return code_page == CP_ACP || (code_page != kUnknownCodePage && IsValidCodePage(code_page));
}

constexpr wchar_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The conversion of a whole text that holds nothing invalid; false otherwise.
bool ConvertValidBytes(UINT code_page, const char* bytes, int size, std::wstring& wide) {
  const int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, size, wide.data(), length);
  return true;
}

// Windows versions differ in how many U+FFFD an invalid sequence becomes; the
// contract is one per byte that cannot start a character, so a text with
// invalid bytes is converted character by character: the shortest run of
// bytes (at most four) that is one valid character, or U+FFFD for one byte.
bool MultiByteToUtf16(const std::string& in, unsigned code_page, bool strict, std::u16string& out) {
  out.clear();
  const UINT windows_code_page = WindowsCodePage(code_page);
  if (!KnownCodePage(windows_code_page)) return false;
  std::wstring wide;
  if (in.empty() || ConvertValidBytes(windows_code_page, in.data(), static_cast<int>(in.size()), wide)) {
    out.assign(wide.begin(), wide.end());
    return true;
  }
  if (strict) return false;
  for (std::size_t at = 0; at < in.size();) {
    std::size_t length = 1;
    while (length <= 4 && at + length <= in.size() &&
           !ConvertValidBytes(windows_code_page, in.data() + at, static_cast<int>(length), wide)) {
      ++length;
    }
    if (length > 4 || at + length > in.size()) {
      out += static_cast<char16_t>(kReplacementCharacter);
      ++at;
      continue;
    }
    out.append(wide.begin(), wide.end());
    at += length;
  }
  return true;
}

// One character (a unit, or a surrogate pair) in a code page other than
// UTF-8; "?" when the code page cannot hold it. Best-fit mapping is left out:
// it would turn characters the code page lacks into look-alikes ("\uFF0F"
// into "/"), so a text could change its meaning.
bool ConvertCharacter(UINT code_page, const wchar_t* units, int count, std::string& bytes) {
  BOOL used_default = FALSE;
  char buffer[16];
  const int length =
      WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, units, count, buffer, sizeof buffer, nullptr, &used_default);
  if (length <= 0 || used_default) return false;
  bytes.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

// A character the target cannot hold becomes one "?", a surrogate pair
// included (Windows would write one per unit); an unpaired surrogate becomes
// U+FFFD in UTF-8 and "?" elsewhere, as Windows writes it.
bool Utf16ToMultiByte(const std::u16string& in, unsigned code_page, bool strict, std::string& out) {
  out.clear();
  const UINT windows_code_page = WindowsCodePage(code_page);
  if (!KnownCodePage(windows_code_page)) return false;
  if (in.empty()) return true;
  const std::wstring wide(in.begin(), in.end());
  if (windows_code_page == CP_UTF8) {
    const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return false;
    out.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, out.data(), length, nullptr, nullptr);
    return true;
  }
  std::string bytes;
  for (std::size_t at = 0; at < wide.size();) {
    const bool pair = IsHighSurrogate(wide[at]) && at + 1 < wide.size() && IsLowSurrogate(wide[at + 1]);
    const int count = pair ? 2 : 1;
    if (ConvertCharacter(windows_code_page, wide.data() + at, count, bytes)) {
      out += bytes;
    } else if (strict) {
      out.clear();
      return false;
    } else {
      out += '?';
    }
    at += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

bool ToUtf16(const std::string& in, unsigned code_page, std::u16string& out) {
  return MultiByteToUtf16(in, code_page, false, out);
}

bool FromUtf16(const std::u16string& in, unsigned code_page, std::string& out) {
  return Utf16ToMultiByte(in, code_page, false, out);
}

bool ToUtf16Strict(const std::string& in, unsigned code_page, std::u16string& out) {
  return MultiByteToUtf16(in, code_page, true, out);
}

bool FromUtf16Strict(const std::u16string& in, unsigned code_page, std::string& out) {
  return Utf16ToMultiByte(in, code_page, true, out);
}

}  // namespace platform

#include "platform/codepage.h"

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
    const char* named = std::getenv("ZUVA_ANSI_CODEPAGE");
    return named != nullptr && *named != '\0' ? NamedAnsiCodePage(named) : CP_ACP;
  }
  if (code_page == kUtf8CodePage) return CP_UTF8;
  return code_page;
}

bool KnownCodePage(UINT code_page) {
  return code_page == CP_ACP || (code_page != kUnknownCodePage && IsValidCodePage(code_page));
}

bool MultiByteToUtf16(const std::string& in, unsigned code_page, bool strict, std::u16string& out) {
  out.clear();
  const UINT windows_code_page = WindowsCodePage(code_page);
  if (!KnownCodePage(windows_code_page)) return false;
  if (in.empty()) return true;
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int size = static_cast<int>(in.size());
  const int length = MultiByteToWideChar(windows_code_page, flags, in.data(), size, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(windows_code_page, flags, in.data(), size, wide.data(), length);
  out.assign(wide.begin(), wide.end());
  return true;
}

// Best-fit mapping is left out: it would turn characters the code page lacks
// into look-alikes ("\uFF0F" into "/"), so a text could change its meaning.
bool Utf16ToMultiByte(const std::u16string& in, unsigned code_page, bool strict, std::string& out) {
  out.clear();
  const UINT windows_code_page = WindowsCodePage(code_page);
  if (!KnownCodePage(windows_code_page)) return false;
  if (in.empty()) return true;
  const std::wstring wide(in.begin(), in.end());
  const int size = static_cast<int>(wide.size());
  const bool utf8 = windows_code_page == CP_UTF8;
  // UTF-8 takes no default character; the others report its use.
  const DWORD flags = utf8 ? (strict ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* report = utf8 ? nullptr : &used_default;
  const int length = WideCharToMultiByte(windows_code_page, flags, wide.data(), size, nullptr, 0, nullptr, report);
  if (length <= 0 || (strict && used_default)) return false;
  out.assign(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(windows_code_page, flags, wide.data(), size, out.data(), length, nullptr, nullptr);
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

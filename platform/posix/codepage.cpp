#include "platform/codepage.h"
#include "platform/environment.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "../common/ascii_text.h"

namespace platform {

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// Bytes that Windows-1252 leaves undefined. Windows maps each to the C1
// control of the same number (and back), so ANSI text never loses a byte;
// iconv refuses them, so they are handled here.
bool IsUnassigned1252(unsigned value) {
  return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

std::string CharsetOf(unsigned code_page) {
  if (code_page == kAnsiCodePage) {
    const std::string named = EnvironmentText("ZUVA_ANSI_CODEPAGE");
    return named.empty() ? "WINDOWS-1252" : named;
  }
  if (code_page == kUtf8CodePage) return "UTF-8";
  return "CP" + std::to_string(code_page);
}

bool IsWindows1252(const std::string& charset) {
  std::string upper = AsciiUpper(charset);
  return upper == "WINDOWS-1252" || upper == "CP1252" || upper == "MS-ANSI";
}

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One iconv descriptor for the life of a conversion.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of [in, in + size) as possible, appending to out.
  // Returns the bytes consumed; error is 0 when all went through, otherwise
  // EILSEQ or EINVAL for the sequence at the returned position.
  std::size_t Run(const char* in, std::size_t size, std::string& out, int& error) {
    char* input = const_cast<char*>(in);
    std::size_t left = size;
    error = 0;
    while (left > 0) {
      char buffer[4096];
      char* output = buffer;
      std::size_t room = sizeof buffer;
      std::size_t result = iconv(cd_, &input, &left, &output, &room);
      out.append(buffer, static_cast<std::size_t>(output - buffer));
      if (result != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      error = errno;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      break;
    }
    return size - left;
  }

 private:
  iconv_t cd_;
};

std::string Utf16ToLeBytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::u16string LeBytesToUtf16(const std::string& bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

bool MultiByteToUtf16(const std::string& in, unsigned code_page, bool strict, std::u16string& out) {
  out.clear();
  std::string charset = CharsetOf(code_page);
  Converter converter("UTF-16LE", charset);
  if (!converter.ok()) return false;
  bool odd_bytes_defined = IsWindows1252(charset);
  std::string utf16le;
  std::size_t at = 0;
  while (at < in.size()) {
    int error = 0;
    at += converter.Run(in.data() + at, in.size() - at, utf16le, error);
    if (error == 0) break;
    unsigned byte = static_cast<unsigned char>(in[at]);
    char16_t substitute = kReplacementCharacter;
    if (odd_bytes_defined && IsUnassigned1252(byte)) {
      substitute = static_cast<char16_t>(byte);
    } else if (strict) {
      return false;
    }
    utf16le += Utf16ToLeBytes(std::u16string(1, substitute));
    ++at;  // one replacement per byte that cannot start a character
  }
  out = LeBytesToUtf16(utf16le);
  return true;
}

// The target's spelling of U+FFFD, or "?" when it has none.
std::string ReplacementIn(const std::string& charset) {
  Converter converter(charset, "UTF-16LE");
  std::string bytes;
  int error = 0;
  std::string fffd = Utf16ToLeBytes(std::u16string(1, kReplacementCharacter));
  if (converter.ok()) converter.Run(fffd.data(), fffd.size(), bytes, error);
  return (converter.ok() && error == 0) ? bytes : "?";
}

bool Utf16ToMultiByte(const std::u16string& in, unsigned code_page, bool strict, std::string& out) {
  out.clear();
  std::string charset = CharsetOf(code_page);
  Converter converter(charset, "UTF-16LE");
  if (!converter.ok()) return false;
  bool odd_bytes_defined = IsWindows1252(charset);
  std::string bytes = Utf16ToLeBytes(in);
  std::string result;
  std::size_t at = 0;  // in bytes, always even
  while (at < bytes.size()) {
    int error = 0;
    at += converter.Run(bytes.data() + at, bytes.size() - at, result, error);
    if (error == 0) break;
    std::size_t unit_index = at / 2;
    char16_t unit = in[unit_index];
    bool pair = IsHighSurrogate(unit) && unit_index + 1 < in.size() && IsLowSurrogate(in[unit_index + 1]);
    if (odd_bytes_defined && IsUnassigned1252(unit)) {
      result += static_cast<char>(unit);
    } else if (strict) {
      return false;
    } else if (IsSurrogate(unit) && !pair) {
      result += ReplacementIn(charset);  // invalid input, not merely unrepresentable
    } else {
      result += '?';
    }
    at += pair ? 4 : 2;
  }
  out = std::move(result);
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

#include "convert.h"

#include "toolkit/xml.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int CConvert::HexValue(const std::string& text) const {
  int value = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    const int digit = HexDigit(c);
    if (digit < 0) break;
    // Only two characters are ever passed; the mask keeps longer texts defined.
    value = ((value << 4) | digit) & 0xFFFFFF;
  }
  return value;
}

std::string CConvert::UrlDecode(const std::string& text, bool plus_to_blank) const {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const std::string code = text.substr(i + 1, 2);
    out += static_cast<char>(HexValue(code) & 0xFF);
    i += code.size();
  }
  if (plus_to_blank) {
    for (char& c : out) {
      if (c == '+') c = ' ';
    }
  }
  return out;
}

bool CConvert::ConvertCodePage(const std::string& in, unsigned source_code_page, std::string& out,
                               unsigned target_code_page) const {
  return ::ConvertCodePage(in, source_code_page, target_code_page, out);
}

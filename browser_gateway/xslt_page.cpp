#include "xslt_page.h"

#include "platform/codepage.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"
#include "xslt_processor.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "utf-8" in the declaration where the result names UTF-16, or a declaration
// gains it when it names no encoding at all.
void NameUtf8(std::string& page) {
  const std::string utf16 = "encoding=\"UTF-16\"";
  const std::string utf8 = "encoding=\"utf-8\"";
  bool replaced = false;
  for (std::size_t at = page.find(utf16); at != std::string::npos; at = page.find(utf16, at + utf8.size())) {
    page.replace(at, utf16.size(), utf8);
    replaced = true;
  }
  if (replaced || page.find("encoding") != std::string::npos) return;
  const std::size_t end = page.find("?>");
  if (end != std::string::npos) page.insert(end, " " + utf8);
}

// An HTML result's meta element names the UTF-16 of the string it came in
// (MSXML); the page says what it is, as libxslt's own meta element does.
void NameUtf8InMeta(std::string& page) {
  const std::string utf16 = "charset=UTF-16\"";
  const std::string utf8 = "charset=UTF-8\"";
  for (std::size_t at = page.find(utf16); at != std::string::npos; at = page.find(utf16, at + utf8.size())) {
    page.replace(at, utf16.size(), utf8);
  }
}

}  // namespace

bool EncodePage(std::string unicode_page, const std::string& encoding, std::string& page) {
  if (EqualNoCase(encoding, "utf-8")) {
    NameUtf8(unicode_page);
    NameUtf8InMeta(unicode_page);
    page = std::move(unicode_page);
    return true;
  }
  std::string ansi;
  if (!ConvertCodePage(unicode_page, platform::kUtf8CodePage, platform::kAnsiCodePage, ansi)) return false;
  page = std::move(ansi);
  return true;
}

void CXSLTProcessor::ReadDeclaration(const std::string& bytes) {
  // A file an editor saved with a UTF-8 byte order mark declares itself after it.
  std::string after_mark;
  const bool marked = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (marked) after_mark = bytes.substr(3);
  const std::string& text = marked ? after_mark : bytes;
  if (text.compare(0, 5, "<?xml") != 0 || text.size() < 6 || !IsBlank(text[5])) return;
  const std::size_t end = text.find("?>");
  if (end == std::string::npos) return;
  // Pseudo-attributes name="value" or name='value' up to "?>".
  std::size_t at = 5;
  while (at < end) {
    while (at < end && IsBlank(text[at])) ++at;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string::npos || equals >= end) return;
    std::string name = text.substr(at, equals - at);
    while (!name.empty() && IsBlank(name.back())) name.pop_back();
    std::size_t open = equals + 1;
    while (open < end && IsBlank(text[open])) ++open;
    if (open >= end || (text[open] != '"' && text[open] != '\'')) return;
    const std::size_t close = text.find(text[open], open + 1);
    if (close == std::string::npos || close > end) return;
    const std::string value = text.substr(open + 1, close - open - 1);
    if (EqualNoCase(name, "version")) version_ = value;
    if (EqualNoCase(name, "encoding")) encoding_ = value;
    at = close + 1;
  }
}

// The gateway's two text conversions: decoding the URL-encoded form field in
// which the browser posts its request, and the code-page conversion of service
// answers that arrive in UTF-8. Texts are bytes; nothing here fails loudly.
#pragma once
#include <string>

class CConvert {
 public:
  // The hexadecimal number at the start of text: blanks and tabs are skipped,
  // the first other character that is no hex digit ends the scan.
  int HexValue(const std::string& text) const;
  // Every "%" and the (at most) two characters after it become the character
  // of their HexValue (code 0 when they are no hex digits); with plus_to_blank
  // every "+" of the result then becomes a blank, "%2B" included.
  std::string UrlDecode(const std::string& text, bool plus_to_blank) const;
  // ConvertCodePage of the toolkit (0 = ANSI, 65001 = UTF-8); false with out
  // empty when a code page is unknown.
  bool ConvertCodePage(const std::string& in, unsigned source_code_page, std::string& out,
                       unsigned target_code_page) const;
};

// The page rules that every XSLT processor of the gateway shares: the
// encoding the documents' declarations name decides the page's bytes.
#pragma once
#include <string>

// The transformation's result (UTF-8, its declaration naming UTF-16 as a
// Unicode string's does) as the page. When encoding is "utf-8" in any case the
// page stays UTF-8, its declaration names "utf-8" (one that names no
// encoding gains it) and an HTML meta element's charset=UTF-16 becomes UTF-8;
// otherwise the page is converted to the ANSI code page.
// False, with page unchanged, when the conversion fails.
bool EncodePage(std::string unicode_page, const std::string& encoding, std::string& page);

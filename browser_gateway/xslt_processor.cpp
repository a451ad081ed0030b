#include "xslt_processor.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/codepage.h"
#include "platform/files.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"
#include "xslt_page.h"

namespace {

// No network, no external DTD, no entity substitution, for every document.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;

void Silent(void*, const char*, ...) {}

xsltDocLoaderFunc g_library_loader = nullptr;

// xsl:include, xsl:import and document() go through the library's loader with
// its own options; these are narrowed to the safe ones.
xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* context, xsltLoadType type) {
  options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
  options |= kParseOptions;
  return g_library_loader(uri, dict, options, context, type);
}

xsltSecurityPrefsPtr ForbiddingPrefs() {
  static xsltSecurityPrefsPtr prefs = [] {
    xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(p, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    return p;
  }();
  return prefs;
}

void InitLibrary() {
  static const bool done = [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, Silent);
    xsltSetGenericErrorFunc(nullptr, Silent);
    xsltSetGenericDebugFunc(nullptr, Silent);
    g_library_loader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(SafeLoader);
    xsltSetDefaultSecurityPrefs(ForbiddingPrefs());
    return true;
  }();
  (void)done;
}

std::shared_ptr<xsltStylesheet> ParseStyle(const std::string& bytes, const std::string& style_path) {
  // The path is the base for the style sheet's own includes.
  xmlDocPtr document =
      xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), style_path.c_str(), nullptr, kParseOptions);
  if (document == nullptr) return nullptr;
  xsltStylesheetPtr style = xsltParseStylesheetDoc(document);
  if (style == nullptr) {
    xmlFreeDoc(document);
    return nullptr;
  }
  return std::shared_ptr<xsltStylesheet>(style, xsltFreeStylesheet);  // frees its document too
}

// The style sheet last parsed, with the bytes it was parsed from.
struct KeptStyle {
  std::string path;
  std::string bytes;
  std::shared_ptr<xsltStylesheet> style;
};

KeptStyle& Kept() {
  static KeptStyle kept;
  return kept;
}

// The parsed sheet of the file's bytes: the kept one while they are the same.
std::shared_ptr<xsltStylesheet> StyleOf(const std::string& bytes, const std::string& style_path) {
  KeptStyle& kept = Kept();
  if (kept.style != nullptr && kept.path == style_path && kept.bytes == bytes) return kept.style;
  std::shared_ptr<xsltStylesheet> style = ParseStyle(bytes, style_path);
  const bool self_contained = style != nullptr && style->imports == nullptr && style->includes == nullptr;
  kept = self_contained ? KeptStyle{style_path, bytes, style} : KeptStyle{};
  return style;
}

// True when the ANSI code page keeps every ASCII character as it is (as all
// the code pages Windows uses for ANSI text do); checked once per process.
bool AnsiKeepsAscii() {
  static const bool kept = [] {
    std::string ascii;
    for (char c = 1; c > 0; ++c) ascii += c;
    std::string utf8;
    return ConvertCodePage(ascii, platform::kAnsiCodePage, platform::kUtf8CodePage, utf8) && utf8 == ascii;
  }();
  return kept;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool AppendConverted(std::string_view ansi, std::string& utf8) {
  if (ansi.empty()) return true;
  std::string converted;
  if (!ConvertCodePage(std::string(ansi), platform::kAnsiCodePage, platform::kUtf8CodePage, converted)) return false;
  utf8 += converted;
  return true;
}

// The ANSI text in UTF-8, as one conversion of the whole text gives it. A
// large answer (an order list) is mostly ASCII markup: the stretches from one
// "<" to the next that hold only ASCII are taken as they are, the others
// converted together. A "<" is never part of a multi-byte character, so the
// cuts fall between characters.
bool AnsiToUtf8(std::string_view ansi, std::string& utf8) {
  utf8.clear();
  if (!AnsiKeepsAscii()) return AppendConverted(ansi, utf8);
  utf8.reserve(ansi.size() + ansi.size() / 8);
  std::size_t unconverted = 0;  // start of the stretches not yet taken
  std::size_t at = 0;
  while (at < ansi.size()) {
    const std::size_t next = std::min(ansi.find('<', at + 1), ansi.size());
    const std::string_view stretch = ansi.substr(at, next - at);
    if (IsAscii(stretch)) {
      if (!AppendConverted(ansi.substr(unconverted, at - unconverted), utf8)) return false;
      utf8 += stretch;
      unconverted = next;
    }
    at = next;
  }
  return AppendConverted(ansi.substr(unconverted), utf8);
}

// xmlOutputBuffer's writer into a std::string.
int AppendToString(void* context, const char* bytes, int length) {
  static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
  return length;
}

// The XML text read as ANSI text, whatever its declaration says; nullptr when
// it is not well-formed.
using SourceDocument = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;
SourceDocument ParseSource(std::string_view text) {
  SourceDocument source(nullptr, xmlFreeDoc);
  std::string utf8;
  if (!AnsiToUtf8(text, utf8)) return source;
  // The bytes are UTF-8 now, whatever the declaration says.
  source.reset(xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                             kParseOptions | XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT));
  return source;
}

bool Render(xsltStylesheetPtr style, SourceDocument source, std::string& unicode_page) {
  xsltTransformContextPtr context = xsltNewTransformContext(style, source.get());
  if (context == nullptr) return false;
  xsltSetCtxtSecurityPrefs(ForbiddingPrefs(), context);
  xsltSetCtxtParseOptions(context, kParseOptions);
  xmlDocPtr result = xsltApplyStylesheetUser(style, source.get(), nullptr, nullptr, nullptr, context);
  const bool stopped = context->state == XSLT_STATE_ERROR || context->state == XSLT_STATE_STOPPED;
  xsltFreeTransformContext(context);
  // The result holds copies of what it took from the source: the source's
  // memory goes before the page is written out.
  source.reset();
  if (result == nullptr || stopped) {
    if (result != nullptr) xmlFreeDoc(result);
    return false;
  }

  // The result is taken as Unicode (UTF-8 bytes, no character references):
  // an XML declaration names UTF-16 as a Unicode string's would, an HTML page
  // names no character set of its own.
  const xmlChar* method = nullptr;
  for (xsltStylesheetPtr s = style; s != nullptr && method == nullptr; s = xsltNextImport(s)) method = s->method;
  const bool html = result->type == XML_HTML_DOCUMENT_NODE ||
                    (method != nullptr && xmlStrEqual(method, BAD_CAST "html"));
  // Set afresh for every rendering: a kept sheet carries the last one's.
  xmlFree(style->encoding);
  style->encoding = html ? nullptr : xmlStrdup(BAD_CAST "UTF-16");

  // Written straight into the page, without a second buffer of its size.
  unicode_page.clear();
  xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(AppendToString, nullptr, &unicode_page, nullptr);
  const bool saved = buffer != nullptr && xsltSaveResultTo(buffer, result, style) >= 0;
  // Closing flushes what the buffer still holds; it fails when a write did.
  const bool closed = buffer != nullptr && xmlOutputBufferClose(buffer) >= 0;
  xmlFreeDoc(result);
  return saved && closed;
}

}  // namespace

bool CXSLTProcessor::Transform(const std::string& xml, const std::string& style_path, std::string& page) {
  // The text ends at its first NUL, as every text of the gateway does.
  const std::string_view text = std::string_view(xml).substr(0, xml.find('\0'));
  if (ready_ || text.empty()) return false;
  ready_ = true;
  InitLibrary();

  SourceDocument source = ParseSource(text);
  if (source == nullptr) return false;
  const std::size_t declaration_end = text.find("?>");
  ReadDeclaration(std::string(text.substr(0, declaration_end == std::string_view::npos ? 0 : declaration_end + 2)));
  std::string style_bytes;
  if (style_path.empty() || !platform::ReadWholeFile(style_path, style_bytes) || style_bytes.empty()) return false;
  const std::shared_ptr<xsltStylesheet> style = StyleOf(style_bytes, style_path);  // shared with the kept sheet
  if (style == nullptr) return false;
  ReadDeclaration(style_bytes);

  std::string unicode_page;
  return Render(style.get(), std::move(source), unicode_page) && EncodePage(std::move(unicode_page), encoding_, page);
}

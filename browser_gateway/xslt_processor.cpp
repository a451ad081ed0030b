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

#include <cstring>
#include <memory>

#include "platform/codepage.h"
#include "platform/files.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"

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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The Unicode result as UTF-8: "utf-8" in the declaration where the result
// names UTF-16, or a declaration gains it when it names no encoding at all.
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

}  // namespace

CXSLTProcessor::~CXSLTProcessor() {
  if (source_ != nullptr) xmlFreeDoc(source_);
}

bool CXSLTProcessor::Transform(const std::string& xml, const std::string& style_path, std::string& page) {
  InitLibrary();
  if (!LoadSource(xml) || !LoadStyle(style_path)) return false;
  ready_ = true;

  std::string unicode_page;
  if (!Render(unicode_page)) return false;
  if (EqualNoCase(encoding_, "utf-8")) {
    NameUtf8(unicode_page);
    page = unicode_page;
    return true;
  }
  std::string ansi;
  if (!ConvertCodePage(unicode_page, platform::kUtf8CodePage, platform::kAnsiCodePage, ansi)) return false;
  page = ansi;
  return true;
}

bool CXSLTProcessor::LoadSource(const std::string& xml) {
  // The text ends at its first NUL, as every text of the gateway does.
  const std::string text = xml.substr(0, xml.find('\0'));
  if (text.empty() || source_ != nullptr) return false;
  std::string utf8;
  if (!ConvertCodePage(text, platform::kAnsiCodePage, platform::kUtf8CodePage, utf8)) return false;
  // The bytes are UTF-8 now, whatever the declaration says.
  source_ = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                          kParseOptions | XML_PARSE_IGNORE_ENC);
  if (source_ == nullptr) return false;
  ReadDeclaration(text);
  return true;
}

bool CXSLTProcessor::LoadStyle(const std::string& style_path) {
  if (style_path.empty() || style_ != nullptr) return false;
  std::string bytes;
  if (!platform::ReadWholeFile(style_path, bytes) || bytes.empty()) return false;
  style_ = StyleOf(bytes, style_path);
  if (style_ == nullptr) return false;
  ReadDeclaration(bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes);
  return true;
}

bool CXSLTProcessor::Render(std::string& unicode_page) {
  xsltStylesheetPtr style = style_.get();
  xsltTransformContextPtr context = xsltNewTransformContext(style, source_);
  if (context == nullptr) return false;
  xsltSetCtxtSecurityPrefs(ForbiddingPrefs(), context);
  xsltSetCtxtParseOptions(context, kParseOptions);
  xmlDocPtr result = xsltApplyStylesheetUser(style, source_, nullptr, nullptr, nullptr, context);
  const bool stopped = context->state == XSLT_STATE_ERROR || context->state == XSLT_STATE_STOPPED;
  xsltFreeTransformContext(context);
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

  xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
  const bool saved = buffer != nullptr && xsltSaveResultTo(buffer, result, style) >= 0;
  if (saved) {
    const xmlChar* content = xmlOutputBufferGetContent(buffer);
    unicode_page.assign(reinterpret_cast<const char*>(content), xmlOutputBufferGetSize(buffer));
  }
  if (buffer != nullptr) xmlOutputBufferClose(buffer);
  xmlFreeDoc(result);
  return saved;
}

void CXSLTProcessor::ReadDeclaration(const std::string& text) {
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

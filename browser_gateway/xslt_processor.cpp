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

// The XML text read as ANSI text, whatever its declaration says; nullptr when
// it is not well-formed.
std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> ParseSource(const std::string& text) {
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> source(nullptr, xmlFreeDoc);
  std::string utf8;
  if (!ConvertCodePage(text, platform::kAnsiCodePage, platform::kUtf8CodePage, utf8)) return source;
  // The bytes are UTF-8 now, whatever the declaration says.
  source.reset(xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                             kParseOptions | XML_PARSE_IGNORE_ENC));
  return source;
}

bool Render(xsltStylesheetPtr style, xmlDocPtr source, std::string& unicode_page) {
  xsltTransformContextPtr context = xsltNewTransformContext(style, source);
  if (context == nullptr) return false;
  xsltSetCtxtSecurityPrefs(ForbiddingPrefs(), context);
  xsltSetCtxtParseOptions(context, kParseOptions);
  xmlDocPtr result = xsltApplyStylesheetUser(style, source, nullptr, nullptr, nullptr, context);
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

}  // namespace

bool CXSLTProcessor::Transform(const std::string& xml, const std::string& style_path, std::string& page) {
  // The text ends at its first NUL, as every text of the gateway does.
  const std::string text = xml.substr(0, xml.find('\0'));
  if (ready_ || text.empty()) return false;
  ready_ = true;
  InitLibrary();

  const auto source = ParseSource(text);
  if (source == nullptr) return false;
  ReadDeclaration(text);
  std::string style_bytes;
  if (style_path.empty() || !platform::ReadWholeFile(style_path, style_bytes) || style_bytes.empty()) return false;
  const std::shared_ptr<xsltStylesheet> style = StyleOf(style_bytes, style_path);  // shared with the kept sheet
  if (style == nullptr) return false;
  ReadDeclaration(style_bytes);

  std::string unicode_page;
  return Render(style.get(), source.get(), unicode_page) && EncodePage(std::move(unicode_page), encoding_, page);
}

// CXSLTProcessor on Windows: MSXML's DOM documents through COM.
//
// Both documents refuse DTDs, external entities and resources, document()
// and script in the style sheet, so a service's answer or a style sheet cannot
// make the gateway read files or reach the network. The result comes back as
// a UTF-16 string, to which the shared page rules (xslt_page.h) apply.
#include <windows.h>
#include <msxml2.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <string>

#include "platform/codepage.h"
#include "platform/files.h"
#include "xslt_page.h"
#include "xslt_processor.h"

namespace {

using Microsoft::WRL::ComPtr;

// msxml2.h declares the interface, but no import library holds its identifier.
constexpr IID kIXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// The newest parser first; 3.0 is there on every Windows that lacks 6.0.
const wchar_t* const kDocumentClasses[] = {L"Msxml2.DOMDocument.6.0", L"Msxml2.DOMDocument.3.0"};

// A BSTR owned for its scope.
class Bstr {
 public:
  explicit Bstr(const std::u16string& text)
      : text_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()))) {}
  Bstr() = default;
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return text_; }
  BSTR* out() { return &text_; }
  std::u16string text() const { return std::u16string(reinterpret_cast<const char16_t*>(text_), SysStringLen(text_)); }

 private:
  BSTR text_ = nullptr;
};

// COM for the gateway's one thread, once per process; it stays up until the
// process ends. A thread that already runs COM in the other model can still
// create the documents.
bool ComReady() {
  static const bool ready = [] {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE;
  }();
  return ready;
}

bool SetProperty(IXMLDOMDocument2* document, const wchar_t* name, bool on) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
  return SUCCEEDED(document->setProperty(Bstr(reinterpret_cast<const char16_t*>(name)).get(), value));
}

// Synchronous loading, nothing validated or fetched, no DTD, no document()
// and no script. A parser that cannot be told one of these is not used.
// White space is kept as read: XSLT's own rules decide what of it counts.
bool MakeSafe(IXMLDOMDocument2* document) {
  SetProperty(document, L"NewParser", true);  // 6.0 only; the older parser is safe too
  return SUCCEEDED(document->put_async(VARIANT_FALSE)) && SUCCEEDED(document->put_validateOnParse(VARIANT_FALSE)) &&
         SUCCEEDED(document->put_preserveWhiteSpace(VARIANT_TRUE)) &&
         SUCCEEDED(document->put_resolveExternals(VARIANT_FALSE)) && SetProperty(document, L"ProhibitDTD", true) &&
         SetProperty(document, L"AllowDocumentFunction", false) && SetProperty(document, L"AllowXsltScript", false);
}

ComPtr<IXMLDOMDocument2> NewDocument() {
  for (const wchar_t* name : kDocumentClasses) {
    CLSID document_class;
    ComPtr<IXMLDOMDocument2> document;
    if (SUCCEEDED(CLSIDFromProgID(name, &document_class)) &&
        SUCCEEDED(CoCreateInstance(document_class, nullptr, CLSCTX_INPROC_SERVER, kIXMLDOMDocument2,
                                   reinterpret_cast<void**>(document.GetAddressOf()))) &&
        MakeSafe(document.Get())) {
      return document;
    }
  }
  return nullptr;
}

// The XML text, read in the ANSI code page whatever its declaration says.
bool LoadText(IXMLDOMDocument2* document, const std::string& text) {
  std::u16string wide;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  return platform::ToUtf16(text, platform::kAnsiCodePage, wide) &&
         SUCCEEDED(document->loadXML(Bstr(wide).get(), &loaded)) && loaded == VARIANT_TRUE;
}

// The style sheet file, read as its declaration says; its folder is the base
// of its own relative references.
bool LoadFile(IXMLDOMDocument2* document, const std::string& path) {
  std::u16string wide;
  if (!platform::ToUtf16(path, platform::kAnsiCodePage, wide)) return false;
  Bstr wide_path(wide);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = wide_path.get();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  return SUCCEEDED(document->load(source, &loaded)) && loaded == VARIANT_TRUE;
}

// An XSLT style sheet: xsl:stylesheet or xsl:transform, or a literal result
// element that carries xsl:version. Anything else is refused before it would
// be applied as a style sheet that copies nothing.
bool IsStyleSheet(IXMLDOMDocument2* document) {
  static const std::u16string xslt = u"http://www.w3.org/1999/XSL/Transform";
  ComPtr<IXMLDOMElement> root;
  Bstr space;
  Bstr name;
  if (FAILED(document->get_documentElement(root.GetAddressOf())) || root == nullptr ||
      FAILED(root->get_namespaceURI(space.out())) || FAILED(root->get_baseName(name.out()))) {
    return false;
  }
  if (space.text() == xslt && (name.text() == u"stylesheet" || name.text() == u"transform")) return true;
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  ComPtr<IXMLDOMNode> version;
  return SUCCEEDED(root->get_attributes(attributes.GetAddressOf())) && attributes != nullptr &&
         attributes->getQualifiedItem(Bstr(u"version").get(), Bstr(xslt).get(), version.GetAddressOf()) == S_OK &&
         version != nullptr;
}

}  // namespace

bool CXSLTProcessor::Transform(const std::string& xml, const std::string& style_path, std::string& page) {
  // The text ends at its first NUL, as every text of the gateway does.
  const std::string text = xml.substr(0, xml.find('\0'));
  if (ready_ || text.empty() || style_path.empty() || !ComReady()) return false;
  ready_ = true;

  const ComPtr<IXMLDOMDocument2> source = NewDocument();
  const ComPtr<IXMLDOMDocument2> style = NewDocument();
  if (source == nullptr || style == nullptr || !LoadText(source.Get(), text)) return false;
  ReadDeclaration(text);
  std::string style_bytes;
  if (!LoadFile(style.Get(), style_path) || !IsStyleSheet(style.Get()) ||
      !platform::ReadWholeFile(style_path, style_bytes)) {
    return false;
  }
  ReadDeclaration(style_bytes);

  Bstr result;
  std::string unicode_page;
  return SUCCEEDED(source->transformNode(style.Get(), result.out())) &&
         platform::FromUtf16(result.text(), platform::kUtf8CodePage, unicode_page) &&
         EncodePage(std::move(unicode_page), encoding_, page);
}

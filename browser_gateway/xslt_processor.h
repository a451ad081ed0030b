// Renders an XML text to a page with an XSLT 1.0 style sheet: libxslt on
// Linux (xslt_processor.cpp), MSXML on Windows (xslt_processor_msxml.cpp).
//
// The XML text is read as text in the ANSI code page whatever its declaration
// says; the style sheet file is read as its declaration says. The page comes
// out in UTF-8 when the encoding of the last declaration read (the style
// sheet's when it names one, else the source's) is "utf-8" in any case, and
// in the ANSI code page otherwise (xslt_page.h).
//
// The style sheet cannot write files, create folders or reach the network,
// and no document is read from the network or with external entities
// expanded (on Windows no document with a DTD is read at all). A style sheet
// that is missing or not well-formed, and a transformation that fails or is
// stopped by xsl:message terminate="yes", are failures. Nothing is thrown and
// nothing is written to standard error.
//
// On Linux a process that renders many answers (a FastCGI server) parses the
// style sheet once: the parsed sheet is kept and used again while the file holds
// the same bytes, and read afresh once it changes. A sheet that includes or
// imports other files is parsed for every rendering, since a change there
// would go unseen.
//
// Whatever a backend needs for one transformation (parsed documents, COM
// objects) lives inside Transform in the backend's own file; the processor
// keeps only what both share.
#pragma once
#include <string>

class CXSLTProcessor {
 public:
  CXSLTProcessor() = default;
  CXSLTProcessor(const CXSLTProcessor&) = delete;
  CXSLTProcessor& operator=(const CXSLTProcessor&) = delete;

  // True with page set on success; false with page unchanged otherwise.
  // One processor transforms once: a second call fails.
  bool Transform(const std::string& xml, const std::string& style_path, std::string& page);

  // "version" and "encoding" of the last XML declaration read ("" at first).
  const std::string& version() const { return version_; }
  const std::string& encoding() const { return encoding_; }

 private:
  // Takes "version" and "encoding" from the declaration that begins bytes (after
  // a UTF-8 byte order mark), if any.
  void ReadDeclaration(const std::string& bytes);

  bool ready_ = false;  // Transform was called
  std::string version_;
  std::string encoding_;
};

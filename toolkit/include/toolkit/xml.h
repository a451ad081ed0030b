// The XML tree, its string-search parser and its writer.
//
// Texts are bytes in the ANSI code page. A node keeps its text escaped and its
// attributes as raw text; lookups by name are exact and case-sensitive, and an
// index counts only the children of that name. A failed lookup returns
// nullptr. Only LoadFile and SaveFile convert code pages, and only when the
// declaration names UTF-8.
//
// The parser reads the subset the messages use (one declaration, nested
// elements, "/>" empty elements, double-quoted attributes, the five predefined
// entities, CDATA sections) and never fails after the declaration: what cannot
// be read ends its level, the text before it is kept. A CDATA section is text:
// its content is escaped into the element's text, so GetChild and Get give it
// back literally; one without its "]]>" runs to the end of the text. An
// element's end is the first end tag of its name, so elements of one name do
// not nest. Elements at nesting level kMaxXmlNesting are kept without their
// content.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/text.h"  // CutEscapedText and the letter case steps, for every user of the tree

class CNode {
 public:
  CNode() {}  // provided, so that making a node does not first zero all its bytes
  CNode(std::string name, std::string text, std::string attributes);

  std::string name;        // "?xml" for the root; contains "!" for a declaration node
  std::string text;        // escaped character content
  std::string attributes;  // raw attribute text
  std::vector<CNode> children;

  // Sets the three fields; the text is escaped, the attributes are not.
  void Set(const std::string& name, const std::string& text, const std::string& attributes);
  // Copies the fields out, the text unescaped.
  void Get(std::string& name, std::string& text, std::string& attributes) const;
  void SetName(const std::string& name);

  // The index-th child of that name; text receives its unescaped text ("" when none).
  CNode* GetChild(const std::string& name, std::string& text, int index = 0);
  CNode* FindChild(const std::string& name, int index = 0);
  const CNode* FindChild(const std::string& name, int index = 0) const;
  // Appends a child (text escaped). The reference stays valid until the next
  // child is added to or removed from this node.
  CNode& AddChild(const std::string& name, const std::string& text, const std::string& attributes);
  // Sets the index-th child of that name, or appends one when there is none.
  void SetChild(const std::string& name, const std::string& text, const std::string& attributes, int index = 0);
  // Removes the index-th child of that name with its subtree; no-op when none.
  void RemoveChild(const std::string& name, int index = 0);

  // Strict lookup of name="value" in the attribute text (blanks around "="
  // allowed, double quotes only); the value unescaped. False when absent.
  bool GetAttribute(const std::string& attribute, std::string& value) const;

  // Appends the node and its subtree to out: one element per line, LF line
  // ends, one TAB per depth. The root ("?xml" written at depth 0) replaces out
  // with the declaration.
  void Write(std::string& out, int depth) const;
};

class CZuvaXML {
 public:
  explicit CZuvaXML(const std::string& declaration_attributes);
  virtual ~CZuvaXML() = default;

  CNode root;
  std::string source;  // the last parsed or loaded text, declaration cut off
};

class OwnCZuvaXml : public CZuvaXML {
 public:
  OwnCZuvaXml();  // declaration version="1.0" encoding="utf-8"

  // True when the text starts with a declaration (before its first ">");
  // appends its elements to the root. False leaves the tree unchanged.
  bool Parse(const std::string& text);
  // Replaces the root's children by the file's elements, reading up to the end
  // of the first element named stop_name when it is not empty. False when the
  // file cannot be read or has no declaration. A short read is reported on
  // standard error and the bytes that arrived are used.
  bool LoadFile(const std::string& path, const std::string& stop_name = "");
  // LoadFile of bytes already read: the same document as from a file of them.
  bool LoadFileBytes(std::string bytes, const std::string& stop_name = "");
  // Replaces the file by the document, in UTF-8 when the declaration names
  // it; the file is on the disk when this returns true. False when the file
  // cannot be written; it then keeps its old bytes.
  bool SaveFile(const std::string& path) const;
  // The bytes SaveFile writes.
  void GetFileBytes(std::string& out) const;
  // The whole document as text, never converted.
  void GetText(std::string& out) const;

  // Lenient lookup: the quoted string after the first occurrence of name
  // anywhere in attribute_text, not unescaped; value unchanged when not found.
  static void FindAttributeValue(const std::string& name, const std::string& attribute_text,
                                 std::string& value);
};

// Elements at this level are kept without their content, so that hostile
// input cannot exhaust the stack of the parser, the writer or the destructor.
inline constexpr int kMaxXmlNesting = 1000;

// The points in which the registration library's answer-file loader parses
// elements differently; the defaults are the standard parser.
struct XmlParseRules {
  bool nameEndsAtSpaceOnly = false;     // else also at CR and LF
  bool contentStripsAllBlanks = false;   // else only leading TAB, CR, LF
  bool textDropsAllLineChars = false;   // TAB, CR, LF anywhere in a text piece
};

// The steps of the parser on a text after its declaration: appends
// the elements to parent (and the text between them to parent.text). True
// when it met the element named stop_name (empty: read everything).
bool ParseXmlElements(std::string_view text, CNode& parent, const std::string& stop_name,
                      const XmlParseRules& rules = {});

// Replace the five predefined characters by entity references and back
// (other references, numeric ones included, are left as they are).
void EscapeXmlText(std::string& text);
void UnescapeXmlText(std::string& text);
// Converts text through UTF-16 (Windows code page numbers, 0 = ANSI, 65001 = UTF-8).
// False (out empty) when a code page is unknown.
bool ConvertCodePage(const std::string& text, unsigned source_code_page, unsigned target_code_page,
                     std::string& out);
// In place; the text stays unchanged when the conversion is impossible.
void AnsiToUtf8(std::string& text);
void Utf8ToAnsi(std::string& text);

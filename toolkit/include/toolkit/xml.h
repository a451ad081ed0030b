// The XML tree, its string-search parser and its writer.
//
// Texts are bytes in the ANSI code page. A node keeps its text escaped and its
// attributes as raw text; lookups by name are exact and case-sensitive, and an
// index counts only the children of that name. A failed lookup returns
// nullptr. Only LoadFile and SaveFile convert code pages, and only when the
// declaration names UTF-8.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CNode {
 public:
  CNode() = default;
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
  void SetChild(const std::string& name, const std::string& text, const std::string& attributes, int index = 0);
  void RemoveChild(const std::string& name, int index = 0);

  // Strict lookup of name="value" in the attribute text; the value unescaped.
  bool GetAttribute(const std::string& attribute, std::string& value) const;

  // Appends the node and its subtree to out (the root replaces out).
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

  // True when the text starts with a declaration; appends its elements to the root.
  bool Parse(const std::string& text);
  // Replaces the root's children by the file's elements, reading up to the end
  // of the first element named stop_name when it is not empty.
  bool LoadFile(const std::string& path, const std::string& stop_name = "");
  bool SaveFile(const std::string& path) const;
  // The whole document as text.
  void GetText(std::string& out) const;

  // Lenient lookup: the quoted string after the first occurrence of name
  // anywhere in attribute_text; value unchanged when not found.
  static void FindAttributeValue(const std::string& name, const std::string& attribute_text,
                                 std::string& value);
};

void EscapeXmlText(std::string& text);
void UnescapeXmlText(std::string& text);
// Converts text through UTF-16 (Windows code page numbers, 0 = ANSI, 65001 = UTF-8).
bool ConvertCodePage(const std::string& text, unsigned source_code_page, unsigned target_code_page,
                     std::string& out);
void AnsiToUtf8(std::string& text);
void Utf8ToAnsi(std::string& text);

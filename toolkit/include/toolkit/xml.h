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
//
// A parsed message has an element for every few bytes, so a node is kept
// small: four handles of 8 bytes or less (32 bytes). Names, texts and
// attribute texts are XmlString, which keeps up to seven bytes inline and
// longer texts in a heap block that copies share; the parser hands the
// elements of one name a single shared name. The children are a CNodeList
// rather than a std::vector<CNode> (24 bytes, plus the room it grows by):
// one pointer to a block that holds their count, and in a parsed tree room
// for exactly that many. The semantics stay those of a vector held by value:
// copying a node copies its subtree, and a reference to a child stays valid
// until a child is added to or removed from its parent.
#pragma once
#include <algorithm>
#include <atomic>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/text.h"  // CutEscapedText and the letter case steps, for every user of the tree

// An immutable byte string in 8 bytes: empty, up to kInlineCapacity bytes
// inline, or a pointer to a heap block that copies share (a changed field is
// assigned a new string). Reads as a std::string_view; converts to
// std::string where one is needed.
class XmlString {
 public:
  static constexpr std::size_t kInlineCapacity = 7;

  XmlString() noexcept = default;
  XmlString(std::string_view text);  // NOLINT: a field is assigned from any text
  XmlString(const std::string& text) : XmlString(std::string_view(text)) {}  // NOLINT
  XmlString(const char* text) : XmlString(std::string_view(text)) {}         // NOLINT
  XmlString(const XmlString& other) noexcept;
  XmlString(XmlString&& other) noexcept;
  XmlString& operator=(const XmlString& other) noexcept;
  XmlString& operator=(XmlString&& other) noexcept;
  ~XmlString() { Release(); }

  std::size_t size() const noexcept;
  bool empty() const noexcept { return IsNull(); }
  const char* data() const noexcept;
  std::string_view view() const noexcept { return std::string_view(data(), size()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  operator std::string() const { return std::string(view()); }   // NOLINT
  std::string str() const { return std::string(view()); }
  char front() const noexcept { return view().front(); }
  std::size_t find(std::string_view part, std::size_t from = 0) const noexcept {
    return view().find(part, from);
  }
  std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
  void clear() noexcept;

  friend bool operator==(const XmlString& a, const XmlString& b) noexcept {
    return a.view() == b.view();
  }
  template <class Text>
    requires std::convertible_to<const Text&, std::string_view>
  friend bool operator==(const XmlString& a, const Text& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::string operator+(std::string a, const XmlString& b) { return a.append(b.view()); }
  friend std::string operator+(const XmlString& a, std::string_view b) {
    return std::string(a.view()).append(b);
  }

 private:
  // A shared text: the heap block holds this header and then the bytes.
  struct Block {
    std::atomic<std::uint32_t> references;
    std::uint32_t size;
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  };
  static_assert(std::endian::native == std::endian::little,
                "the inline mark lies in the lowest byte of the block pointer");

  // bytes_[0] odd: inline, the size in its upper bits and the bytes after
  // it. Otherwise the address of a Block (its lowest bit is 0), null for
  // the empty string.
  bool IsInline() const noexcept { return (bytes_[0] & 1u) != 0; }
  bool IsNull() const noexcept { return block() == nullptr && !IsInline(); }
  Block* block() const noexcept;
  void SetBlock(Block* block) noexcept;
  void Release() noexcept;

  alignas(8) unsigned char bytes_[8] = {};
};

class CNode;

// The children of a node: a vector-like array of CNode in one heap block
// (null when there are none) that starts with their count and room.
// Growing keeps room for more; ShrinkToFit (the parser calls it when a
// level is read) gives the room back. A CNode holds only handles that own
// through pointers, so moving its bytes moves it: the block grows and
// shrinks with realloc, which can remap a large block in place instead of
// holding the old and the new one at once.
class CNodeList {
 public:
  using iterator = CNode*;
  using const_iterator = const CNode*;

  CNodeList() noexcept = default;
  CNodeList(const CNodeList& other);
  CNodeList(CNodeList&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CNodeList& operator=(const CNodeList& other);
  CNodeList& operator=(CNodeList&& other) noexcept;
  ~CNodeList() { clear(); }

  std::size_t size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
  bool empty() const noexcept { return size() == 0; }
  std::size_t capacity() const noexcept { return block_ == nullptr ? 0 : block_->capacity; }
  CNode* data() noexcept;
  const CNode* data() const noexcept;
  CNode* begin() noexcept { return data(); }
  CNode* end() noexcept;
  const CNode* begin() const noexcept { return data(); }
  const CNode* end() const noexcept;
  CNode& operator[](std::size_t index) noexcept;
  const CNode& operator[](std::size_t index) const noexcept;
  CNode& at(std::size_t index);  // throws std::out_of_range past the end
  const CNode& at(std::size_t index) const;
  CNode& front() noexcept { return *data(); }
  CNode& back() noexcept;
  const CNode& front() const noexcept { return *data(); }
  const CNode& back() const noexcept;

  // The node is made before the room grows, so arguments may refer to
  // nodes of this list.
  template <class... Args>
  CNode& emplace_back(Args&&... args);
  void push_back(const CNode& node);
  void push_back(CNode&& node);
  CNode* erase(const CNode* position);
  CNode* erase(const CNode* first, const CNode* last);
  void clear() noexcept;
  void reserve(std::size_t count);
  void ShrinkToFit();

 private:
  struct Header {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  void Reallocate(std::size_t capacity);
  void GrowForOneMore();

  Header* block_ = nullptr;
};

class CNode {
 public:
  CNode() noexcept = default;
  CNode(XmlString name, XmlString text, XmlString attributes) noexcept
      : name(std::move(name)), text(std::move(text)), attributes(std::move(attributes)) {}

  XmlString name;        // "?xml" for the root; contains "!" for a declaration node
  XmlString text;        // escaped character content
  XmlString attributes;  // raw attribute text
  CNodeList children;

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

template <class... Args>
CNode& CNodeList::emplace_back(Args&&... args) {
  CNode node(std::forward<Args>(args)...);
  if (size() == capacity()) GrowForOneMore();
  CNode* place = new (data() + block_->size) CNode(std::move(node));
  ++block_->size;
  return *place;
}

inline CNode* CNodeList::data() noexcept {
  return block_ == nullptr ? nullptr : reinterpret_cast<CNode*>(block_ + 1);
}
inline const CNode* CNodeList::data() const noexcept {
  return block_ == nullptr ? nullptr : reinterpret_cast<const CNode*>(block_ + 1);
}
// Removes the children for which remove says true, as std::erase_if does for
// a vector; the number removed.
template <class Predicate>
std::size_t erase_if(CNodeList& children, Predicate remove) {
  CNode* const kept_end = std::remove_if(children.begin(), children.end(), remove);
  const std::size_t removed = static_cast<std::size_t>(children.end() - kept_end);
  children.erase(kept_end, children.end());
  return removed;
}

inline CNode* CNodeList::end() noexcept { return data() + size(); }
inline const CNode* CNodeList::end() const noexcept { return data() + size(); }
inline CNode& CNodeList::operator[](std::size_t index) noexcept { return data()[index]; }
inline const CNode& CNodeList::operator[](std::size_t index) const noexcept {
  return data()[index];
}
inline CNode& CNodeList::back() noexcept { return data()[size() - 1]; }
inline const CNode& CNodeList::back() const noexcept { return data()[size() - 1]; }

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
  // file cannot be opened or read to its end, or has no declaration; the
  // root then has no children.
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

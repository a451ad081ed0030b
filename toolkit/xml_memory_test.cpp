// What a parsed tree costs per element. A message can hold an element for
// every 4 bytes ("<a/>" repeated), so a node must stay a few handles and its
// children array exactly as large as needed. This test binary replaces the
// global operator new to see what the parser allocates on the way; the
// children arrays (allocated with realloc) are counted by walking the tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "toolkit/xml.h"

namespace {

// Live and peak bytes handed out by operator new, the size kept in front.
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
constexpr std::size_t kFront = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  void* block = std::malloc(size + kFront);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  live_bytes += size;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  return static_cast<char*>(block) + kFront;
}

void Free(void* memory) noexcept {
  if (memory == nullptr) return;
  void* block = static_cast<char*>(memory) - kFront;
  live_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { Free(memory); }
void operator delete[](void* memory) noexcept { Free(memory); }
void operator delete(void* memory, std::size_t) noexcept { Free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Free(memory); }

namespace {

// The bytes of the children arrays and of the texts kept outside the nodes,
// a text shared by several nodes once.
struct Footprint {
  std::size_t arrays = 0;
  std::size_t texts = 0;
  std::set<const char*> seen;

  void Add(const CNode& node) {
    for (const XmlString* text : {&node.name, &node.text, &node.attributes}) {
      if (text->size() > XmlString::kInlineCapacity && seen.insert(text->data()).second) {
        texts += 8 + text->size();  // the block's count of users and size
      }
    }
    if (node.children.capacity() > 0) arrays += 8 + node.children.capacity() * sizeof(CNode);
    for (const CNode& child : node.children) Add(child);
  }
};

// What parsing the body adds to the heap at its peak, the tree's arrays
// included, without the document's copy of the body (its source).
std::size_t ParseCost(const std::string& body, OwnCZuvaXml& xml) {
  const std::size_t before = live_bytes;
  peak_bytes = live_bytes;
  EXPECT_TRUE(xml.Parse(body));
  Footprint footprint;
  footprint.Add(xml.root);
  return peak_bytes - before - xml.source.capacity() + footprint.arrays;
}

TEST(XmlMemory, NodeIsFourHandles) {
  EXPECT_EQ(sizeof(XmlString), 8u);
  EXPECT_LE(sizeof(CNode), 32u);
}

TEST(XmlMemory, TinyElementsCostAboutANodeEach) {
  constexpr std::size_t kElements = 100000;
  std::string body = "<?xml version=\"1.0\"?><MESSAGE>";
  for (std::size_t i = 0; i < kElements; ++i) body += "<a/>";
  body += "</MESSAGE>";
  OwnCZuvaXml xml;
  const std::size_t cost = ParseCost(body, xml);
  ASSERT_EQ(xml.root.children.size(), 1u);
  EXPECT_EQ(xml.root.children[0].children.size(), kElements);
  EXPECT_EQ(xml.root.children[0].children.capacity(), kElements);
  // 32 bytes per node and a little for the parser's own state.
  EXPECT_LE(cost, kElements * (sizeof(CNode) + 2)) << cost / kElements << " bytes per element";
}

TEST(XmlMemory, OrderListCostsAboutTwiceItsSize) {
  constexpr int kOrders = 2000;
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MESSAGE><RESULT><RESPONSE NAME=\"ListOrder\">"
                     "\n\t\t\t\t<DATA>";
  for (int n = 100000; n < 100000 + kOrders; ++n) {
    const std::string number = std::to_string(n);
    body += "\n\t\t\t\t\t<ORDER><ORDER_NO>A" + number + "</ORDER_NO><ORDER_TYPE>WS</ORDER_TYPE>"
            "<DATE>2024-01-02</DATE><CUSTOMER_REF>K" + number + "</CUSTOMER_REF><VEHICLE_REF>WVW" +
            number + "</VEHICLE_REF></ORDER>";
  }
  body += "\n\t\t\t\t</DATA></RESPONSE></RESULT></MESSAGE>";
  OwnCZuvaXml xml;
  const std::size_t cost = ParseCost(body, xml);
  Footprint footprint;
  footprint.Add(xml.root);
  // The element names are shared: a few blocks for the whole list.
  EXPECT_LT(footprint.texts, 64u * kOrders) << "texts";
  EXPECT_LE(cost, 2 * body.size()) << cost * 100 / body.size() << "% of the body";
}

TEST(XmlMemory, CopiesShareLongTexts) {
  CNode node("LONG_ELEMENT_NAME", "a text longer than seven bytes", "");
  const CNode copy = node;
  EXPECT_EQ(copy.name.data(), node.name.data());
  EXPECT_EQ(copy.text.data(), node.text.data());
  node.text = "changed";
  EXPECT_EQ(copy.text, "a text longer than seven bytes");
  EXPECT_EQ(node.text, "changed");
}

}  // namespace

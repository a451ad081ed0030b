// Peak resident memory of parsing one body, against the body's size, with
// the toolkit and with pugixml on the same bytes: a body of "<a/>" repeated
// (the worst case, an element for every 4 bytes) and an order list answer as
// the order service sends it. Each measurement runs in a process of its own,
// since the peak of a process never goes down:
//   toolkit_xml_memory_bench                         every case, one line each
//   toolkit_xml_memory_bench KIND SIZE PARSER        one case (KIND tiny: SIZE in MB;
//                                                    KIND orders: SIZE orders)
// "bytes per body byte" is the growth of the peak during the parse divided by
// the body's size: the tree and whatever the parser keeps beside it (the
// toolkit keeps a copy of the text after the declaration as the document's
// source; pugixml parses a copy of the buffer in place).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "toolkit/xml.h"

namespace {

std::size_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // Linux counts in KiB
}

// The body is built at its final size, so that building it leaves no peak
// above what it holds.
std::string TinyElements(std::size_t megabytes) {
  const std::string declaration = "<?xml version=\"1.0\"?>";
  const std::size_t count = megabytes * 1000 * 1000 / 4;
  std::string body;
  body.reserve(declaration.size() + 4 * count);
  body += declaration;
  for (std::size_t i = 0; i < count; ++i) body += "<a/>";
  return body;
}

// The answer to ListOrder of the order service, in the shape of the order
// list tests' answers.
std::string OrderListAnswer(std::size_t orders) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"><RESULT>"
      "<RESPONSE NAME=\"ListOrder\" DTD=\"WorkshopOrder\" VERSION=\"1.0\" ID=\"L\">\n\t\t\t\t<DATA>";
  const std::string tail = "\n\t\t\t\t</DATA></RESPONSE></RESULT></MESSAGE>";
  const auto order = [](std::size_t n) {
    const std::string number = std::to_string(100000 + n);
    return "\n\t\t\t\t\t<ORDER><ORDER_NO>A" + number + "</ORDER_NO><ORDER_TYPE>WS</ORDER_TYPE>"
           "<DATE>2024-01-02</DATE><CUSTOMER_REF>K" + number + "</CUSTOMER_REF><VEHICLE_REF>WVW" +
           number + "</VEHICLE_REF></ORDER>";
  };
  std::string body;
  body.reserve(head.size() + tail.size() + orders * order(0).size());
  body += head;
  for (std::size_t n = 0; n < orders; ++n) body += order(n);
  body += tail;
  return body;
}

std::size_t CountElements(const CNode& node) {
  std::size_t count = node.children.size();
  for (const CNode& child : node.children) count += CountElements(child);
  return count;
}

std::size_t CountElements(const pugi::xml_node& node) {
  std::size_t count = 0;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_element) count += 1 + CountElements(child);
  }
  return count;
}

// Parses the body, keeps the tree while the peak is read; the element count.
std::size_t Parse(const std::string& parser, const std::string& body, std::size_t& peak) {
  if (parser == "toolkit") {
    OwnCZuvaXml xml;
    if (!xml.Parse(body)) return 0;
    peak = PeakResidentBytes();
    return CountElements(xml.root);
  }
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return 0;
  }
  peak = PeakResidentBytes();
  return CountElements(document);
}

int MeasureOne(const std::string& kind, std::size_t size, const std::string& parser) {
  const std::string body = kind == "tiny" ? TinyElements(size) : OrderListAnswer(size);
  const std::string label = kind == "tiny" ? "<a/> x " + std::to_string(size) + " MB"
                                           : "order list, " + std::to_string(size) + " orders";
  const std::size_t before = PeakResidentBytes();
  std::size_t after = before;
  const auto start = std::chrono::steady_clock::now();
  const std::size_t elements = Parse(parser, body, after);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (elements == 0) {
    std::fprintf(stderr, "%s: %s read nothing\n", label.c_str(), parser.c_str());
    return 1;
  }
  const double grown = static_cast<double>(after - before);
  std::printf("%-26s %-8s body %10zu B  elements %8zu  peak +%7.1f MB  %5.2f B per body byte  "
              "%5.1f B per element  %.2f s\n",
              label.c_str(), parser.c_str(), body.size(), elements, grown / 1e6,
              grown / static_cast<double>(body.size()), grown / static_cast<double>(elements),
              took.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return MeasureOne(argv[1], std::strtoul(argv[2], nullptr, 10), argv[3]);
  const char* const cases[] = {"tiny 5", "tiny 30", "orders 10000", "orders 100000"};
  int failures = 0;
  for (const char* one : cases) {
    for (const char* parser : {"toolkit", "pugixml"}) {
      const std::string command = std::string(argv[0]) + " " + one + " " + parser;
      std::fflush(stdout);
      if (std::system(command.c_str()) != 0) ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

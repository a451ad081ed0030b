// Parsing and writing XMLMSG messages of 1 MB and 10 MB, with the toolkit and,
// for comparison on the same bytes, libxml2 (DOM) and pugixml. Bytes per
// second should stay the same for both sizes: the cost grows linearly. After
// the runs a table gives MB/s (10^6 bytes per second of CPU time, which a
// shared machine disturbs less than the wall clock) and the toolkit's ratios.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "toolkit/xml.h"

namespace {

// ---------------------------------------------------------------- messages

// Orders are appended until the text holds at least this many bytes.
std::size_t TargetBytes(int megabytes) { return static_cast<std::size_t>(megabytes) * 1000 * 1000; }

// A request with PARAM elements and many ORDER elements with basket lines,
// written by the toolkit's writer (TAB indentation, LF, few entities).
std::string WrittenMessage(int megabytes) {
  OwnCZuvaXml xml;
  CNode& message = xml.root.AddChild("MESSAGE", "", " DTD=\"XMLMSG\" VERSION=\"1.0\"");
  CNode& request = message.AddChild("REQUEST", "", "NAME=\"UpdateOrder\" ID=\"4711\"");
  for (const char* name : {"COUNTRY_CODE", "REGION", "DEALER", "ORDER_NO", "CUSTOMER_REF"}) {
    request.AddChild("PARAM", "", std::string("NAME=\"") + name + "\" VALUE=\"0815\"");
  }
  CNode& data = request.AddChild("DATA", "", "");
  std::size_t written = 0;
  for (int order_no = 0; written < TargetBytes(megabytes); ++order_no) {
    CNode& order = data.AddChild("ORDER", "", "ORDER_NO=\"" + std::to_string(order_no) +
                                                  "\" BRAND=\"V\" TYPE=\"Spare &amp; Part\"");
    order.AddChild("PARAM", "Customer <" + std::to_string(order_no) + ">",
                   "NAME=\"CUSTOMER\" VALUE=\"M\xC3\xBCller\"");
    for (int line = 0; line < 8; ++line) {
      CNode& basket = order.AddChild("BASKET_LINE", "", "LINE=\"" + std::to_string(line) + "\"");
      basket.AddChild("SPAREPART_NO", "1K0 615 301 " + std::to_string(line), "");
      basket.AddChild("QUANTITY", std::to_string(line + 1), "UNIT=\"PCS\"");
      basket.AddChild("TEXT", "Brake disc, front axle 'ventilated'", "");
    }
    std::string order_text;
    order.Write(order_text, 3);
    written += order_text.size();
  }
  std::string text;
  xml.GetText(text);
  return text;
}

// An UpdateOrder as the dealer's system sends it, with as many basket lines
// as the size asks for: TAB indentation, several attributes per element,
// entity references in texts and attribute values, short empty elements.
void AppendBasketLine(int line, std::string& text) {
  const std::string n = std::to_string(line);
  text += "\t\t\t\t<BASKET_LINE ID=\"" + n + "\" DISPATCH_TYPE=\"Post &amp; Pick-up\" PRIORITY=\"" +
          std::to_string(line % 3) + "\">\n"
          "\t\t\t\t\t<VEHICLE_REF>V</VEHICLE_REF>\n"
          "\t\t\t\t\t<SPAREPART_NO>1K0 615 301 " + n + "</SPAREPART_NO>\n"
          "\t\t\t\t\t<QUANTITY UNIT=\"PCS\">" + std::to_string(line % 9 + 1) + "</QUANTITY>\n"
          "\t\t\t\t\t<PRICE CURRENCY=\"EUR\" NET=\"89.90\" TAX=\"19\"/>\n"
          "\t\t\t\t\t<NOTE>Brake disc &quot;ventilated&quot; &amp; pads &lt;front&gt;, "
          "customer&apos;s car</NOTE>\n"
          "\t\t\t\t</BASKET_LINE>\n";
}

std::string UpdateOrderMessage(int megabytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\">\n"
      "\t<COMMAND>\n"
      "\t\t<REQUEST NAME=\"UpdateOrder\" DTD=\"OrderServiceParts\" VERSION=\"1.4.0.0\" ID=\"3001\">\n"
      "\t\t\t<PARAM NAME=\"COUNTRY_CODE\" VALUE=\"DEU\"/>\n"
      "\t\t\t<PARAM NAME=\"REGION\" VALUE=\"01\"/>\n"
      "\t\t\t<PARAM NAME=\"DEALER\" VALUE=\"12345\"/>\n"
      "\t\t\t<PARAM NAME=\"ORDER_NO\" VALUE=\"MS-5001\"/>\n"
      "\t\t\t<PARAM NAME=\"CUSTOMER_REF\" VALUE=\"10001\"/>\n"
      "\t\t\t<DATA>\n"
      "\t\t\t\t<BUSINESS_PARTNER>\n"
      "\t\t\t\t\t<NAME>Autohaus M\xC3\xBCller &amp; S\xC3\xB6hne</NAME>\n"
      "\t\t\t\t\t<ACCOUNT_NO>100200</ACCOUNT_NO>\n"
      "\t\t\t\t</BUSINESS_PARTNER>\n"
      "\t\t\t\t<CONTACT_PERSON>\n"
      "\t\t\t\t\t<NAME>Hans Berger</NAME>\n"
      "\t\t\t\t</CONTACT_PERSON>\n";
  const std::string tail = "\t\t\t</DATA>\n\t\t</REQUEST>\n\t</COMMAND>\n</MESSAGE>\n";
  for (int line = 1; text.size() + tail.size() < TargetBytes(megabytes); ++line) {
    AppendBasketLine(line, text);
  }
  return text + tail;
}

struct MessageKind {
  const char* name;
  std::string (*make)(int megabytes);
};
const MessageKind kMessages[] = {{"UpdateOrder", UpdateOrderMessage}, {"Written", WrittenMessage}};
const int kSizes[] = {1, 10};

const std::string& Message(const MessageKind& kind, int megabytes) {
  static std::map<std::pair<std::string, int>, std::string> cache;
  std::string& text = cache[{kind.name, megabytes}];
  if (text.empty()) text = kind.make(megabytes);
  return text;
}

// ---------------------------------------------------------------- parsers
// Each parses the whole text into its own tree; releasing the tree frees it.
// An empty tree means the text was rejected. The element counts let the
// three be checked to agree before anything is timed.

using Tree = std::shared_ptr<void>;

std::size_t CountElements(const CNode& node) {
  std::size_t count = node.children.size();
  for (const CNode& child : node.children) count += CountElements(child);
  return count;
}

Tree ParseWithToolkit(const std::string& text) {
  auto xml = std::make_shared<OwnCZuvaXml>();
  if (!xml->Parse(text)) return nullptr;
  return xml;
}

std::size_t CountToolkitElements(const void* tree) {
  return CountElements(static_cast<const OwnCZuvaXml*>(tree)->root);
}

std::size_t CountElements(xmlNodePtr node) {
  std::size_t count = 0;
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) count += 1 + CountElements(child);
  }
  return count;
}

Tree ParseWithLibxml2(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE);
  if (doc == nullptr) return nullptr;
  return Tree(doc, [](void* tree) { xmlFreeDoc(static_cast<xmlDocPtr>(tree)); });
}

std::size_t CountLibxml2Elements(const void* tree) {
  return CountElements(reinterpret_cast<xmlNodePtr>(const_cast<void*>(tree)));
}

std::size_t CountElements(const pugi::xml_node& node) {
  std::size_t count = 0;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_element) count += 1 + CountElements(child);
  }
  return count;
}

Tree ParseWithPugixml(const std::string& text) {
  auto doc = std::make_shared<pugi::xml_document>();
  if (!doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return nullptr;
  }
  return doc;
}

std::size_t CountPugixmlElements(const void* tree) {
  return CountElements(*static_cast<const pugi::xml_document*>(tree));
}

struct Parser {
  const char* name;
  Tree (*parse)(const std::string& text);
  std::size_t (*count)(const void* tree);
};
const Parser kParsers[] = {{"toolkit", ParseWithToolkit, CountToolkitElements},
                           {"libxml2", ParseWithLibxml2, CountLibxml2Elements},
                           {"pugixml", ParseWithPugixml, CountPugixmlElements}};

// A comparison only means something when every parser read the whole message.
void CheckParsersAgree(const std::string& label, const std::string& text) {
  const std::size_t expected = CountToolkitElements(ParseWithToolkit(text).get());
  for (const Parser& parser : kParsers) {
    const Tree tree = parser.parse(text);
    const std::size_t count = tree == nullptr ? 0 : parser.count(tree.get());
    if (count == 0 || count != expected) {
      std::fprintf(stderr, "%s: %s read %zu elements, the toolkit %zu\n", label.c_str(),
                   parser.name, count, expected);
      std::exit(1);
    }
  }
}

// ---------------------------------------------------------------- benchmarks

void CountMegabytes(benchmark::State& state, const std::string& text) {
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(text.size()) / 1e6,
      benchmark::Counter::kIsRate);
  state.counters["message_bytes"] = static_cast<double>(text.size());
}

// "Parse" times the parse alone: the tree is freed with the clock stopped.
// "ParseFree" times parsing and freeing, what a program pays for a message.
void RegisterParse(const MessageKind& kind, const Parser& parser, int megabytes) {
  const std::string suffix =
      std::string("/") + kind.name + "/" + parser.name + "/" + std::to_string(megabytes);
  benchmark::RegisterBenchmark(("Parse" + suffix).c_str(),
                               [&kind, &parser, megabytes](benchmark::State& state) {
    const std::string& text = Message(kind, megabytes);
    for (auto _ : state) {
      Tree tree = parser.parse(text);
      state.PauseTiming();
      tree.reset();
      state.ResumeTiming();
    }
    CountMegabytes(state, text);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("ParseFree" + suffix).c_str(),
                               [&kind, &parser, megabytes](benchmark::State& state) {
    const std::string& text = Message(kind, megabytes);
    for (auto _ : state) benchmark::DoNotOptimize(parser.parse(text).get());
    CountMegabytes(state, text);
  })->Unit(benchmark::kMillisecond);
}

void RegisterWrite(const MessageKind& kind, int megabytes) {
  const std::string name = std::string("Write/") + kind.name + "/toolkit/" + std::to_string(megabytes);
  benchmark::RegisterBenchmark(name.c_str(), [&kind, megabytes](benchmark::State& state) {
    const std::string& text = Message(kind, megabytes);
    OwnCZuvaXml xml;
    xml.Parse(text);
    std::string written;
    for (auto _ : state) {
      std::string out;
      xml.GetText(out);
      benchmark::DoNotOptimize(out.data());
      written.swap(out);
    }
    CountMegabytes(state, written);
  })->Unit(benchmark::kMillisecond);
}

// Prints the usual console report and keeps every run's MB/s for the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto rate = run.counters.find("MB/s");
      if (run.run_type == Run::RT_Iteration && rate != run.counters.end()) {
        megabytes_per_second_[run.benchmark_name()] = rate->second.value;
      }
    }
  }

  void PrintRatios() const {
    for (const char* family : {"Parse", "ParseFree"}) {
      std::printf("\n%-10s %-12s %4s %10s %10s %10s %16s %16s\n", family, "message", "MB",
                  "toolkit", "libxml2", "pugixml", "toolkit/pugixml", "toolkit/libxml2");
      for (const MessageKind& kind : kMessages) {
        for (int megabytes : kSizes) {
          const double toolkit = Rate(family, kind, "toolkit", megabytes);
          const double libxml2 = Rate(family, kind, "libxml2", megabytes);
          const double pugixml = Rate(family, kind, "pugixml", megabytes);
          if (toolkit == 0 || libxml2 == 0 || pugixml == 0) continue;  // filtered out
          std::printf("%-10s %-12s %4d %10.1f %10.1f %10.1f %16.2f %16.2f\n", "", kind.name,
                      megabytes, toolkit, libxml2, pugixml, toolkit / pugixml, toolkit / libxml2);
        }
      }
    }
  }

 private:
  double Rate(const char* family, const MessageKind& kind, const char* parser,
              int megabytes) const {
    const auto found = megabytes_per_second_.find(std::string(family) + "/" + kind.name + "/" +
                                                  parser + "/" + std::to_string(megabytes));
    return found == megabytes_per_second_.end() ? 0 : found->second;
  }

  std::map<std::string, double> megabytes_per_second_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const MessageKind& kind : kMessages) {
    for (int megabytes : kSizes) {
      CheckParsersAgree(std::string(kind.name) + "/" + std::to_string(megabytes),
                        Message(kind, megabytes));
      for (const Parser& parser : kParsers) RegisterParse(kind, parser, megabytes);
      RegisterWrite(kind, megabytes);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}

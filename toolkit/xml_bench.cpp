// Parsing and writing XMLMSG-like messages of 1 MB and 10 MB. Bytes per
// second should stay the same for both sizes: the cost grows linearly.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "toolkit/xml.h"

namespace {

// A request with PARAM elements and many ORDER elements with basket lines,
// written by the writer itself, of at least megabytes * 1,000,000 bytes.
const std::string& Message(int megabytes) {
  // Keeps one message per size for the whole process, so both benchmarks and every repetition at a
  // size share one build. A reference into a std::map stays valid when later sizes are inserted.
  static std::map<int, std::string> cache;
  // operator[] inserts an empty string on first use, and an empty entry means the message is not
  // built yet.
  std::string& text = cache[megabytes];
  if (!text.empty()) return text;

  // Example: 10 megabytes give a target of 10,000,000 bytes.
  const std::size_t target = static_cast<std::size_t>(megabytes) * 1000 * 1000;
  OwnCZuvaXml xml;
  CNode& message = xml.root.AddChild("MESSAGE", "", " DTD=\"XMLMSG\" VERSION=\"1.0\"");
  CNode& request = message.AddChild("REQUEST", "", "NAME=\"UpdateOrder\" ID=\"4711\"");
  for (const char* name : {"COUNTRY_CODE", "REGION", "DEALER", "ORDER_NO", "CUSTOMER_REF"}) {
    request.AddChild("PARAM", "", std::string("NAME=\"") + name + "\" VALUE=\"0815\"");
  }
  CNode& data = request.AddChild("DATA", "", "");
  std::size_t written = 0;
  // The loop ends after the first order that brings the count to the target or past it, so the
  // message overshoots by at most one order. The elements around the orders only add to the size.
  for (int order_no = 0; written < target; ++order_no) {
    CNode& order = data.AddChild("ORDER", "", "ORDER_NO=\"" + std::to_string(order_no) +
                                                  "\" BRAND=\"V\" TYPE=\"Spare & Part\"");
    order.AddChild("PARAM", "Customer <" + std::to_string(order_no) + ">",
                   "NAME=\"CUSTOMER\" VALUE=\"M\xFCller\"");
    for (int line = 0; line < 8; ++line) {
      CNode& basket = order.AddChild("BASKET_LINE", "", "LINE=\"" + std::to_string(line) + "\"");
      basket.AddChild("SPAREPART_NO", "1K0 615 301 " + std::to_string(line), "");
      basket.AddChild("QUANTITY", std::to_string(line + 1), "UNIT=\"PCS\"");
      basket.AddChild("TEXT", "Brake disc, front axle 'ventilated'", "");
    }
    std::string order_text;
    // Each order is written alone, at depth 3, only to measure its size. The string is then
    // dropped.
    order.Write(order_text, 3);
    written += order_text.size();
  }
  // Writing into the cached entry makes it non-empty, which is what later calls test.
  xml.GetText(text);
  return text;
}

void ReportSize(benchmark::State& state, const std::string& text) {
  // Both benchmarks report the message size per iteration, so parse and write rates compare
  // directly across the two sizes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["message_bytes"] = static_cast<double>(text.size());
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = Message(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A fresh document per iteration means every parse starts from an empty tree, and the tree's
    // destruction is timed as well.
    OwnCZuvaXml xml;
    benchmark::DoNotOptimize(xml.Parse(text));
    benchmark::DoNotOptimize(xml.root.children.data());
  }
  ReportSize(state, text);
}

void BM_Write(benchmark::State& state) {
  const std::string& text = Message(static_cast<int>(state.range(0)));
  OwnCZuvaXml xml;
  // Parsed once outside the loop, so only writing is timed. Each iteration writes into a new,
  // empty string.
  xml.Parse(text);
  for (auto _ : state) {
    std::string out;
    xml.GetText(out);
    benchmark::DoNotOptimize(out.data());
  }
  ReportSize(state, text);
}

}  // namespace

// Arguments are megabytes.
BENCHMARK(BM_Parse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

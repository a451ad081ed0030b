#include "toolkit/order_list_text.h"

namespace {

constexpr std::size_t kLineLimit = 300;
constexpr std::size_t kLineCut = 290;

}  // namespace

std::string OrderListSectionText(const std::string& text, const std::string& region, const std::string& dealer,
                                 const std::string& suffix) {
  const std::string header = "[INFO_" + region + dealer + suffix;
  const std::size_t start = text.find(header);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("[INFO", start + header.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string WithLineFeedEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::vector<std::string> OrderListLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    std::string line = text.substr(start, end + 1 - start);
    if (line.size() > kLineLimit) line = line.substr(0, kLineCut) + "\n";
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string CustomerOrderLines(const std::string& section, const std::string& customer) {
  const std::size_t header_end = section.find('\n');
  if (header_end == std::string::npos) return "";
  std::string matched;
  for (const std::string& line : OrderListLines(section.substr(header_end + 1))) {
    std::string reference;
    if (GetTabField(4, line, reference) && reference == customer) matched += line;
  }
  return matched.empty() ? "" : section.substr(0, header_end + 1) + matched;
}

bool GetTabField(std::size_t index, const std::string& line, std::string& field) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) return false;
    start = tab + 1;
  }
  const std::size_t end = line.find('\t', start);
  if (end == std::string::npos) return false;
  field = line.substr(start, end - start);
  return true;
}

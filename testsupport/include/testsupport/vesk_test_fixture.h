// The fixture of Vesk's program tests: build/bin/Vesk run as the web server
// runs it, in a sandbox with a catalogue installation, and the texts of its
// requests, replies and order files.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCgi;
using testsupport::RunResult;
using testsupport::Sandbox;

const std::string kHeader = "Content-type: text/xml\r\n\r\n";
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const std::string kMessageStart = "\n\t<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\">";
const std::string kMessageEnd = "\n\t</MESSAGE>";

// ----- XML as the service lays it out: one element per line, TAB indentation.

inline std::string Indent(int depth) { return "\n" + std::string(depth, '\t'); }
inline std::string Leaf(int depth, const std::string& name, const std::string& text,
                        const std::string& attributes = "") {
  return Indent(depth) + "<" + name + attributes + ">" + text + "</" + name + ">";
}
// An element ends on a line of its own only when it has children.
inline std::string Element(int depth, const std::string& name, const std::string& inner,
                           const std::string& attributes = "") {
  if (inner.empty()) return Leaf(depth, name, "", attributes);
  return Indent(depth) + "<" + name + attributes + ">" + inner + Indent(depth) + "</" + name + ">";
}

inline std::string ResponseAttributes(const std::string& command, const std::string& id) {
  return "  NAME=\"" + command + "\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"" + id + "\"";
}

inline std::string ExceptionElement(const std::string& id, const std::string& code, const std::string& text) {
  return Element(2, "EXCEPTION",
                 Element(3, "ERROR", Leaf(4, "CODE", code) + Leaf(4, "TEXT", text),
                         " IDREFS=\"" + id + "\" LEVEL=\"ERROR\""));
}

inline std::string ExceptionReply(const std::string& id, const std::string& code, const std::string& text) {
  return kHeader + kDeclaration + kMessageStart + ExceptionElement(id, code, text) + kMessageEnd;
}

inline std::string ResultReply(const std::string& response_attributes, const std::string& data_inner) {
  return kHeader + kDeclaration + kMessageStart +
         Element(2, "RESULT", Element(3, "RESPONSE", Element(4, "DATA", data_inner), response_attributes)) +
         kMessageEnd;
}

inline std::string OrderRefReply(const std::string& order_ref) {
  return ResultReply(ResponseAttributes("NewOrder", "42"), Leaf(5, "ORDER_REF", order_ref));
}

inline std::string StatusReply(const std::string& command, const std::string& id, const std::string& status) {
  return ResultReply(ResponseAttributes(command, id), Leaf(5, "ORDER_STATUS", status));
}

// ----- requests

inline std::string Param(const std::string& name, const std::string& value) {
  return "<PARAM NAME=\"" + name + "\" VALUE=\"" + value + "\"/>";
}

inline std::string Request(const std::string& command, const std::string& id, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<MESSAGE DTD=\"XMLMSG\" VERSION=\"1.4.0.0\"><COMMAND>"
         "<REQUEST NAME=\"" + command + "\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"" + id + "\">" + inner +
         "</REQUEST></COMMAND></MESSAGE>";
}

inline std::string OrderRequest(const std::string& command, const std::string& order_ref,
                                const std::string& brand = "V") {
  return Request(command, "7", Param("BRAND_ID", brand) + Param("ORDER_REF", order_ref));
}

// A NewOrder request laid out as the service writes XML, so that the echo of
// an exception reply can be spelt from the same pieces.
const std::string kNewOrderDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
const std::string kNewOrderAttributes = " NAME=\"NewOrder\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"42\"";

inline std::string SparePart(const std::string& number, const std::string& text, const std::string& stocks,
                             const std::string& more = "") {
  return Element(5, "SPAREPART",
                 Leaf(6, "SPAREPART_NO", number) + Leaf(6, "INVOICE_TEXT", text) + Leaf(6, "STOCKS", stocks) + more);
}

inline std::string OrderData(const std::string& order_no, const std::string& parts) {
  return Element(4, "DATA", Leaf(5, "ORDER_REF", order_no) + parts);
}

inline std::string NewOrderRequest(const std::string& data, const std::string& params = Param("BRAND_ID", "V")) {
  return kNewOrderDeclaration +
         Element(1, "MESSAGE", Element(2, "COMMAND", Element(3, "REQUEST", params + data, kNewOrderAttributes)),
                 " DTD=\"XMLMSG\" VERSION=\"1.4.0.0\"");
}

// The request handed back: COMMAND is RESULT, REQUEST is RESPONSE without its
// PARAMs, EXCEPTION comes last in MESSAGE.
inline std::string EchoReply(const std::string& data, const std::string& code, const std::string& text) {
  return kHeader + kNewOrderDeclaration + kMessageStart +
         Element(2, "RESULT", Element(3, "RESPONSE", data, kNewOrderAttributes)) +
         ExceptionElement("42", code, text) + kMessageEnd;
}

// ----- order files

inline std::string OrderHeader(const std::string& order_ref) {
  std::string header = order_ref;
  header.resize(22, ' ');
  return header + "DMS" + std::string(75, ' ') + "\r\n";
}

inline std::string OrderLine(const std::string& number, const std::string& text, const std::string& quantity,
                             const std::string& amount, const std::string& group, const std::string& order_no) {
  return "e\tV\t \t" + number + "\t" + text + "\t\t\t" + quantity + "\t \t" + amount + "\t" + group + "\t\t\t" +
         order_no + "\t \t \t \t  \t\r\n";
}

// A sandbox with a catalogue installation whose VW brand INI names the order
// folder orders/VW/.
class VeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallCatalogue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\ZUVA", "catalogue", {"VW", "AU", "SE", "SK"});
    InstallCatalogue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\OLMA", "olma", {"PO"});
  }

  // Two releases; the newer one has two program folders of which PROG2 is newer.
  void InstallCatalogue(const std::string& key, const std::string& folder, const std::vector<std::string>& brands) {
    sandbox_.SetRegistryValue(key, "InstallationPath", sandbox_.Path(folder));
    sandbox_.WriteFile(folder + "/PROGRAM/Program.ini",
                       "[RELEASE1]\r\nversion=OLD\r\nrevisionMainNr=1\r\nrevisionNr=5\r\n"
                       "[RELEASE2]\r\nversion=NEW\r\nrevisionMainNr=2\r\nrevisionNr=0\r\n");
    sandbox_.WriteFile(folder + "/PROGRAM/NEW/PROG1/Revision.ini", "[Revision]\r\nrevisionNr=3\r\n");
    sandbox_.WriteFile(folder + "/PROGRAM/NEW/PROG2/Revision.ini", "[Revision]\r\nrevisionNr=4\r\n");
    for (const std::string& brand : brands) {
      sandbox_.WriteFile(folder + "/PROGRAM/NEW/PROG2/zuva_" + brand + ".ini",
                         "[VARIABLE]\r\nVZ_PATH=" + sandbox_.Path("orders/" + brand) + "/\r\n");
      fs::create_directories(sandbox_.Path("orders/" + brand));
    }
  }

  RunResult Run(const std::string& body, const testsupport::EnvMap& extra = {}) {
    return RunCgi(sandbox_, "Vesk", body, extra);
  }

  // Runs Vesk as a CGI program under a starter such as setpriv or prlimit:
  // wrapper[0] is the starter, the rest its options before Vesk's path.
  RunResult RunUnder(const std::vector<std::string>& wrapper, const std::string& body, int timeout_seconds = 60) {
    testsupport::EnvMap env = sandbox_.Environment();
    env["REQUEST_METHOD"] = "POST";
    env["CONTENT_TYPE"] = "text/xml";
    env["CONTENT_LENGTH"] = std::to_string(body.size());
    testsupport::RunOptions options;
    options.args.assign(wrapper.begin() + 1, wrapper.end());
    options.args.push_back(testsupport::ProgramPath("Vesk"));
    options.timeoutSeconds = timeout_seconds;
    return testsupport::RunProgram(wrapper[0], env, body, options);
  }

  std::string OrderFile(const std::string& name, const std::string& brand = "VW") const {
    return "orders/" + brand + "/" + name;
  }
  void WriteOrder(const std::string& name, const std::string& bytes) { sandbox_.WriteFile(OrderFile(name), bytes); }
  std::string ReadOrder(const std::string& name) const { return sandbox_.ReadFile(OrderFile(name)); }
  bool OrderExists(const std::string& name) const { return sandbox_.Exists(OrderFile(name)); }
  std::vector<std::string> OrderFiles(const std::string& brand = "VW") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sandbox_.Path("orders/" + brand))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Sandbox sandbox_;
};

}  // namespace

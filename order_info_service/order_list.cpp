// Brisko: the order list store (list lines, the list import, SubscriptionData's two steps).
#include "order_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "partner_lookup.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "toolkit/debug_log.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"
#include "toolkit/text.h"

namespace {

constexpr std::size_t kErrorTextCapacity = 255;
constexpr std::size_t kLastErrorCodeCapacity = 49;
constexpr const char* kNotReadable = "Message not readable";

std::string SettingsFile(const std::string& name) { return platform::JoinPath(CurrentSettings().folder, name); }

std::string RandomSuffix() {
  // Straight from the system's source: a request makes few names, and a
  // generator's 2.5 KB of state made the program's writable data a page
  // longer (one more page fault at every start).
  std::random_device source;
  const std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The text of the first child of that name, with the node; nullptr when missing.
CNode* Child(CNode* parent, const std::string& name, std::string& text) {
  return parent != nullptr ? parent->GetChild(name, text) : nullptr;
}
CNode* Child(CNode* parent, const std::string& name) {
  std::string text;
  return Child(parent, name, text);
}

// An order number that an INI file keeps as a key and gives back unchanged.
bool IsUsableListKey(const std::string& key) {
  if (key.empty() || key.size() > kListKeyCapacity) return false;
  if (key.front() == '[' || key.front() == ';' || key.front() == ' ' || key.back() == ' ') return false;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '=') return false;
  }
  return true;
}

bool OrderKey(CNode& order, std::string& key) {
  key.clear();
  return order.GetChild("ORDER_NO", key) != nullptr && IsUsableListKey(key);
}

// The text of the order's child (if any) and a tab.
std::string OrderField(CNode& order, const std::string& name) {
  std::string text;
  order.GetChild(name, text);
  return ListFieldText(text) + "\t";
}

// A reference field and its looked-up columns; empty_columns when the lookup fails.
std::string ReferenceFields(CNode& order, const std::string& name, LookupKind kind, const std::string& empty_columns,
                            const std::string& backbone_url, const std::string& region, const std::string& dealer,
                            const std::string& lookup_answer_file) {
  std::string reference;
  if (order.GetChild(name, reference) == nullptr) return "\t" + empty_columns;
  std::string fields = ListFieldText(reference) + "\t";
  if (!LookupCustomerData(lookup_answer_file, backbone_url, fields, region, dealer, reference, kind)) {
    fields += empty_columns;
  }
  return fields;
}

ImportOutcome Failed(int result, const std::string& text) {
  ImportOutcome outcome;
  outcome.result = result;
  outcome.errorText = text.substr(0, kErrorTextCapacity);
  return outcome;
}

// The message is an EXCEPTION: its TEXT (and "Code") tell the requester why.
ImportOutcome ExceptionOutcome(CNode& message) {
  CNode* error = Child(Child(&message, "EXCEPTION"), "ERROR");
  if (error == nullptr) return Failed(4, kNotReadable);
  std::string text;
  if (error->GetChild("TEXT", text) == nullptr) return Failed(5, kNotReadable);
  ImportOutcome outcome = Failed(6, text);
  std::string code;
  if (error->GetChild("Code", code) != nullptr) outcome.lastErrorCode = code.substr(0, kLastErrorCodeCapacity);
  return outcome;
}

// ORDER of DATA of a request; nullptr when a step is missing, with
// missing_step its place (0: MESSAGE, 1: COMMAND, 2: REQUEST, 3: DATA, 4: ORDER).
CNode* RequestOrder(CNode& root, int& missing_step) {
  const RequestPath path = FindRequestPath(root);
  CNode* data = Child(path.request, "DATA");
  CNode* const steps[] = {path.message, path.command, path.request, data, Child(data, "ORDER")};
  for (missing_step = 0; missing_step < 5; ++missing_step) {
    if (steps[missing_step] == nullptr) return nullptr;
  }
  return steps[4];
}

bool HasException(CNode& message) { return Child(&message, "EXCEPTION") != nullptr; }

// The element that holds DATA: REQUEST of a request, RESPONSE "listorder" of
// an answer, below message, the document's MESSAGE. nullptr with `failure` set
// when the message has none.
CNode* FindOrderContainer(CNode& root, CNode& message, ListMessageForm form, ImportOutcome& failure) {
  if (form == ListMessageForm::Request) {
    const RequestPath path = FindRequestPath(root);
    if (path.command == nullptr) {
      failure = Failed(8, kNotReadable);
      return nullptr;
    }
    if (path.request == nullptr) failure = Failed(9, kNotReadable);
    return path.request;
  }
  const ResultPath path = FindResultPath(root);
  CNode* result = path.result;
  if (result == nullptr) {
    failure = HasException(message) ? ExceptionOutcome(message) : Failed(3, kNotReadable);
    return nullptr;
  }
  CNode* response = path.response;
  if (response == nullptr) {
    failure = HasException(message) ? ExceptionOutcome(message) : Failed(7, kNotReadable);
    return nullptr;
  }
  std::string name;
  response->GetAttribute("NAME", name);
  if (AsciiLower(name) != "listorder") {
    failure = Failed(12, "wrong function header : " + name);
    return nullptr;
  }
  return response;
}

// DATA of the document's message; nullptr with `failure` set when it has none.
CNode* FindOrderData(CNode& root, CNode& message, ListMessageForm form, ImportOutcome& failure) {
  CNode* container = FindOrderContainer(root, message, form, failure);
  if (container == nullptr) return nullptr;
  CNode* data = Child(container, "DATA");
  if (data == nullptr) failure = HasException(message) ? ExceptionOutcome(message) : Failed(13, "wrong data header");
  return data;
}

using ListLines = std::vector<std::pair<std::string, std::string>>;

// One replacement of the list file: the section cleared (when asked and the
// file exists) and the lines written, all or nothing.
bool WriteListLines(const std::string& path, const std::string& section, bool clear_section,
                    const ListLines& lines) {
  platform::IniEdits edits;
  if (clear_section && platform::FileExists(path)) edits.DeleteSection(section);
  for (const auto& [key, line] : lines) edits.WriteString(section, key, line);
  return platform::ApplyProfileEdits(path, edits);
}

}  // namespace

RequestFile::RequestFile(std::string stem) : stem_(std::move(stem)) {}

RequestFile::~RequestFile() {
  if (!path_.empty()) platform::DeleteFileAt(path_);
}

// The name ends with the process's tag, so that the files of a killed
// request (of any stem: the next request may need another) go when a later
// request takes a name.
bool RequestFile::Write(const std::string& bytes) {
  if (!path_.empty() && platform::FileExists(path_)) return platform::ReplaceFileContent(path_, bytes);
  platform::RemoveLeftoversOfEndedProcesses(CurrentSettings().folder, "", ".xml");
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string path = SettingsFile(stem_ + "-" + RandomSuffix() + "-" + platform::ProcessTag() + ".xml");
    if (platform::CreateNewFile(path, bytes)) {
      path_ = path;
      return true;
    }
    if (!platform::FolderExists(CurrentSettings().folder)) break;
  }
  return false;
}

std::string OrderListPath(const std::string& region, const std::string& dealer) {
  if (!CurrentOrderInfoSettings().mandant) return SettingsFile("ZuvaOrderList.ini");
  if (!platform::IsPlainNamePart(region + dealer)) return "";
  return SettingsFile(region + dealer + "List.ini");
}

std::string OrderListSection(const std::string& region, const std::string& dealer, bool isSparePart) {
  return "INFO_" + region + dealer + (isSparePart ? "_SPO" : "_WSO");
}

bool BuildListLine(CNode& order, const std::string& backbone_url, const std::string& region,
                   const std::string& dealer, bool isSparePart, const std::string& lookup_answer_file,
                   bool with_brand, std::string& key, std::string& line) {
  if (!OrderKey(order, key)) return false;
  line = key + "\t";
  line += OrderField(order, "ORDER_TYPE");
  line += OrderField(order, "DATE");
  line += isSparePart ? "SPAREPARTORDER\t" : "WORKSHOPORDER\t";
  line += ReferenceFields(order, "CUSTOMER_REF", LookupKind::BusinessPartner, "\t", backbone_url, region, dealer,
                          lookup_answer_file);
  line += ReferenceFields(order, "VEHICLE_REF", LookupKind::Vehicle, std::string(11, '\t'), backbone_url, region,
                          dealer, lookup_answer_file);
  if (with_brand && !CurrentBrandLetter().empty()) line += ListFieldText(CurrentBrandLetter()) + "\t";
  return true;
}

ImportOutcome ImportOrderList(const std::string& message_file, const std::string& backbone_url,
                              const std::string& region, const std::string& dealer, ListMessageForm form,
                              bool isSparePart, bool clear_section) {
  OwnCZuvaXml document;
  CNode* message = document.LoadFile(message_file) ? Child(&document.root, "MESSAGE") : nullptr;
  if (message == nullptr) return Failed(2, "Service not available");
  ImportOutcome outcome;
  CNode* data = FindOrderData(document.root, *message, form, outcome);
  if (data == nullptr) return outcome;

  const std::string path = OrderListPath(region, dealer);
  if (path.empty()) return Failed(2, "Service not available");
  const std::string section = OrderListSection(region, dealer, isSparePart);
  // With NoFullReko, orders already listed keep their line and cost no
  // lookup; the list is read once for all of them.
  std::optional<platform::IniSnapshot> listed;
  if (CurrentOrderInfoSettings().noFullReko && !clear_section) listed.emplace(path);
  RequestFile lookup_answer("OrderTemp");
  lookup_answer.Write("");
  ListLines lines;
  std::set<std::string> built;
  // The orders in one walk over DATA's children: a lookup by index would
  // walk them again for every order.
  for (CNode& order : data->children) {
    if (order.name != "ORDER") continue;
    std::string key;
    if (!OrderKey(order, key)) continue;
    if (listed && (built.count(key) != 0 || !listed->ReadString(section, key).empty())) continue;
    std::string line;
    BuildListLine(order, backbone_url, region, dealer, isSparePart, lookup_answer.path(), true, key, line);
    line.resize(std::min(line.size(), kImportLineCapacity));
    DebugLogLine(key);
    DebugLogLine(line);
    built.insert(key);
    lines.emplace_back(key, line);
  }
  if (!WriteListLines(path, section, clear_section, lines)) return Failed(2, "Service not available");
  if (lines.empty()) return Failed(15, "No entries");
  return outcome;
}

int StoreSubscriptionOrder(OrderInfoRequest& request, const std::string& backbone_url, RequestFile& message_file) {
  OwnCZuvaXml document;
  if (!document.Parse(request.body)) return 3;
  int missing_step = 0;
  CNode* order = RequestOrder(document.root, missing_step);
  if (order == nullptr) return 4 + missing_step;
  if (!OrderKey(*order, request.orderNo)) return 9;
  if (request.listAction == ListAction::Remove) return 0;
  if (!message_file.Write(request.body)) return kSubscriptionNotStored;

  // A dealer without a list (or with an emptied one) gets every order of the
  // message, whatever other dealers' lists the file holds. The section is not
  // cleared: it was empty when looked at, so whatever stands in it now was
  // written by a request running beside this one.
  const std::string list = OrderListPath(request.region, request.dealer);
  if (list.empty()) return kSubscriptionNotStored;
  const std::string section = OrderListSection(request.region, request.dealer, request.isSparePart());
  if (!platform::ReadProfileKeys(section, list).empty()) return 0;
  const ImportOutcome imported = ImportOrderList(message_file.path(), backbone_url, request.region, request.dealer,
                                                 ListMessageForm::Request, request.isSparePart(), false);
  return imported.result == 0 ? 9999 : imported.result;
}

bool UpdateOrderListEntry(const std::string& message_file, const std::string& backbone_url,
                          const std::string& region, const std::string& dealer, const std::string& orderNo,
                          ListAction listAction, bool isSparePart) {
  const std::string path = OrderListPath(region, dealer);
  if (path.empty()) return true;
  const std::string section = OrderListSection(region, dealer, isSparePart);
  if (listAction == ListAction::Remove) return platform::DeleteProfileKey(section, orderNo, path);
  if (listAction != ListAction::Upsert) return true;
  OwnCZuvaXml document;
  if (!document.LoadFile(message_file)) return true;
  int missing_step = 0;
  CNode* order = RequestOrder(document.root, missing_step);
  if (order == nullptr) return true;
  std::string key;
  std::string line;
  if (!BuildListLine(*order, backbone_url, region, dealer, isSparePart, message_file, false, key, line)) return true;
  line.resize(std::min(line.size(), kUpdateLineCapacity));
  return platform::WriteProfileString(section, key, line, path);
}

bool DeleteListFileIfEmpty(const std::string& path) {
  if (path.empty() || !platform::FileExists(path)) return false;
  // Under the lock, so that no writer's line can land between the test and the delete.
  platform::IniFileLock lock(path);
  std::uint64_t size = 0;
  return platform::GetFileSize(path, size) && size == 0 && platform::DeleteFileAt(path);
}

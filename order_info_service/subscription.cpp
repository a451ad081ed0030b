// Brisko: Subscription, the list reconstruction and RekoRunning.
#include "subscription.h"

#include <algorithm>
#include <string>

#include "order_info_commands.h"
#include "order_info_replies.h"
#include "order_list.h"
#include "partner_lookup.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "toolkit/backbone_client.h"
#include "toolkit/debug_log.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"

namespace {

constexpr const char* kAllowedBackbonesKey = "TroskNetAllowed";

std::string SettingsFile(const std::string& name) { return platform::JoinPath(CurrentSettings().folder, name); }

std::string BackboneUrlOf(const OrderInfoRequest& request) {
  return request.backboneUrl.empty() ? kDefaultBackboneUrl : request.backboneUrl;
}

// The order service the request names, WorkshopOrder when it names none.
std::string TargetServiceUrl(const OrderInfoRequest& request) {
  return BackboneUrlOf(request) + "/" + (request.service.empty() ? "WorkshopOrder" : request.service) + ".bb";
}

void LogBetweenMarkers(const std::string& text) { DebugLogBlock(kDebugStart, text, kDebugEnd); }

// A base URL as the allow-list compares it: without surrounding blanks and
// one trailing "/", scheme and host (everything before the path) in lower case.
std::string ComparableBaseUrl(const std::string& url) {
  std::string base(Trimmed(url, " \t"));
  if (!base.empty() && base.back() == '/') base.pop_back();
  const std::size_t scheme_end = base.find("://");
  const std::size_t path = scheme_end == std::string::npos ? 0 : base.find('/', scheme_end + 3);
  const std::size_t host_end = path == std::string::npos ? base.size() : path;
  return AsciiLower(base.substr(0, host_end)) + base.substr(host_end);
}

// [Settings] TroskNetAllowed of Brisko.ini: the backbone addresses a request
// may name, separated by blanks or commas. Without the key any address is
// accepted; a key that is there but empty accepts none.
bool IsAllowedBackbone(const std::string& url) {
  const std::string& settings_file = CurrentSettings().settingsFile;
  if (!platform::ProfileKeyExists("Settings", kAllowedBackbonesKey, settings_file)) return true;
  std::string list;
  if (!ReadIniValue("Settings", kAllowedBackbonesKey, list, settings_file)) return false;
  const std::string wanted = ComparableBaseUrl(url);
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = std::min(list.find_first_of(" \t,", at), list.size());
    if (end > at && ComparableBaseUrl(list.substr(at, end - at)) == wanted) return true;
    at = end + 1;
  }
  return false;
}

void SendDocument(const OwnCZuvaXml& document) {
  std::string out;
  document.GetText(out);
  SendReplyText(out);
}

// Sends a loaded file as it stands, or the exception when it cannot be loaded.
void SendFileOrException(const std::string& file, const std::string& id, const std::string& code,
                         const std::string& text) {
  OwnCZuvaXml document;
  if (file.empty() || !document.LoadFile(file)) {
    SendOrderInfoException(id, code, text);
    return;
  }
  SendDocument(document);
}

void DropListSection(const OrderInfoRequest& request) {
  const std::string path = OrderListPath(request.region, request.dealer);
  if (path.empty() || !platform::FileExists(path)) return;
  platform::DeleteProfileSection(OrderListSection(request.region, request.dealer, request.isSparePart()), path);
}

// The status after the last brand's import.
void WriteFinalStatus(const OrderInfoRequest& request, const ImportOutcome& outcome, const std::string& status_file) {
  if (outcome.result != 0) {
    const std::string code =
        outcome.lastErrorCode.empty() ? std::to_string(outcome.result) : outcome.lastErrorCode;
    WriteReconstructionStatus(request.id, code, status_file, outcome.errorText);
    return;
  }
  if (DeleteListFileIfEmpty(OrderListPath(request.region, request.dealer))) {
    WriteReconstructionStatus(request.id, brisko_error::kReconstructionFailed.code, status_file,
                              brisko_error::kReconstructionFailed.text);
    return;
  }
  LogBetweenMarkers("Fertig");
  WriteReconstructionStatus(request.id, brisko_error::kReconstructionDone.code, status_file,
                            brisko_error::kReconstructionDone.text);
}

}  // namespace

std::string AddBrandParam(const std::string& body, const std::string& letter) {
  OwnCZuvaXml document;
  if (!document.Parse(body)) return body;
  CNode* request = FindRequestPath(document.root).request;
  if (request == nullptr) return body;
  std::string value = letter;
  EscapeXmlText(value);
  request->AddChild("PARAM", "", FormatAttributes(" NAME=\"BRAND_ID\" VALUE=\"%s\"", value));
  std::string text;
  document.GetText(text);
  return text;
}

void WriteReconstructionStatus(const std::string& idrefs, const std::string& code, const std::string& status_file,
                               const std::string& text) {
  // Replaced whole, so that a RekoRunning reads the old status or the new one, never a part.
  if (!platform::ReplaceFileContent(status_file, ExceptionText(idrefs, code, text))) {
    LogBetweenMarkers("Error2");
  }
}

void SendReconstructionStatus(const std::string& id, const std::string& code, const std::string& status_file) {
  SendFileOrException(status_file, id, code, brisko_error::kReconstructionUnreadable.text);
}

void SendSubscriptionAnswer(const OwnCZuvaXml* answer, const std::string& id) {
  if (answer == nullptr) {
    SendOrderInfoException(id, brisko_error::kServiceNotAvailable.code, brisko_error::kServiceNotAvailable.text);
    return;
  }
  SendDocument(*answer);
}

void HandleSubscription(const OrderInfoRequest& request) {
  const std::string backbone_url = BackboneUrlOf(request);
  if (!IsAllowedBackbone(backbone_url)) {
    SendOrderInfoException(request.id, brisko_error::kBackboneNotAllowed.code, brisko_error::kBackboneNotAllowed.text);
    return;
  }
  RequestFile answer("SubscriptionAnswer");
  answer.Write("");
  const int posted = PostToBackbone(kBriskoAgent, TargetServiceUrl(request), request.body, answer.path());
  if (posted != kPostOk) {
    SendOrderInfoException(request.id, std::to_string(posted), BackboneFailureText(posted, "Internet error"));
    return;
  }
  OwnCZuvaXml service_answer;
  const bool answered = service_answer.LoadFile(answer.path());
  // Only an answer of the service itself makes the address the backbone that
  // Brisko and Halmo use from now on; it is on the disk before the reply says
  // so, and an address that cannot be kept is no success.
  const bool remembered =
      answered && WriteIniValue("Settings", "TroskNet", &backbone_url, CurrentSettings().settingsFile);
  SendSubscriptionAnswer(remembered ? &service_answer : nullptr, request.id);
  if (AsciiUpper(request.option) == "UNSUBSCRIBE") DropListSection(request);
}

void HandleReconstruction(const OrderInfoRequest& request) {
  // The order lists are rebuilt from this address and looked up there: the same list decides.
  if (!IsAllowedBackbone(BackboneUrlOf(request))) {
    SendOrderInfoException(request.id, brisko_error::kBackboneNotAllowed.code, brisko_error::kBackboneNotAllowed.text);
    return;
  }
  const std::string status_file = SettingsFile(kReconstructionStatusName);
  platform::DeleteFileAt(status_file);
  const std::string backbone_url = BackboneUrlOf(request);
  const std::string target = TargetServiceUrl(request);
  const std::size_t passes = request.brandIds.empty() ? 1 : request.brandIds.size();
  CurrentBrandLetter().clear();
  ImportOutcome outcome;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    std::string message = request.body;
    if (!request.brandIds.empty()) {
      CurrentBrandLetter() = request.brandIds.substr(pass, 1);
      message = AddBrandParam(request.body, CurrentBrandLetter());
    }
    RequestFile answer("OrderListTemp");
    answer.Write("");
    const int posted = PostToBackbone(kBriskoAgent, target, message, answer.path());
    if (posted != kPostOk) {
      SendOrderInfoException(request.id, std::to_string(posted), BackboneFailureText(posted, "Reconstruction error"));
      return;
    }
    WriteReconstructionStatus(request.id, brisko_error::kReconstructionRunning.code, status_file,
                              brisko_error::kReconstructionRunning.text);
    const bool clear_section = !CurrentOrderInfoSettings().noFullReko && pass == 0;
    outcome = ImportOrderList(answer.path(), backbone_url, request.region, request.dealer, ListMessageForm::Answer,
                              request.isSparePart(), clear_section);
  }
  WriteFinalStatus(request, outcome, status_file);
}

void HandleRekoRunning(const OrderInfoRequest& request) {
  SendReconstructionStatus(request.id, brisko_error::kReconstructionUnreadable.code,
                           SettingsFile(kReconstructionStatusName));
}

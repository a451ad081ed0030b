// Brisko: Subscription, the list reconstruction and RekoRunning.
#include "subscription.h"

#include <cctype>
#include <string>

#include "order_info_commands.h"
#include "order_info_replies.h"
#include "order_list.h"
#include "partner_lookup.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "toolkit/backbone_client.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"
#include "toolkit/xml.h"

namespace {

std::string SettingsFile(const std::string& name) { return platform::JoinPath(CurrentSettings().folder, name); }

std::string BackboneUrlOf(const OrderInfoRequest& request) {
  return request.backboneUrl.empty() ? kDefaultBackboneUrl : request.backboneUrl;
}

// The order service the request names, WorkshopOrder when it names none.
std::string TargetServiceUrl(const OrderInfoRequest& request) {
  return BackboneUrlOf(request) + "/" + (request.service.empty() ? "WorkshopOrder" : request.service) + ".bb";
}

void LogBetweenMarkers(const std::string& text) {
  if (CurrentSettings().debug == 0) return;
  WriteDebugLog("***********************START***********************");
  WriteDebugLog(text);
  WriteDebugLog("***********************END***********************");
}

std::string UpperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Sends a loaded file as it stands, or the exception when it cannot be loaded.
void SendFileOrException(const std::string& file, const std::string& id, const std::string& code,
                         const std::string& text) {
  OwnCZuvaXml document;
  if (file.empty() || !document.LoadFile(file)) {
    SendOrderInfoException(id, code, text);
    return;
  }
  std::string out;
  document.GetText(out);
  SendReplyText(out);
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
    WriteReconstructionStatus(request.id, "ZUVA102", status_file, "Reconstruction failed");
    return;
  }
  LogBetweenMarkers("Fertig");
  WriteReconstructionStatus(request.id, "0", status_file, "Reconstruction successful");
}

}  // namespace

std::string AddBrandParam(const std::string& body, const std::string& letter) {
  OwnCZuvaXml document;
  if (!document.Parse(body)) return body;
  CNode* message = document.root.FindChild("MESSAGE");
  CNode* command = message != nullptr ? message->FindChild("COMMAND") : nullptr;
  CNode* request = command != nullptr ? command->FindChild("REQUEST") : nullptr;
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
  // Written beside the status file and renamed over it, so that a RekoRunning
  // reads the old status or the new one, never a part.
  RequestFile staging("RekoTemp");
  if (!staging.Write(ExceptionText(idrefs, code, text)) || !platform::RenameFile(staging.path(), status_file)) {
    LogBetweenMarkers("Error2");
  }
}

void SendReconstructionStatus(const std::string& id, const std::string& code, const std::string& status_file) {
  SendFileOrException(status_file, id, code, "Reconstruktion load error");
}

void SendSubscriptionAnswer(const std::string& answer_file, const std::string& id) {
  SendFileOrException(answer_file, id, "ZUV9999E", "Service not available");
}

void HandleSubscription(const OrderInfoRequest& request) {
  const std::string backbone_url = BackboneUrlOf(request);
  WriteIniValue("Settings", "TroskNet", &backbone_url, CurrentSettings().settings_file);
  RequestFile answer("SubscriptionAnswer");
  answer.Write("");
  const int posted = PostToBackbone(kBriskoAgent, TargetServiceUrl(request), request.body, answer.path());
  if (posted != kPostOk) {
    SendOrderInfoException(request.id, std::to_string(posted), "Internet error");
    return;
  }
  SendSubscriptionAnswer(answer.path(), request.id);
  if (UpperCased(request.option) == "UNSUBSCRIBE") DropListSection(request);
}

void HandleReconstruction(const OrderInfoRequest& request) {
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
      SendOrderInfoException(request.id, std::to_string(posted), "Reconstruction error");
      return;
    }
    WriteReconstructionStatus(request.id, "1", status_file, "Running");
    const bool clear_section = !CurrentOrderInfoSettings().noFullReko && pass == 0;
    outcome = ImportOrderList(answer.path(), backbone_url, request.region, request.dealer, ListMessageForm::Answer,
                              request.isSparePart(), clear_section);
  }
  WriteFinalStatus(request, outcome, status_file);
}

void HandleRekoRunning(const OrderInfoRequest& request) {
  SendReconstructionStatus(request.id, "ZUVA101", SettingsFile(kReconstructionStatusName));
}

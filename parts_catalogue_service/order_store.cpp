// The catalogue order store and its six commands.
#include "order_store.h"

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "station_list.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"
#include "toolkit/text.h"

namespace {

// The two sides answer the same missing value with different codes.
struct SideErrors {
  PartsError orderNoMissing;
  PartsError dealerIdMissing;
  PartsError noSavePath;
};
constexpr SideErrors kDealerSide{PartsError::OrderNoMissing, PartsError::DealerIdMissing,
                                 PartsError::NoSavePath};
constexpr SideErrors kWorkstationSide{PartsError::WsOrderNoMissing, PartsError::WsDealerIdMissing,
                                      PartsError::WsNoSavePath};

// Checks the order's parameters and the order folder in the fixed order;
// sends the first error and returns false.
bool LocateOrder(const PartsRequest& request, const SideErrors& errors, std::string& folder,
                 OrderFiles& files) {
  if (request.orderNo.empty()) {
    SendPartsError(errors.orderNoMissing, request.id);
    return false;
  }
  if (request.dealerId.empty()) {
    SendPartsError(errors.dealerIdMissing, request.id);
    return false;
  }
  if (!ReadOrderFolder(folder)) {
    SendPartsError(errors.noSavePath, request.id);
    return false;
  }
  files = OrderFilesOf(folder, request.dealerId, request.orderNo);
  return true;
}

// False only when the file exists and stays (or its removal cannot be flushed).
bool DeleteIfExists(const std::string& path) {
  return !platform::FileExists(path) || platform::DeleteFileAt(path);
}

// Both names lie in the order folder, so the move is one rename and no reader
// ever sees a half-copied file.
bool MoveFile(const std::string& from, const std::string& to) { return platform::RenameFile(from, to); }

// A move that failed is taken back where it went through (its flush failed),
// so that the order's files stay as they were.
void UndoMove(const std::string& from, const std::string& to) {
  if (!platform::FileExists(from) && platform::FileExists(to)) MoveFile(to, from);
}

void DeleteAllOrderFiles(const OrderFiles& files) {
  DeleteIfExists(files.result);
  DeleteIfExists(files.delivered);
  DeleteIfExists(files.lockCopy);
  DeleteIfExists(files.openOrder);
}

// The files a stored result replaces, in order; false at the first that stays.
bool DeleteFilesBeforeResult(const OrderFiles& files) {
  return DeleteIfExists(files.delivered) && DeleteIfExists(files.lockCopy) && DeleteIfExists(files.openOrder);
}

// Puts back the result file a failed CloseOrder replaced (had_result: with
// earlier_result), or removes the one it created.
void RestoreResult(const std::string& path, bool had_result, const std::string& earlier_result) {
  if (had_result) {
    platform::ReplaceFileContent(path, earlier_result);
  } else {
    platform::DeleteFileAt(path);
  }
}

bool StartsWithYarlo(const std::string& name) {
  constexpr std::string_view kPrefix = "yarlo";
  return EqualNoCase(std::string_view(name).substr(0, kPrefix.size()), kPrefix);
}

std::tm UtcTime(std::time_t time) {
  std::tm parts{};
  if (const std::tm* converted = std::gmtime(&time)) parts = *converted;
  return parts;
}

// The UTC day as the number yyyymmdd.
long UtcDayNumber(std::time_t time) {
  const std::tm parts = UtcTime(time);
  return (parts.tm_year + 1900L) * 10000L + (parts.tm_mon + 1L) * 100L + parts.tm_mday;
}

// "dd.mm.yyyy" in UTC.
std::string UtcDateText(std::time_t time) {
  const std::tm parts = UtcTime(time);
  char text[32];
  std::snprintf(text, sizeof text, "%.2d.%.2d.%d", parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900);
  return text;
}

std::string WithoutExtension(const std::string& file_name) {
  return file_name.size() >= 4 ? file_name.substr(0, file_name.size() - 4) : std::string();
}

// Delivered results stay collectable for the rest of their UTC day.
void PurgeDeliveredResults(const std::string& folder) {
  const long today = UtcDayNumber(std::time(nullptr));
  for (const platform::FileEntry& entry : platform::FindFiles(folder, "*.tmp")) {
    if (!StartsWithYarlo(WithoutExtension(entry.name))) continue;
    if (UtcDayNumber(entry.lastWriteUtc) < today) {
      platform::DeleteFileAt(platform::JoinPath(folder, entry.name));
    }
  }
}

// Takes the next token of text from pos, the way the C library's tokenizer
// does: leading delimiters skipped, the delimiter that ends the token consumed.
bool NextToken(const std::string& text, std::size_t& pos, char delimiter, std::string& token) {
  while (pos < text.size() && text[pos] == delimiter) ++pos;
  if (pos >= text.size()) return false;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] != delimiter) ++pos;
  token = text.substr(start, pos - start);
  if (pos < text.size()) ++pos;
  return true;
}

bool EndsWithResultMark(const std::string& name) {
  return name.size() >= 2 && name[name.size() - 2] == '_' &&
         (name.back() == 'r' || name.back() == 'R');
}

// One ORDER element for a listed file name (without extension).
ListedOrder DescribeOrderFile(const std::string& folder, std::string name) {
  ListedOrder order;
  if (EndsWithResultMark(name)) {
    order.status = "2";
    name.resize(name.size() - 2);
  } else {
    order.status = platform::FileExists(platform::JoinPath(folder, name + ".sav")) ? "1" : "0";
  }
  SplitOrderFileName(name, order.dealerId, order.orderId);
  return order;
}

void AddOrderElement(CNode& data, const ListedOrder& listed, std::time_t last_write) {
  CNode& order = data.AddChild("ORDER", "", "");
  order.AddChild("DATE", UtcDateText(last_write), "");
  order.AddChild("STATUS", listed.status, "");
  order.AddChild("DEALER_ID", listed.dealerId, "");
  order.AddChild("ORDER_ID", listed.orderId, "");
}

}  // namespace

OrderFiles OrderFilesOf(const std::string& folder, const std::string& dealer_id,
                        const std::string& order_no) {
  const std::string stem = platform::JoinPath(folder, "Yarlo_" + dealer_id + "_" + order_no);
  return {stem + ".xml", stem + ".sav", stem + "_r.xml", stem + ".tmp"};
}

bool ReadOrderFolder(std::string& folder) {
  folder.clear();
  return ReadIniValue("PFADE", "SAVEPATH", folder, CurrentSettings().settingsFile) &&
         !folder.empty();
}

void StoreOrder(const std::string& request_text, const PartsRequest& request) {
  std::string folder;
  OrderFiles files;
  if (!LocateOrder(request, kDealerSide, folder, files)) return;
  {
    platform::ExclusiveLock folder_lock(folder);
    if (platform::FileExists(files.lockCopy)) {
      SendPartsError(PartsError::OrderLocked, request.id);
      return;
    }
    if (!platform::ReplaceFileContent(files.openOrder, request_text)) {
      SendPartsError(PartsError::SaveError, request.id);
      return;
    }
    // The earlier round's files go before the reply, so that what it reports is on the disk.
    DeleteIfExists(files.result);
    DeleteIfExists(files.delivered);
    DeleteIfExists(files.lockCopy);
    SendPartsReply("Scrutinize", request.version, request.id);
  }
  StartNotifier(request.orderNo);
}

// The stored-file replies can be large: they are read under the folder lock
// but written after it is released, so a requester that is slow to read its
// reply never holds up the other commands on the order folder. The short
// error replies always fit the output pipe and are written at once.
void FetchOrder(const PartsRequest& request) {
  std::string folder;
  OrderFiles files;
  if (!LocateOrder(request, kWorkstationSide, folder, files)) return;
  OwnCZuvaXml order;
  {
    platform::ExclusiveLock folder_lock(folder);
    const bool from_result = !platform::FileExists(files.openOrder);
    if (from_result) {
      if (!platform::FileExists(files.result)) {
        DeleteIfExists(files.lockCopy);
        SendPartsError(PartsError::WsOrderNotFound, request.id);
        return;
      }
      MoveFile(files.result, files.openOrder);
    }
    if (!LoadStoredOrder(files.openOrder, order)) {
      DeleteIfExists(files.lockCopy);
      SendPartsError(PartsError::WsOrderUnreadable, request.id);
      return;
    }
    // The lock copy is replaced in one step, never removed first, so that a
    // copy that fails leaves the order as it was: not handed out, and a
    // result turned back into one. GetOrder's one code for a failed write is
    // its "Internal save error".
    if (!platform::CopyFileTo(files.openOrder, files.lockCopy, false)) {
      if (from_result) UndoMove(files.result, files.openOrder);
      SendPartsError(PartsError::WsNoSavePath, request.id);
      return;
    }
  }
  SendStoredOrder(order);
}

bool LoadStoredOrder(const std::string& path, OwnCZuvaXml& order) { return order.LoadFile(path); }

void SendStoredOrder(const OwnCZuvaXml& order) { SendConvertedReply(order, ReplyMarkers::ResponseZuva); }

void StoreResult(const std::string& request_text, const PartsRequest& request) {
  std::string folder;
  OrderFiles files;
  if (!LocateOrder(request, kWorkstationSide, folder, files)) return;
  platform::ExclusiveLock folder_lock(folder);
  // The result is converted before it is stored, and stored in one
  // replacement: the file never holds the unconverted message, and a failed
  // write leaves the order's files as they were.
  std::string result;
  if (!ConvertToResult(request_text, result)) {
    DeleteAllOrderFiles(files);
    SendPartsError(PartsError::WsResponseError, request.id);
    return;
  }
  std::string earlier_result;
  const bool had_result = platform::ReadWholeFile(files.result, earlier_result);
  if (!platform::ReplaceFileContent(files.result, result)) {
    SendPartsError(PartsError::WsSaveError, request.id);
    return;
  }
  // An order file that cannot be removed would stay beside its result: the
  // result goes again and the workstation is told to try once more.
  if (!DeleteFilesBeforeResult(files)) {
    RestoreResult(files.result, had_result, earlier_result);
    SendPartsError(PartsError::WsSaveError, request.id);
    return;
  }
  SendPartsReply("CloseOrder", request.version, request.id);
}

bool ConvertToResult(const std::string& close_order_text, std::string& result_bytes) {
  OwnCZuvaXml document;
  if (!document.LoadFileBytes(close_order_text)) return false;
  const RequestPath found = FindRequestPath(document.root);
  CNode* request = found.request;
  CNode* command = found.command;
  if (request == nullptr) return false;
  std::string dtd, version, id;
  OwnCZuvaXml::FindAttributeValue("DTD", request->attributes, dtd);
  OwnCZuvaXml::FindAttributeValue("VERSION", request->attributes, version);
  OwnCZuvaXml::FindAttributeValue("ID", request->attributes, id);
  command->SetChild("REQUEST", "",
                    FormatAttributes(" NAME=\"GetResult\" DTD=\"%s\" VERSION=\"%s\" ID=\"%s\"",
                                        {dtd, version, id}),
                    0);
  command->FindChild("REQUEST")->SetName("RESPONSE");
  command->SetName("RESULT");
  document.GetFileBytes(result_bytes);
  return true;
}

void DeliverResult(const PartsRequest& request) {
  std::string folder;
  OrderFiles files;
  if (!LocateOrder(request, kDealerSide, folder, files)) return;
  OwnCZuvaXml result;
  {
    platform::ExclusiveLock folder_lock(folder);
    if (!platform::FileExists(files.result)) {
      if (platform::FileExists(files.delivered)) {
        MoveFile(files.delivered, files.result);
      } else if (platform::FileExists(files.openOrder)) {
        std::uint64_t size = 0;
        platform::GetFileSize(files.openOrder, size);
        if (size != 0) {
          SendPartsError(PartsError::NotFinished, request.id);
          return;
        }
        // An empty open order file is a broken order.
        DeleteIfExists(files.openOrder);
        DeleteIfExists(files.lockCopy);
        SendPartsError(PartsError::OrderNotFound, request.id);
        return;
      } else {
        DeleteIfExists(files.lockCopy);
        SendPartsError(PartsError::OrderNotFound, request.id);
        return;
      }
    }
    PartsError missing = PartsError::ResultUnreadable;
    switch (LoadStoredResult(files.result, request.id, result, missing)) {
      case StoredResult::Unreadable:
        SendPartsError(PartsError::ResultUnreadable, request.id);
        return;
      case StoredResult::Incomplete:
        SendPartsError(missing, "0");
        return;
      case StoredResult::Ready:
        break;
    }
    // A result that cannot be marked delivered is not sent: the next
    // GetResult finds it where it was. GetResult's one code for a failed
    // write is its "Internal save error".
    if (!MoveFile(files.result, files.delivered)) {
      UndoMove(files.result, files.delivered);
      SendPartsError(PartsError::NoSavePath, request.id);
      return;
    }
    DeleteIfExists(files.openOrder);
    DeleteIfExists(files.lockCopy);
  }
  SendStoredResult(result);
}

StoredResult LoadStoredResult(const std::string& path, const std::string& id, OwnCZuvaXml& document,
                              PartsError& missing) {
  if (!document.LoadFile(path)) return StoredResult::Unreadable;
  const ResultPath walk = FindResultPath(document.root);
  if (walk.message == nullptr) {
    missing = PartsError::ResultMissingMessage;
    return StoredResult::Incomplete;
  }
  CNode* result = walk.result;
  if (result == nullptr) {
    missing = PartsError::ResultMissingResult;
    return StoredResult::Incomplete;
  }
  const CNode* response = walk.response;
  if (response == nullptr) {
    missing = PartsError::ResultMissingResponse;
    return StoredResult::Incomplete;
  }
  std::string dtd, version;
  OwnCZuvaXml::FindAttributeValue("DTD", response->attributes, dtd);
  OwnCZuvaXml::FindAttributeValue("VERSION", response->attributes, version);
  result->SetChild("RESPONSE", "",
                   FormatAttributes(" NAME=\"GetResult\" DTD=\"%s\" VERSION=\"%s\" ID=\"%s\"",
                                       {dtd, version, id}),
                   0);
  return StoredResult::Ready;
}

void SendStoredResult(const OwnCZuvaXml& result) { SendConvertedReply(result); }

void DeleteOrderFiles(const PartsRequest& request) {
  std::string folder;
  OrderFiles files;
  if (!LocateOrder(request, kWorkstationSide, folder, files)) return;
  {
    platform::ExclusiveLock folder_lock(folder);
    DeleteAllOrderFiles(files);
  }
  SendPartsReply("DeleteOrder", request.version, request.id);
}

void ListOrders(const PartsRequest& request) {
  std::string folder;
  if (!ReadOrderFolder(folder)) {
    SendPartsError(PartsError::WsNoSavePath, request.id);
    return;
  }
  SendOrderList(folder, request);
}

void SendOrderList(const std::string& folder, const PartsRequest& request) {
  OwnCZuvaXml reply;
  CNode& data = BeginResult(reply, PartsResponseAttributes("ListOrder", request.version, request.id));
  bool listed_any = false;
  {
    // A long list is written after the lock is released, like the stored-file replies.
    platform::ExclusiveLock folder_lock(folder);
    PurgeDeliveredResults(folder);
    for (const platform::FileEntry& entry : platform::FindFiles(folder, "*.xml")) {
      const std::string name = WithoutExtension(entry.name);
      if (!StartsWithYarlo(name)) continue;
      AddOrderElement(data, DescribeOrderFile(folder, name), entry.lastWriteUtc);
      listed_any = true;
    }
  }
  if (!listed_any) {
    SendPartsError(PartsError::NoOrders, request.id);
    return;
  }
  SendReply(reply);
}

void SplitOrderFileName(const std::string& name, std::string& dealer_id, std::string& order_id) {
  std::size_t pos = 0;
  std::string prefix;
  dealer_id = "???";
  order_id = "???";
  if (!NextToken(name, pos, '_', prefix)) return;
  if (!NextToken(name, pos, '_', dealer_id)) {
    dealer_id = "???";
    return;
  }
  if (!NextToken(name, pos, ' ', order_id)) order_id = "???";
}

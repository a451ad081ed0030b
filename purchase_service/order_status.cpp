// GetStatus and DeleteOrder: the status column of an order file's first line.
#include <algorithm>

#include "order_folder.h"
#include "platform/files.h"
#include "purchase_commands.h"
#include "vesk_replies.h"

namespace {

enum class OrderFileState { kMissing, kUnreadable, kAccepted, kForwarded };

constexpr std::size_t kFirstLineCapacity = 99;

// The ordering system puts "2" into the status column once it has forwarded
// the order. Only the first line counts, at most 99 characters of it.
OrderFileState ReadOrderFileState(const std::string& path) {
  if (!platform::FileExists(path)) return OrderFileState::kMissing;
  std::string first_line;
  if (!platform::ReadFileStart(path, kFirstLineCapacity, first_line)) return OrderFileState::kUnreadable;
  first_line.resize(std::min(first_line.size(), first_line.find('\n')));
  const bool forwarded = first_line.size() > kStatusColumnIndex && first_line[kStatusColumnIndex] == '2';
  return forwarded ? OrderFileState::kForwarded : OrderFileState::kAccepted;
}

// The order file named by the request's ORDER_REF; false after an exception
// reply was sent.
bool FindOrderFile(const PurchaseRequest& request, std::string& path) {
  std::string folder;
  if (!FindOrderFolder(request.brand, folder)) {
    SendOrderFolderError(request.id);
    return false;
  }
  if (!IsUsableOrderName(request.orderRef, kOrderRefCapacity)) {
    SendMissingElement(request.id);
    return false;
  }
  path = folder + request.orderRef + ".vz";
  return true;
}

}  // namespace

void GetStatus(const PurchaseRequest& request) {
  std::string path;
  if (!FindOrderFile(request, path)) return;
  switch (ReadOrderFileState(path)) {
    case OrderFileState::kMissing:
      SendOrderStatus(kGetStatusResponse, request.id, "deleted");
      break;
    case OrderFileState::kUnreadable:
      SendException(request.id, vesk_error::kStatusUnreadable.code, vesk_error::kStatusUnreadable.text);
      break;
    case OrderFileState::kAccepted:
      SendOrderStatus(kGetStatusResponse, request.id, "accepted");
      break;
    case OrderFileState::kForwarded:
      SendOrderStatus(kGetStatusResponse, request.id, "forwarded");
      break;
  }
}

// A forwarded order stays: the ordering system has passed it on already.
void DeleteOrder(const PurchaseRequest& request) {
  std::string path;
  if (!FindOrderFile(request, path)) return;
  switch (ReadOrderFileState(path)) {
    case OrderFileState::kMissing:
    case OrderFileState::kUnreadable:
      SendOrderStatus(kDeleteOrderResponse, request.id, "deleted");
      break;
    case OrderFileState::kForwarded:
      SendOrderStatus(kDeleteOrderResponse, request.id, "forwarded");
      break;
    case OrderFileState::kAccepted:
      if (platform::DeleteFileAt(path)) {
        SendOrderStatus(kDeleteOrderResponse, request.id, "deleted");
      } else {
        SendException(request.id, vesk_error::kDeleteFailed.code, vesk_error::kDeleteFailed.text);
      }
      break;
  }
}

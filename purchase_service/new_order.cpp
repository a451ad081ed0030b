// NewOrder: a new order file under the next free order reference.
#include <cstdio>

#include "order_file_writer.h"
#include "order_folder.h"
#include "platform/files.h"
#include "purchase_commands.h"
#include "toolkit/settings.h"
#include "vesk_replies.h"

namespace {

// References longer than this would reach the status column of the header.
constexpr std::size_t kOrderRefLength = kStatusColumnIndex;

std::string OrderReference(const std::string& order_no, int sequence) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%.3d", sequence);
  return order_no + suffix;
}

// The first sequence number from `from` on whose order file does not exist yet.
int NextFreeSequence(const std::string& folder, const std::string& order_no, int from) {
  int sequence = from;
  while (platform::FileExists(folder + OrderReference(order_no, sequence) + ".vz")) ++sequence;
  return sequence;
}

// Writes the order under the first free reference. Two requests for the same
// order number at the same moment may pick the same number; the one whose
// exclusive creation fails takes the next. Returns the writer's result.
OrderFileResult WriteUnderFreeReference(const std::string& folder, const std::string& order_no,
                                        std::string& request_text, std::string& order_ref) {
  const std::string staging_folder = StagingFolderFor(folder);
  int sequence = 0;
  for (;;) {
    sequence = NextFreeSequence(folder, order_no, sequence + 1);
    order_ref = OrderReference(order_no, sequence);
    if (order_ref.size() > kOrderRefLength) return OrderFileResult::kNotCreated;
    const OrderFileResult result =
        WriteOrderFile(order_ref, folder + order_ref + ".vz", order_no, request_text, staging_folder);
    if (result != OrderFileResult::kFileExists) return result;
  }
}

WireError DescribeFailure(OrderFileResult result) {
  switch (result) {
    case OrderFileResult::kNotCreated:
      return vesk_error::kOrderNotSaved;
    case OrderFileResult::kNotParsed:
      return vesk_error::kUnknownFormat;
    default:
      return vesk_error::kMissingElement;
  }
}

// The exception reply carries the request back; when it cannot be re-shaped,
// a plain exception says that an element is missing.
void SendOrderException(const std::string& id, const WireError& failure, const std::string& request_text) {
  if (!SendExceptionEcho(id, failure.code, failure.text, request_text)) SendMissingElement(id);
}

}  // namespace

void NewOrder(const PurchaseRequest& request, const std::string& request_text) {
  std::string folder;
  if (!FindOrderFolder(request.brand, folder)) {
    SendOrderFolderError(request.id);
    return;
  }
  if (request.orderNo.empty() || !IsUsableOrderName(request.orderNo, kOrderNumberCapacity)) {
    SendOrderException(request.id, DescribeFailure(OrderFileResult::kIncomplete), request_text);
    return;
  }
  std::string remaining_request = request_text;
  std::string order_ref;
  const OrderFileResult result = WriteUnderFreeReference(folder, request.orderNo, remaining_request, order_ref);
  if (result == OrderFileResult::kWritten) {
    SendOrderReference(request.id, order_ref);
  } else {
    SendOrderException(request.id, DescribeFailure(result), remaining_request);
  }
}

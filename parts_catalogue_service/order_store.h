// The catalogue order store: up to four files per order in the order folder
// ([PFADE] SAVEPATH of DravoInfo.ini), and the commands that move an order
// through its states.
//
//   Yarlo_<dealer>_<order>.xml    open order file: the Scrutinize request as received
//   Yarlo_<dealer>_<order>.sav    lock copy: a workstation has fetched the order
//   Yarlo_<dealer>_<order>_r.xml  result file: the CloseOrder message as a GetResult response
//   Yarlo_<dealer>_<order>.tmp    delivered result file, purged on a later UTC day
//
// Every command holds an exclusive lock on the order folder for its file
// steps, so two requests for the same order never interleave; large replies
// are written after the lock is released. Each handler writes exactly one
// reply.
#pragma once
#include <string>

#include "parts_request.h"

struct OrderFiles {
  std::string openOrder;
  std::string lockCopy;
  std::string result;
  std::string delivered;
};
OrderFiles OrderFilesOf(const std::string& folder, const std::string& dealer_id,
                        const std::string& order_no);

// [PFADE] SAVEPATH of the settings file; false when it is missing or empty.
bool ReadOrderFolder(std::string& folder);

void StoreOrder(const std::string& request_text, const PartsRequest& request);    // Scrutinize
void DeliverResult(const PartsRequest& request);                                  // GetResult
void FetchOrder(const PartsRequest& request);                                     // GetOrder
void StoreResult(const std::string& request_text, const PartsRequest& request);   // CloseOrder
void ListOrders(const PartsRequest& request);                                     // ListOrder
void SendOrderList(const std::string& folder, const PartsRequest& request);
void DeleteOrderFiles(const PartsRequest& request);                               // DeleteOrder

// Turns a CloseOrder message into the bytes of the stored GetResult response.
bool ConvertToResult(const std::string& close_order_text, std::string& result_bytes);

// The GetResult and GetOrder replies are read from the stored file under the
// folder lock and sent after it is released.
enum class StoredResult {
  Ready,       // document holds the GetResult reply
  Unreadable,  // the file cannot be loaded
  Incomplete,  // MESSAGE, RESULT or RESPONSE missing; missing names the ZUV0012E error
};
// Loads a result file and gives its RESPONSE the GetResult attributes with
// the stored DTD and VERSION and the current request's id.
StoredResult LoadStoredResult(const std::string& path, const std::string& id, OwnCZuvaXml& document,
                              PartsError& missing);
// Sends the loaded result as the GetResult reply (in UTF-8).
void SendStoredResult(const OwnCZuvaXml& result);

// Loads the stored order message; false when unreadable.
bool LoadStoredOrder(const std::string& path, OwnCZuvaXml& order);
// Sends it as the GetOrder reply (in UTF-8, "Response ZUVA" debug markers).
void SendStoredOrder(const OwnCZuvaXml& order);

// One listed order, from a file name without its extension ("Yarlo_D_A-17_r").
struct ListedOrder {
  std::string status;  // "0" new, "1" in work, "2" result ready
  std::string dealerId;
  std::string orderId;
};
// The dealer and order pieces of a name without its "_r" ending; "???" for a
// missing piece.
void SplitOrderFileName(const std::string& name, std::string& dealer_id, std::string& order_id);

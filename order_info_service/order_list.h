// Brisko: the order list files, one line per order of a dealer.
//
// A list file is an INI file in the settings folder: "ZuvaOrderList.ini" for
// every dealer, or "<region><dealer>List.ini" per dealer when [Settings]
// Mandant is on. Each dealer has the sections "INFO_<region><dealer>_WSO"
// (workshop orders) and "..._SPO" (spare-part orders); the key is the order
// number, the value the list line: tab-terminated fields (order number, type,
// date, kind, customer reference and name, vehicle reference and eleven
// vehicle columns, during a reconstruction the brand letter).
//
// Every change of a list holds the list file's lock for its read-modify-write
// only: lookups at the backbone happen before the lock is taken.
#pragma once
#include <cstddef>
#include <string>

#include "order_info_request.h"
#include "toolkit/xml.h"

// The backbone's base URL when neither the request nor "TroskNet" names one.
inline constexpr const char* kDefaultBackboneUrl = "http://localhost:81";

// An order number serves as key up to this length; a longer one counts as missing.
inline constexpr std::size_t kListKeyCapacity = 49;
// Lines longer than these are cut: written by the list import, by the single-order update.
inline constexpr std::size_t kImportLineCapacity = 255;
inline constexpr std::size_t kUpdateLineCapacity = 299;

// A file of one request in the settings folder, named
// "<stem>-<random>-<process tag>.xml" so that overlapping requests never
// share it, and removed with the object (or, after a kill, by a later
// request's first Write once the process has ended).
class RequestFile {
 public:
  explicit RequestFile(std::string stem);
  ~RequestFile();
  RequestFile(const RequestFile&) = delete;
  RequestFile& operator=(const RequestFile&) = delete;

  // Writes the bytes, reserving the unique name first time. False when the
  // file cannot be written.
  bool Write(const std::string& bytes);
  // The file's path; "" until the first successful Write.
  const std::string& path() const { return path_; }

 private:
  std::string stem_;
  std::string path_;
};

// The list file of a dealer; "" when region or dealer cannot stand in a file
// name (no list is then read or written).
std::string OrderListPath(const std::string& region, const std::string& dealer);
// "INFO_<region><dealer>_SPO" or "..._WSO".
std::string OrderListSection(const std::string& region, const std::string& dealer, bool isSparePart);

// Builds the key and the list line of one ORDER element, looking up the
// customer's name and the vehicle at the backbone (answers in
// lookup_answer_file). with_brand adds the current brand letter when there is
// one. False (nothing built) when the order has no usable ORDER_NO: missing,
// longer than kListKeyCapacity, or not a text an INI key can hold.
bool BuildListLine(CNode& order, const std::string& backbone_url, const std::string& region,
                   const std::string& dealer, bool isSparePart, const std::string& lookup_answer_file,
                   bool with_brand, std::string& key, std::string& line);

// Where the ORDER elements of a message stand: MESSAGE/COMMAND/REQUEST/DATA
// (a SubscriptionData request) or MESSAGE/RESULT/RESPONSE/DATA (the answer to
// a ListOrder request).
enum class ListMessageForm { Request, Answer };

struct ImportOutcome {
  int result = 0;             // 0, or one of the numbers below
  std::string errorText;      // at most 255 characters
  std::string lastErrorCode;  // at most 49 characters; only from an EXCEPTION message
};

// Writes a line for every ORDER of the message file into the dealer's
// section (cleared first when clear_section and the file exists). Results:
// 0 written; 2 file not loadable or no MESSAGE; 3 no RESULT and no EXCEPTION;
// 4 EXCEPTION without ERROR; 5 ERROR without TEXT; 6 an exception (its TEXT,
// its "Code"); 7 RESULT without RESPONSE; 8 no COMMAND; 9 no REQUEST;
// 12 RESPONSE not "listorder"; 13 no DATA; 15 no order written.
ImportOutcome ImportOrderList(const std::string& message_file, const std::string& backbone_url,
                              const std::string& region, const std::string& dealer, ListMessageForm form,
                              bool isSparePart, bool clear_section);

// SubscriptionData, first step: takes the order number of the first ORDER
// into request.orderNo, keeps the body in message_file for the second step
// and, when the dealer's section of the list holds no order yet (other
// dealers' sections do not count), imports every ORDER of the body.
// 0 ok; 9999 the list was created by the import; 2 body not storable;
// 3 body not parseable; 4..9 MESSAGE, COMMAND, REQUEST, DATA, ORDER, ORDER_NO
// missing; or the import's result.
int StoreSubscriptionOrder(OrderInfoRequest& request, const std::string& backbone_url, RequestFile& message_file);
// The SubscriptionData code for a message or list that could not be written.
constexpr int kSubscriptionNotStored = 2;

// SubscriptionData, second step: deletes the order's line (Remove) or writes
// the line of the message's first ORDER (Upsert). False when the list file
// could not be changed (it keeps its old lines); a message without an ORDER
// changes nothing and counts as done.
bool UpdateOrderListEntry(const std::string& message_file, const std::string& backbone_url,
                          const std::string& region, const std::string& dealer, const std::string& orderNo,
                          ListAction listAction, bool isSparePart);

// Deletes the list file when it exists and is empty; true when it did.
bool DeleteListFileIfEmpty(const std::string& path);

// The replies built from a list file.
void SendOrderListSections(const std::string& list_file, const std::string& id, const std::string& region,
                           const std::string& dealer);
bool SendCustomerOrders(const std::string& list_file, const std::string& id, const std::string& region,
                        const std::string& dealer, const std::string& customer);
void SendSubscriptionDataReply(int code, const std::string& id);

// UpdateOrder: a delivered order goes into the ordering system's import folder.
#include "order_arrival.h"

#include "order_brand.h"
#include "order_info_commands.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "toolkit/debug_log.h"
#include "toolkit/envelope.h"
#include "toolkit/notifier_start.h"
#include "toolkit/settings.h"
#include "zuva_to_halvo.h"

namespace {

constexpr char kArrivalMessage[] = "\"Neuer Materialschein eingetroffen\"";
constexpr char kImportLibrary[] = "qx58Orders.dll";

// The ordering system's import entry point: 0 means failure.
using AddFile2PseudoFunction = int (*)(const char* order_file, const char* brand_ini, int zero);

std::string BrandIniOf(const OrderBrand& brand) {
  std::string path;
  if (FindCatalogueIni(brand.catalogueCode, path)) return path;
  ReadIniValue("Settings", brand.pathKey, path, UpdateOrderPathFile());
  return path;
}

// An order ready for the import folder: the Order document and the file it goes to.
struct OrderFile {
  std::string path;
  std::string text;
};

// Converts the request into its Order document and names its file
// "<stamp>-<order id>.xml" in the import folder. False when the request can
// never become one: the conversion gives nothing (no MESSAGE / COMMAND /
// REQUEST, a required PARAM missing) or the order id could name another
// folder. Decided before the reply, from the very conversion that is written
// afterwards, so that the reply never promises an order that cannot arrive.
bool PrepareOrderFile(const OrderInfoRequest& request, const std::string& import_folder, OrderFile& order) {
  CZuvaToHalvo converter;
  converter.brandRef = request.brandRef;
  order.text = converter.Convert(request.body);
  std::string order_id = converter.GetOrderId();
  if (order_id.size() > OrderInfoRequest::kOrderNoCapacity) order_id.resize(OrderInfoRequest::kOrderNoCapacity);
  std::string stamp;
  converter.MakeFileStamp(stamp);
  order.path = import_folder + stamp + "-" + order_id + ".xml";
  if (order.text.empty()) {
    DebugLogLine("Order not convertible: " + order.path);
    return false;
  }
  if (!platform::IsPlainNamePart(order_id)) {
    DebugLogLine("Order number unusable in a file name: " + order.path);
    return false;
  }
  return true;
}

// The file appears whole or not at all, and never replaces another order's.
bool WriteOrderFile(const OrderFile& order, const std::string& staging_folder) {
  if (platform::CreateNewFile(order.path, order.text, staging_folder)) return true;
  DebugLogLine("Error writing " + order.path);
  return false;
}

void HandOverOrder(const std::string& order_file, const std::string& brand_ini) {
  platform::DynamicLibrary library;
  if (!library.Load(kImportLibrary)) {
    DebugLogLine("Error loading qx58Orders.dll");
    return;
  }
  auto add_file = reinterpret_cast<AddFile2PseudoFunction>(library.Symbol("AddFile2Pseudo"));
  if (add_file == nullptr) {
    library.Unload();
    DebugLogLine("Error loading modul AddFile2Pseudo");
    return;
  }
  DebugLogLine(order_file);
  DebugLogLine(brand_ini);
  if (add_file(order_file.c_str(), brand_ini.c_str(), 0) == 0) DebugLogLine("Error Adding file");
}

}  // namespace

std::string UpdateOrderPathFile() { return platform::JoinPath(CurrentSettings().folder, "UpdateOrderPath.ini"); }

bool FindImportFolder(const std::string& brand_ref, std::string& brand_ini, std::string& import_folder) {
  brand_ini.clear();
  import_folder.clear();
  const OrderBrand* brand = FindOrderBrand(brand_ref);
  if (brand == nullptr) return false;
  brand_ini = BrandIniOf(*brand);
  if (brand_ini.empty()) return false;
  // No usable SELV_PATH never means the drive's root.
  if (!ReadIniValue("VARIABLE", "SELV_PATH", import_folder, brand_ini)) return false;
  return true;
}

bool SaveLastUpdateOrder(const std::string& body, const std::string& import_folder,
                         const std::string& staging_folder) {
  return platform::ReplaceFileContent(import_folder + "LastUpdateOrder.xml", body, staging_folder);
}

void SendUpdateOrderReply(const std::string& id, const std::string& version, const std::string& order_no,
                          bool accepted) {
  OwnCZuvaXml reply;
  CNode& message = reply.root.AddChild("MESSAGE", "", "DTD=\"XMLMSG\" VERSION=\"1.4.0.0\"");
  if (accepted) {
    CNode& result = message.AddChild("RESULT", "", "");
    CNode& response = result.AddChild(
        "RESPONSE", "",
        FormatAttributes(" NAME=\"UpdateOrder\" DTD=\"OrderServiceParts\" VERSION=\"%s\" ID=\"%s\"", {version, id}));
    response.AddChild("DATA", "", "").AddChild("ORDER_NO", order_no, "");
  } else {
    CNode& exception = message.AddChild("EXCEPTION", "", "");
    CNode& error = exception.AddChild("ERROR", "", FormatAttributes("IDREFS=\"%s\" LEVEL=\"Error\"", id));
    error.AddChild("CODE", "ZUV1011EW", "SRC=\"ZUVA\"");
    error.AddChild("TEXT", "Fehler bei der Bearbeitung", "LANG=\"de\"");
  }
  SendReply(reply);
}

void HandleUpdateOrder(const OrderInfoRequest& request) {
  std::string brand_ini, import_folder;
  const bool found = FindImportFolder(request.brandRef, brand_ini, import_folder);
  DebugLogLine(import_folder);
  if (!found) {
    // Without an import folder nothing arrives: nothing is stored, nobody is told.
    SendUpdateOrderReply(request.id, request.version, request.orderNo, false);
    return;
  }
  if (!platform::IsPathSeparator(import_folder.back())) import_folder += '/';

  const std::string staging_folder = StagingFolderFor(import_folder);
  const bool saved = SaveLastUpdateOrder(request.body, import_folder, staging_folder);
  OrderFile order;
  if (!PrepareOrderFile(request, import_folder, order)) {
    // The sender must not believe it delivered an order that no station
    // will ever see; the request stays in LastUpdateOrder.xml for a look.
    SendUpdateOrderReply(request.id, request.version, request.orderNo, false);
    return;
  }
  SendUpdateOrderReply(request.id, request.version, request.orderNo, saved);
  DebugLogLine("Materialschein eingetroffen");
  StartStationNotifier(kArrivalMessage, UpdateOrderPathFile());
  if (WriteOrderFile(order, staging_folder)) HandOverOrder(order.path, brand_ini);
}

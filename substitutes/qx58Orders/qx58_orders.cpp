// A stand-in for the ordering system's import library: AddFile2Pseudo moves
// the order file into the folder named by [VARIABLE] SELV_IMPORTED of the
// brand's catalogue INI and appends a line about it to "qx58Orders.log" there.
//
// Built with QX58_RECORD_CALLS it imports nothing: each call appends
// "AddFile2Pseudo\t<order file>\t<brand INI>\t<zero>\n" to the file named by
// QX58ORDERS_RECORD and returns the number in QX58ORDERS_RESULT (1 when unset),
// so that tests can watch the caller's hand-over.
#include "qx58_orders.h"

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "toolkit/settings.h"

#if defined(_WIN32)
#define QX58_EXPORT extern "C" __declspec(dllexport)
#else
#define QX58_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

#if defined(QX58_RECORD_CALLS)

int RecordCall(const std::string& order_file, const std::string& brand_ini, int zero) {
  if (const char* record = std::getenv("QX58ORDERS_RECORD")) {
    platform::AppendToFile(record, "AddFile2Pseudo\t" + order_file + "\t" + brand_ini + "\t" +
                                       std::to_string(zero) + "\n");
  }
  const char* result = std::getenv("QX58ORDERS_RESULT");
  return result != nullptr ? std::atoi(result) : 1;
}

#else

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renamed where both folders share a file system, else copied and removed.
bool MoveFile(const std::string& from, const std::string& to) {
  if (platform::RenameFile(from, to)) return true;
  return platform::CopyFileTo(from, to, true) && platform::DeleteFileAt(from);
}

int ImportOrder(const std::string& order_file, const std::string& brand_ini) {
  std::string folder;
  if (!ReadIniValue("VARIABLE", "SELV_IMPORTED", folder, brand_ini)) return 0;
  if (!platform::FileExists(order_file) || !platform::FolderExists(folder)) return 0;
  const std::string imported = platform::JoinPath(folder, FileNameOf(order_file));
  if (!MoveFile(order_file, imported)) return 0;
  platform::AppendToFile(platform::JoinPath(folder, "qx58Orders.log"),
                         "Imported " + order_file + " as " + imported + " (" + brand_ini + ")\n");
  return 1;
}

#endif

}  // namespace

QX58_EXPORT int AddFile2Pseudo(const char* order_file, const char* brand_ini, int zero) {
  if (order_file == nullptr || brand_ini == nullptr) return 0;
  try {
#if defined(QX58_RECORD_CALLS)
    return RecordCall(order_file, brand_ini, zero);
#else
    (void)zero;
    return ImportOrder(order_file, brand_ini);
#endif
  } catch (...) {
    return 0;  // no exception crosses the library's boundary
  }
}

// The station notifier.
#include "notifier.h"

#include <string>

#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/messenger.h"
#include "toolkit/settings.h"

namespace {

constexpr char kStationSection[] = "MESSAGE_TO_STATIONS";

// The message runs from after the opening double quote(s) to the next one,
// as the command-line tokenizer the services rely on reads it.
bool TakeQuotedMessage(const std::string& argument, std::string& message) {
  if (argument.empty() || argument.front() != '"') return false;
  const std::size_t start = argument.find_first_not_of('"');
  if (start == std::string::npos) return false;
  const std::size_t end = argument.find('"', start);
  if (end == std::string::npos) return false;
  message = argument.substr(start, end - start);
  return true;
}

}  // namespace

bool ParseNotifierArguments(const std::vector<std::string>& args, NotifierArguments& out) {
  out = NotifierArguments{};
  if (args.size() < 3 || args[2].empty()) return false;
  if (args[1].size() + 1 + args[2].size() > kArgumentTextCapacity) return false;
  if (!TakeQuotedMessage(args[1], out.message)) return false;
  out.iniPath = args[2];
  return true;
}

bool ConvertForDelivery(const std::string& ansi, std::size_t limit, std::string& utf8) {
  utf8.clear();
  std::u16string wide;
  if (!platform::ToUtf16Strict(ansi, platform::kAnsiCodePage, wide)) return false;
  if (wide.size() >= limit) return false;
  return platform::FromUtf16Strict(wide, platform::kUtf8CodePage, utf8);
}

int NotifyStations(const NotifierArguments& arguments) {
  // However long the list, the file is read once for all its entries.
  platform::ProfileReadOnce list_read_once;
  int delivered = 0;
  for (int number = 1;; ++number) {
    std::string station;
    if (ReadIniValue(kStationSection, "STATION_" + std::to_string(number), station, arguments.iniPath,
                     IniReaderForm::Reduced) == 0 ||
        station.empty()) {
      break;
    }
    std::string station_utf8, message_utf8;
    if (!ConvertForDelivery(station, kStationNameLimit, station_utf8) ||
        !ConvertForDelivery(arguments.message, kMessageLimit, message_utf8)) {
      continue;
    }
    if (platform::SendNetworkMessage(station_utf8, message_utf8)) ++delivered;
  }
  return delivered;
}

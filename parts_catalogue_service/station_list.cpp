// The station list and the new-order notification.
#include "station_list.h"

#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/messenger.h"
#include "toolkit/notifier_start.h"
#include "toolkit/settings.h"

namespace {

constexpr char kStationSection[] = "MESSAGE_TO_STATIONS";

std::string StationKey(int number) { return "STATION_" + std::to_string(number); }

// The name must read back exactly as written and must not break the INI
// line it is written to. The reader trims blanks, strips one pair of
// enclosing quotes, expands "%" variables and follows "~~HKEY" registry
// references; a name it would change could never be found again, so it
// would be added anew each time and never removed.
bool IsAcceptableStationName(const std::string& station) {
  if (station.empty() || station.size() > kStationNameCapacity) return false;
  if (station.front() == ' ' || station.back() == ' ') return false;
  if (station.size() >= 2 && (station.front() == '"' || station.front() == '\'') &&
      station.back() == station.front()) {
    return false;
  }
  if (station.find('%') != std::string::npos || station.rfind("~~HKEY", 0) == 0) return false;
  for (const char c : station) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool ReadStation(int number, const std::string& settings_file, std::string& value) {
  value.clear();
  return ReadIniValue(kStationSection, StationKey(number), value, settings_file);
}

bool AddStation(const std::string& station, const std::string& settings_file) {
  int number = 1;
  std::string value;
  while (ReadStation(number, settings_file, value) && value != station) ++number;
  platform::IniEdits edits;
  edits.WriteString(kStationSection, StationKey(number), station);
  return platform::ApplyProfileEdits(settings_file, edits);
}

// The last station takes the removed one's number; both steps are one
// replacement, so the list is never seen (or left) half renumbered.
bool RemoveStation(const std::string& station, const std::string& settings_file) {
  int last = 0;
  int match = 0;
  std::string value;
  while (ReadStation(last + 1, settings_file, value)) {
    ++last;
    if (value == station) match = last;
  }
  if (match == 0) return true;
  std::string last_value;
  ReadStation(last, settings_file, last_value);
  platform::IniEdits edits;
  edits.WriteString(kStationSection, StationKey(match), last_value);
  edits.DeleteKey(kStationSection, StationKey(last));
  return platform::ApplyProfileEdits(settings_file, edits);
}

}  // namespace

bool UpdateStationList(bool add, const std::string& station, const std::string& settings_file) {
  if (!IsAcceptableStationName(station)) return false;
  // Nudra refuses such a name by the same rule; one listed before the rule
  // came can still be removed.
  if (add && !platform::IsDeliverableStationName(station)) return false;
  // Read and changed under one lock, so no other request's change comes between.
  platform::IniFileLock list_lock(settings_file);
  // However long the list, the file is read once for all its entries.
  platform::ProfileReadOnce list_read_once;
  return add ? AddStation(station, settings_file) : RemoveStation(station, settings_file);
}

void HandleSetMessage(const PartsRequest& request) {
  if (request.client.empty()) {
    SendPartsError(PartsError::ClientMissing, request.id);
    return;
  }
  const bool add = !request.message.empty() && request.message[0] != '0';
  if (!UpdateStationList(add, request.client, CurrentSettings().settingsFile)) {
    SendPartsError(PartsError::EditError, request.id);
    return;
  }
  SendPartsReply("SetMessage", request.version, request.id);
}

std::string NewOrderMessage(const std::string& order_no) {
  return "\"Neuer Ulvent Auftrag " + order_no + " eingetroffen\"";
}

void StartNotifier(const std::string& order_no) {
  StartStationNotifier(NewOrderMessage(order_no), CurrentSettings().settingsFile);
}

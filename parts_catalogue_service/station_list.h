// The station list ([MESSAGE_TO_STATIONS] STATION_1, STATION_2, ... of
// DravoInfo.ini, without gaps) and the new-order notification through Nudra.
#pragma once
#include <string>

#include "parts_request.h"

// A station name holds at most this many characters.
constexpr std::size_t kStationNameCapacity = 19;

// Adds the station after the last entry (or rewrites it in its place), or
// removes its last occurrence by moving the last entry into the hole. Holds
// the settings file's lock throughout, so concurrent edits neither lose nor
// duplicate a station. False when the name is refused (empty, too long,
// control characters, blanks at either end, or anything else the INI reader
// would not give back unchanged), when a name to add could never be delivered
// to (platform::IsDeliverableStationName), or when the list cannot be written.
bool UpdateStationList(bool add, const std::string& station, const std::string& settings_file);

// SetMessage: CLIENT names the station; MESSAGE "0" or empty removes it,
// anything else adds it.
void HandleSetMessage(const PartsRequest& request);

// Starts Nudra (in the program's folder) with the new-order message and the
// settings file, without waiting. Skipped when the command line it stands for
// would exceed 355 characters.
void StartNotifier(const std::string& order_no);

// "\"Neuer Ulvent Auftrag <order> eingetroffen\"", the double quotes included.
std::string NewOrderMessage(const std::string& order_no);

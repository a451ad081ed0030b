// Nudra, the station notifier: sends one text to every station of the
// [MESSAGE_TO_STATIONS] list of an INI file.
//
// Started without a shell: argv[1] is the message in double quotes, argv[2]
// the INI path. Station names and the message are converted strictly from the
// ANSI code page; a station that cannot be converted, or whose name or
// message is too long, is skipped. Nothing is ever reported.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Limits, in UTF-16 units after conversion: a name of 60 or a message of 300
// units is skipped.
constexpr std::size_t kStationNameLimit = 60;
constexpr std::size_t kMessageLimit = 300;
// The arguments stand for a command line of at most 255 characters.
constexpr std::size_t kArgumentTextCapacity = 255;

struct NotifierArguments {
  std::string message;   // without its double quotes, ANSI code page
  std::string iniPath;
};

// args as main receives them. False when the message (the text between the
// first pair of double quotes of argv[1]) or the INI path is missing, or the
// arguments exceed their capacity.
bool ParseNotifierArguments(const std::vector<std::string>& args, NotifierArguments& out);

// Sends the message to each station from STATION_1 up to the first missing or
// empty key, in that order. Returns the number of stations delivered to.
int NotifyStations(const NotifierArguments& arguments);

// The strict ANSI -> UTF-8 conversion; false when a character cannot be
// converted or the text has limit UTF-16 units or more.
bool ConvertForDelivery(const std::string& ansi, std::size_t limit, std::string& utf8);

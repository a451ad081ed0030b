// Starting the station notifier Nudra, as Brisko and Dravo do when something
// arrives that the catalogue users should notice.
#pragma once
#include <cstddef>
#include <string>

// The command line the services build ("<folder>/Nudra <message> <ini>", "Nudra.exe" on Windows)
// holds at most this many characters.
constexpr std::size_t kNotifierCommandLineCapacity = 355;

// Starts the Nudra of the program's own folder with argv[1] = the message (in
// its double quotes) and argv[2] = the INI file with the station list, without
// a shell and without waiting. Skipped (false) when the command line would
// exceed its capacity; false also when the program cannot be started.
bool StartStationNotifier(const std::string& quoted_message, const std::string& ini_path);

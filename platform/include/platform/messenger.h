// Network messages to workstations (the mailbox in place of the messenger service).
//
// A delivery appends the message in UTF-8 and a line feed to the file
// <NUDRA_MAILBOX>/<station> (default folder /var/spool/zuva/messages). A station
// name that IsDeliverableStationName refuses is never delivered to, nor is a
// station whose file in the mailbox is a symbolic link. The mailbox
// folder is created when missing. Each message is appended with one write in
// append mode, so messages of concurrent senders never interleave.
#pragma once
#include <string>

namespace platform {

// True when the station name can be a file name inside the mailbox on every
// platform. Refused: an empty name; "/", "\\", ":", "..", NUL and the other
// control characters; a trailing dot or blank; a Windows device name (CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, also with a superscript
// 1-3, in any letter case, with or without an extension). The rule is the
// same on every platform, so that a station list means the same everywhere;
// the name may be in the ANSI code page or UTF-8.
bool IsDeliverableStationName(const std::string& station);

// station and message are UTF-8. False when the station name is refused or
// the mailbox cannot be written.
bool SendNetworkMessage(const std::string& station, const std::string& message);

}  // namespace platform

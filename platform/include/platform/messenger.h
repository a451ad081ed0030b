// Network messages to workstations (the mailbox in place of the messenger service).
//
// A delivery appends the message in UTF-8 and a line feed to the file
// <NUDRA_MAILBOX>/<station> (default folder /var/spool/zuva/messages). A station
// name that is empty or holds "/" or ".." is never delivered to, nor is a
// station whose file in the mailbox is a symbolic link. The mailbox
// folder is created when missing. Each message is appended with one write in
// append mode, so messages of concurrent senders never interleave.
#pragma once
#include <string>

namespace platform {

// station and message are UTF-8. False when the station name is refused or
// the mailbox cannot be written.
bool SendNetworkMessage(const std::string& station, const std::string& message);

}  // namespace platform

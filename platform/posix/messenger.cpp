#include "platform/messenger.h"
#include "platform/environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/folders.h"

namespace platform {

namespace {

std::string MailboxFolder() {
  const std::string named = EnvironmentText("NUDRA_MAILBOX");
  return named.empty() ? "/var/spool/zuva/messages" : named;
}

}  // namespace

bool SendNetworkMessage(const std::string& station, const std::string& message) {
  // A station name becomes a file name inside the mailbox: it must not leave it.
  if (!IsDeliverableStationName(station)) return false;
  std::string folder = MailboxFolder();
  if (!FolderExists(folder) && !CreateFolders(folder)) return false;
  // A station's file that is a link could point anywhere outside the mailbox:
  // it is refused. A pipe without a reader fails instead of blocking the sender.
  int fd = open(JoinPath(folder, station).c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  // One write per delivery, so concurrent senders never interleave a message.
  // A signal before anything was written leaves nothing to undo: write again.
  std::string record = message + "\n";
  ssize_t written;
  do {
    written = write(fd, record.data(), record.size());
  } while (written < 0 && errno == EINTR);
  bool closed = close(fd) == 0;
  return written == static_cast<ssize_t>(record.size()) && closed;
}

}  // namespace platform

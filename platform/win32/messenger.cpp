#include "platform/messenger.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/environment.h"
#include "wide_text.h"

namespace platform {

namespace {

std::string MailboxFolder() {
  const std::string named = EnvironmentText("NUDRA_MAILBOX");
  if (!named.empty()) return named;
  std::string program_data;
  if (!GetSpecialFolder(SpecialFolder::ProgramData, program_data)) return "";
  return JoinPath(program_data, "Zuva/messages");
}

// A station's file that is a link (a reparse point) could point anywhere
// outside the mailbox: it is refused.
bool IsReparsePoint(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return !GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

bool SendNetworkMessage(const std::string& station, const std::string& message) {
  // A station name becomes a file name inside the mailbox: it must not leave it.
  if (!IsDeliverableStationName(station)) return false;
  const std::string folder = MailboxFolder();
  if (folder.empty() || (!FolderExists(folder) && !CreateFolders(folder))) return false;
  // Append access only: every write lands at the end of the file, so
  // concurrent senders never interleave a message.
  HANDLE file = CreateFileW(Wide(JoinPath(folder, station)).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string record = message + "\n";
  DWORD written = 0;
  const bool ok = !IsReparsePoint(file) &&
                  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
                  written == record.size();
  return CloseHandle(file) && ok;
}

}  // namespace platform

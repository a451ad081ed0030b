#include "platform/message_box.h"

#include <windows.h>

#include "platform/environment.h"
#include "wide_text.h"

namespace platform {

void ShowMessageBox(const std::string& text) {
  if (EnvironmentText("ZUVA_MESSAGE_BOX") == "stderr") {
    WriteMessageBoxLine(text);
    return;
  }
  // No owner window is known inside the host application: task-modal keeps
  // the host's windows from being used until the box is closed.
  MessageBoxW(nullptr, Wide(text).c_str(), L"Zuva", MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND);
}

}  // namespace platform

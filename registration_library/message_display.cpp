// The debug display through the catalogue's message-display library, and the
// platform's message box for the library's own complaints.
#include <string>

#include "kolvit_app.h"
#include "platform/message_box.h"

std::string ProviderText(long number) {
  const char* text = CPR_GetTestText(number);
  return text != nullptr ? text : "";
}

bool LoadMessageLibrary(CKolvitApp& app, const std::string& settings_file, int owner) {
  MessageDisplay& display = app.display;
  display.settingsFile = settings_file;
  display.owner = owner;
  display.show = nullptr;
  display.library.Unload();
  if (!display.library.Load("ZuvaMsg.dll")) {
    platform::ShowMessageBox(display.library.error());
    return false;
  }
  display.show = reinterpret_cast<ShowZuvaMsgFunction>(display.library.Symbol("ShowZuvaMsg"));
  // Looked up as the catalogue's own callers do; never called.
  [[maybe_unused]] void* extended = display.library.Symbol("ShowZuvaMsgExt");
  if (display.show == nullptr) {
    platform::ShowMessageBox("Access-Error: 'ShowZuvaMsg'");
    return false;
  }
  return true;
}

int ShowDebugMessage(CKolvitApp& app, const std::string& text) {
  const MessageDisplay& display = app.display;
  if (display.show == nullptr) return -1;
  const std::string caption = ProviderText(KOLVIT_TEXT_DEBUG_CAPTION);
  return display.show(0, display.settingsFile.c_str(), 0, 2, text.c_str(), caption.c_str(), display.owner, -1, 0);
}

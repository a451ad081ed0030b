#include "platform/message_box.h"

namespace platform {

// No desktop to show a box on: the line on standard error is the box.
void ShowMessageBox(const std::string& text) { WriteMessageBoxLine(text); }

}  // namespace platform

// A modal message box for a library that runs inside someone else's program
// (Kolvit): the user must see the complaint even though the library owns no
// window.
//
// On Linux the box is one line on standard error: the text with every LF
// written as "\n" and every CR as "\r", then a line feed, in one write.
// On Windows it is the system's message box (task-modal, OK button), unless
// the environment variable ZUVA_MESSAGE_BOX is "stderr": then it is the same
// line as on Linux, which keeps tests and unattended runs off the screen.
// The text is in the ANSI code page. Returns when the user has closed the box.
#pragma once
#include <string>

namespace platform {

void ShowMessageBox(const std::string& text);

// The line a message box becomes on standard error, line feed included.
std::string MessageBoxLine(const std::string& text);
// Writes MessageBoxLine(text) to standard error with one write.
void WriteMessageBoxLine(const std::string& text);

}  // namespace platform

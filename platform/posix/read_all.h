// Reading a whole open file, shared by the INI engine and the file helpers.
#pragma once
#include <string>

namespace platform {

enum class ReadFrom { kPosition, kStart };

// Every byte from the descriptor's position (or the file's start) to the end
// of the file. The bytes go straight into the string: a large bounce buffer on
// the stack would cost a page fault for each fresh page. False on a read error,
// with bytes empty.
bool ReadAll(int fd, std::string& bytes, ReadFrom from = ReadFrom::kPosition);

}  // namespace platform

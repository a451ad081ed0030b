#include "toolkit/notifier_start.h"

#include "platform/folders.h"
#include "platform/process.h"

bool StartStationNotifier(const std::string& quoted_message, const std::string& ini_path) {
  const std::string program = platform::JoinPath(platform::ProgramFolder(), platform::ExecutableFileName("Nudra"));
  if (program.size() + 1 + quoted_message.size() + 1 + ini_path.size() > kNotifierCommandLineCapacity) {
    return false;
  }
  return platform::StartProgram(program, {program, quoted_message, ini_path});
}

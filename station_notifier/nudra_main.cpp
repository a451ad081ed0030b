// Nudra: started by the services without waiting; always ends with 0.
#include <string>
#include <vector>

#include "notifier.h"
#include "platform/folders.h"
#include "toolkit/program_frame.h"

int main(int argc, char** argv) {
  // Nothing is reported, whatever happens.
  return RunProgram([argc, argv] {
    if (platform::ProgramFolder().empty()) return;
    NotifierArguments arguments;
    if (ParseNotifierArguments(std::vector<std::string>(argv, argv + argc), arguments)) {
      NotifyStations(arguments);
    }
  });
}

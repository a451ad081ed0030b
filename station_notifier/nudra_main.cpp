// Nudra: started by the services without waiting; always ends with 0.
#include <string>
#include <vector>

#include "notifier.h"
#include "platform/folders.h"

int main(int argc, char** argv) {
  try {
    if (platform::ProgramFolder().empty()) return 0;
    NotifierArguments arguments;
    if (ParseNotifierArguments(std::vector<std::string>(argv, argv + argc), arguments)) {
      NotifyStations(arguments);
    }
  } catch (...) {
    // Nothing is reported, whatever happens.
  }
  return 0;
}

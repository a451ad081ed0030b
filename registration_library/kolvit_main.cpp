// kolvit: registers a service at the backbone, withdraws it, or puts this
// workstation on Dravo's station list, through the three exports of
// libKolvit.so, without the catalogue application.
//
//   kolvit register   SETTINGS_FILE SERVICE
//   kolvit unregister SETTINGS_FILE SERVICE
//   kolvit client on|off SETTINGS_FILE SERVICE_PATH
//
// Prints the result (1 or 0), the error code and, when there is one, the
// error text on one line; exits with 0 on success, 1 on failure and 2 when
// the call could not be made.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "toolkit/program_frame.h"

namespace {

using RegServiceFunction = int (*)(const char*, const char*, const char*, char*, char*);
using RegClientFunction = int (*)(const char*, unsigned char, const char*, const char*, char*, char*);

constexpr int kUsageError = 2;

int Usage() {
  std::fputs(
      "usage: kolvit register SETTINGS_FILE SERVICE\n"
      "       kolvit unregister SETTINGS_FILE SERVICE\n"
      "       kolvit client on|off SETTINGS_FILE SERVICE_PATH\n",
      stderr);
  return kUsageError;
}

// Kolvit is found as the catalogue application finds it: in this program's
// folder, the lib folder beside it, or the system's search. Its load-time
// dependency Provide is loaded first from the same places, so that a library
// lying beside Kolvit is found without a run path.
bool LoadKolvit(platform::DynamicLibrary& provide, platform::DynamicLibrary& kolvit) {
  provide.Load("Provide.dll");
  if (kolvit.Load("Kolvit.dll")) return true;
  std::fprintf(stderr, "kolvit: %s\n", kolvit.error().c_str());
  return false;
}

int Report(int result, const std::vector<char>& code, const std::vector<char>& text) {
  std::printf("%d %s%s%s\n", result, code.data(), text[0] != '\0' ? " " : "", text.data());
  return result == 1 ? 0 : 1;
}

int RunKolvit(int argc, char** argv) {
  if (argc != 4 && argc != 5) return Usage();
  const std::string action = argv[1];
  const bool is_client = action == "client";
  if (is_client ? argc != 5 : (argc != 4 || (action != "register" && action != "unregister"))) return Usage();
  if (is_client && std::strcmp(argv[2], "on") != 0 && std::strcmp(argv[2], "off") != 0) return Usage();

  platform::DynamicLibrary provide, kolvit;
  if (!LoadKolvit(provide, kolvit)) return kUsageError;
  // The sizes the catalogue application gives: exactly these, so that a
  // sanitizer sees any write beyond them.
  std::vector<char> code(30, '\0'), text(256, '\0');
  int result = 0;
  if (is_client) {
    auto function = reinterpret_cast<RegClientFunction>(kolvit.Symbol("ZuvaRegClient"));
    if (function == nullptr) return kUsageError;
    const unsigned char on = std::strcmp(argv[2], "on") == 0 ? 1 : 0;
    result = function(argv[3], on, argv[4], "", code.data(), text.data());
  } else {
    auto function =
        reinterpret_cast<RegServiceFunction>(kolvit.Symbol(action == "register" ? "ZuvaRegService" : "ZuvaUnregService"));
    if (function == nullptr) return kUsageError;
    result = function(argv[2], argv[3], "", code.data(), text.data());
  }
  return Report(result, code, text);
}

}  // namespace

// The frame sets the standard streams to bytes (no CR before the line feeds
// on any platform) and reports a call that ended in an exception as one that
// could not be made.
int main(int argc, char** argv) {
  return RunProgram([argc, argv] { return RunKolvit(argc, argv); }, kUsageError);
}

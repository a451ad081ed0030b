// The library's three exports. Each one works on the one CKolvitApp of the
// library, copies the outcome into the caller's buffers (cut to their sizes)
// and lets nothing escape but its result.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "kolvit_app.h"

#define KOLVIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Lives as long as the library; its destructor releases the display library,
// so that unloading Kolvit leaves nothing behind.
CKolvitApp theApp;

std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

void CopyOut(const std::string& text, char* buffer, std::size_t capacity) {
  if (buffer == nullptr) return;
  const std::size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// What a successful call leaves in the caller's buffers: the refusal that a
// fallback recovered, else "ZUVA000" and an empty text (also when nothing was
// sent).
void SetSuccessRecord() {
  if (theApp.recoveredRefusal) {
    theApp.SetError(theApp.recoveredRefusal->code, theApp.recoveredRefusal->text);
  } else {
    theApp.SetError("ZUVA000", "");
  }
}

// Runs one export's work and fills the caller's buffers: the success record,
// or the error.
template <typename Work>
int RunExport(char* error_code, char* error_text, Work work) {
  bool done = false;
  theApp.recoveredRefusal.reset();
  try {
    done = work();
  } catch (const std::exception& error) {
    theApp.SetError("ZUVA006E", error.what());
  } catch (...) {
    theApp.SetError("ZUVA006E", "");
  }
  if (done) SetSuccessRecord();
  CopyOut(theApp.errorCode, error_code, kErrorCodeCapacity);
  CopyOut(theApp.errorText, error_text, kErrorTextCapacity);
  return done ? 1 : 0;
}

}  // namespace

KOLVIT_EXPORT int ZuvaRegService(const char* ini, const char* service, const char* /*unused*/, char* error_code,
                                 char* error_text) {
  return RunExport(error_code, error_text,
                   [&] { return RegisterService(theApp, TextOrEmpty(ini), TextOrEmpty(service)); });
}

KOLVIT_EXPORT int ZuvaUnregService(const char* ini, const char* service, const char* /*unused*/, char* error_code,
                                   char* error_text) {
  return RunExport(error_code, error_text,
                   [&] { return UnregisterService(theApp, TextOrEmpty(ini), TextOrEmpty(service)); });
}

KOLVIT_EXPORT int ZuvaRegClient(const char* ini, unsigned char on, const char* service_path, const char* /*unused*/,
                                char* error_code, char* error_text) {
  return RunExport(error_code, error_text,
                   [&] { return RegisterClient(theApp, TextOrEmpty(ini), on != 0, TextOrEmpty(service_path)); });
}

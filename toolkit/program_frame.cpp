#include "toolkit/program_frame.h"

#include "platform/ini.h"
#include "platform/registry.h"

namespace {

// False when the request has been answered (or gets no answer) at start.
bool StartRequest(const ServiceProgram& program, ServiceRequest& request) {
  // The start-up values come from one read of the settings file.
  platform::ProfileReadOnce start_up_settings;
  if (!StartServiceRequest(request.cgi, program.start(), request.body)) return false;
  if (program.readSettings != nullptr) program.readSettings(CurrentSettings());
  return true;
}

void ServeRequest(const ServiceProgram& program) {
  // Nobody writes the registry while a request runs: one read serves the
  // settings folder and the catalogue installation alike.
  platform::RegistryReadOnce registry_read_once;
  ServiceRequest request;
  program.install(request.cgi);
  if (StartRequest(program, request)) program.handle(request);
}

}  // namespace

int RunService(const ServiceProgram& program) noexcept {
  return RunProgram([&program] { ServeRequest(program); });
}

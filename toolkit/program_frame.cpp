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

void ServeRequest(const ServiceProgram& program, const platform::RequestStreams& streams) {
  // Nobody writes the registry while a request runs: one read serves the
  // settings folder and the catalogue installation alike.
  platform::RegistryReadOnce registry_read_once;
  ServiceRequest request(false, streams);
  program.install(request.cgi);
  try {
    if (StartRequest(program, request)) program.handle(request);
  } catch (const std::bad_alloc&) {
    const ServiceStart& start = program.start();
    AnswerOutOfMemory(request, [&start] { SendException("0", start.getCode, start.getText); });
  }
}

// Before each request: no setting of the request before is in force, so a
// request answered before its settings are read (a GET) logs nothing to the
// debug log of the one before.
void ForgetRequestBefore() { InstallServiceSettings(ServiceSettings{}); }

}  // namespace

// What the request built is gone with the unwinding; its body goes too, to
// leave room for the answer, which is small.
void AnswerOutOfMemory(ServiceRequest& request, const std::function<void()>& answer) {
  std::string().swap(request.body);
  std::string().swap(request.cgi.body);
  if (request.cgi.Replied()) {
    ReportFailure("out of memory after the reply went out");
    return;
  }
  answer();
  ReportFailure("out of memory, the request was answered as not readable");
}

int RunCgiProgram(const std::function<void(const platform::RequestStreams&)>& serve) noexcept {
  const auto serve_one = [&serve](const platform::RequestStreams& streams) {
    RunProgram([&] {
      ForgetRequestBefore();
      serve(streams);
    });
  };
  return RunProgram([&serve_one] {
    if (platform::StartedAsFastCgiServer()) {
      platform::ServeFastCgiRequests(serve_one);
    } else {
      serve_one(platform::RequestStreams{stdin, stdout});
    }
  });
}

int RunService(const ServiceProgram& program) noexcept {
  return RunCgiProgram([&program](const platform::RequestStreams& streams) { ServeRequest(program, streams); });
}

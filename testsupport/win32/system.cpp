// Running programs and the environment on Windows.
#include "../system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "../../platform/win32/command_line.h"
#include "../../platform/win32/wide_text.h"
#include "testsupport/testsupport.h"

namespace testsupport {

std::string CreateTempFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, base) == 0) return "";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    std::swprintf(name, 64, L"zuva-test-%lu-%u-%u", GetCurrentProcessId(), GetTickCount(), attempt);
    const std::wstring folder = std::wstring(base) + name;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return platform::WithForwardSlashes(platform::Narrow(folder));
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return "";
}

// _putenv_s changes the C runtime's copy (getenv) and the process's own
// (GetEnvironmentVariable) together; an empty value would remove the variable.
void SetVariable(const std::string& name, const std::string& value) {
  if (value.empty()) {
    SetEnvironmentVariableW(platform::Wide(name).c_str(), L"");
    return;
  }
  _putenv_s(name.c_str(), value.c_str());
}

void UnsetVariable(const std::string& name) { _putenv_s(name.c_str(), ""); }

// Wine replaces SystemDrive in the environment of every process it starts.
bool ChildrenKeepSystemDrive() { return false; }

// Wine's ntdll exports its version; Windows' own has no such function.
bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

class Handle {
 public:
  Handle() = default;
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE* put() { return &handle_; }
  HANDLE get() const { return handle_; }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A pipe whose child end is inheritable and whose own end is not.
struct Pipe {
  Handle read;
  Handle write;
  bool Open(bool child_reads) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(read.put(), write.put(), &inheritable, 0)) return false;
    return SetHandleInformation(child_reads ? write.get() : read.get(), HANDLE_FLAG_INHERIT, 0) != 0;
  }
};

// "NAME=value" pairs, sorted without regard to case as Windows wants them,
// each ended by a NUL, the block by another. A Windows program needs
// SystemRoot, so it is passed on when the test's environment has none.
std::wstring EnvironmentBlock(EnvMap env) {
  const char* system_root = std::getenv("SystemRoot");
  bool has_system_root = false;
  for (const auto& entry : env) has_system_root = has_system_root || _stricmp(entry.first.c_str(), "SystemRoot") == 0;
  if (!has_system_root && system_root != nullptr) env["SystemRoot"] = system_root;
  std::vector<std::wstring> pairs;
  for (const auto& [name, value] : env) pairs.push_back(platform::Wide(name + "=" + value));
  std::sort(pairs.begin(), pairs.end(),
            [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  std::wstring block;
  for (const std::wstring& pair : pairs) block += pair + L'\0';
  return block + L'\0';
}

void ReadAllFrom(HANDLE pipe, std::string& out) {
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) out.append(buffer, read);
}

}  // namespace

RunResult RunProgram(const std::string& program_path, const EnvMap& env, const std::string& stdin_bytes,
                     const RunOptions& options) {
  RunResult result;
  Pipe input, output, error;
  if (!input.Open(true) || !output.Open(false) || !error.Open(false)) {
    ADD_FAILURE() << "cannot create pipes";
    return result;
  }
  // Only the child's three pipe ends pass to it.
  HANDLE inherited[3] = {input.read.get(), output.write.get(), error.write.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::unique_ptr<char[]> storage(new char[size]);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
  InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                            nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.read.get();
  startup.StartupInfo.hStdOutput = output.write.get();
  startup.StartupInfo.hStdError = error.write.get();
  startup.lpAttributeList = attributes;

  std::vector<std::string> args = {program_path};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::wstring command_line = platform::QuotedCommandLine(args);
  std::wstring environment = EnvironmentBlock(env);
  const std::wstring working_dir = platform::Wide(options.workingDir);
  PROCESS_INFORMATION started{};
  const BOOL created =
      CreateProcessW(platform::Wide(program_path).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
                     working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo, &started);
  DeleteProcThreadAttributeList(attributes);
  if (!created) {
    ADD_FAILURE() << "cannot start " << program_path << ": error " << GetLastError();
    return result;
  }
  CloseHandle(started.hThread);
  input.read.Close();
  output.write.Close();
  error.write.Close();

  // Each pipe has a thread of its own, so that neither side blocks on a full pipe.
  std::thread feeder([&input, &stdin_bytes] {
    DWORD written = 0;
    if (!stdin_bytes.empty()) {
      WriteFile(input.write.get(), stdin_bytes.data(), static_cast<DWORD>(stdin_bytes.size()), &written, nullptr);
    }
    input.write.Close();  // the child stopped reading, or all is written
  });
  std::thread error_reader([&error, &result] { ReadAllFrom(error.read.get(), result.err); });
  std::thread output_reader([&output, &result] { ReadAllFrom(output.read.get(), result.out); });

  // A timeout ends the program as SIGKILL would on Linux: exit code 128 + 9.
  if (WaitForSingleObject(started.hProcess, static_cast<DWORD>(options.timeoutSeconds) * 1000) != WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(started.hProcess, 137);
    WaitForSingleObject(started.hProcess, INFINITE);
  }
  feeder.join();
  error_reader.join();
  output_reader.join();
  DWORD exit_code = 0;
  result.exitCode = GetExitCodeProcess(started.hProcess, &exit_code) ? static_cast<int>(exit_code) : -1;
  CloseHandle(started.hProcess);
  return result;
}

// ReadDirectoryChangesW with one request always pending: Appeared collects
// what the finished requests found and puts in the next one.
struct NameWatch::State {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED pending{};
  alignas(DWORD) char buffer[65536];

  bool Request() {
    pending = OVERLAPPED{};
    pending.hEvent = event;
    return ReadDirectoryChangesW(folder, buffer, sizeof buffer, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &pending,
                                 nullptr) != 0;
  }
};

NameWatch::NameWatch(const std::string& folder) : state_(new State) {
  state_->folder = CreateFileW(platform::Wide(folder).c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  state_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->folder == INVALID_HANDLE_VALUE || state_->event == nullptr || !state_->Request()) {
    ADD_FAILURE() << "cannot watch " << folder;
  }
}

NameWatch::~NameWatch() {
  if (state_->folder != INVALID_HANDLE_VALUE) {
    CancelIoEx(state_->folder, &state_->pending);
    DWORD ignored = 0;
    GetOverlappedResult(state_->folder, &state_->pending, &ignored, TRUE);
    CloseHandle(state_->folder);
  }
  if (state_->event != nullptr) CloseHandle(state_->event);
}

std::vector<std::string> NameWatch::Appeared() {
  std::vector<std::string> names;
  DWORD size = 0;
  // A change reported a moment ago may still be on its way.
  while (WaitForSingleObject(state_->event, 200) == WAIT_OBJECT_0 &&
         GetOverlappedResult(state_->folder, &state_->pending, &size, FALSE)) {
    for (DWORD at = 0; size > 0;) {
      const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(state_->buffer + at);
      if (change->Action == FILE_ACTION_ADDED || change->Action == FILE_ACTION_RENAMED_NEW_NAME) {
        names.push_back(platform::Narrow(std::wstring(change->FileName, change->FileNameLength / sizeof(wchar_t))));
      }
      if (change->NextEntryOffset == 0) break;
      at += change->NextEntryOffset;
    }
    ResetEvent(state_->event);
    if (!state_->Request()) break;
  }
  return names;
}

}  // namespace testsupport

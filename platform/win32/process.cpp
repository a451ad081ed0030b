#include "platform/process.h"

#include <windows.h>

#include <memory>

#include "command_line.h"
#include "wide_text.h"

namespace platform {

namespace {

// The null device, inheritable, for one standard stream of the child.
class NullHandle {
 public:
  explicit NullHandle(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle_ = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  }
  ~NullHandle() {
    if (ok()) CloseHandle(handle_);
  }
  NullHandle(const NullHandle&) = delete;
  NullHandle& operator=(const NullHandle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The list of the only handles the child inherits.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

}  // namespace

// The child gets the null device as its standard streams and inherits no
// other handle (a pipe to the web server would keep the request open), the
// caller's environment, and no console window.
bool StartProgram(const std::string& program, const std::vector<std::string>& args) {
  std::wstring command_line = QuotedCommandLine(args.empty() ? std::vector<std::string>{program} : args);
  NullHandle input(GENERIC_READ);
  NullHandle output(GENERIC_WRITE);
  if (!input.ok() || !output.ok()) return false;
  InheritedHandles inherited({input.get(), output.get()});
  if (!inherited.ok()) return false;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = output.get();
  startup.lpAttributeList = inherited.get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(Wide(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                      &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

std::string ExecutableFileName(const std::string& program) { return program + ".exe"; }

}  // namespace platform

#include "platform/registry.h"

#include <windows.h>

#include "../common/ascii_text.h"
#include "../common/registry_file.h"
#include "wide_text.h"

namespace platform {

namespace {

// Registry texts are read into a buffer of 256 bytes with its terminator.
constexpr std::size_t kMaxValueBytes = 255;

bool RootKey(const std::string& root, HKEY& key) {
  static const struct {
    const char* name;
    HKEY key;
  } roots[] = {{"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
               {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
               {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
               {"HKEY_USERS", HKEY_USERS},
               {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}};
  for (const auto& candidate : roots) {
    if (SameName(root, candidate.name)) {
      key = candidate.key;
      return true;
    }
  }
  return false;
}

// An open key of the 32-bit view, the one a 32-bit installation writes (a
// 64-bit program would otherwise see the 64-bit view only).
class OpenKey {
 public:
  OpenKey(const std::string& root, const std::string& key_path) {
    HKEY root_key;
    if (!RootKey(root, root_key)) return;
    if (RegOpenKeyExW(root_key, Wide(key_path).c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~OpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Texts only (REG_SZ, and REG_EXPAND_SZ as it is stored); other types read as missing.
bool QueryText(HKEY key, const std::string& value_name, std::string& out) {
  const std::wstring name = Wide(value_name);
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  DWORD read = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &read) !=
      ERROR_SUCCESS) {
    return false;
  }
  text.resize(read / sizeof(wchar_t));
  // The stored terminator (or a text cut at a NUL) is not part of the value.
  const std::size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  out = Narrow(text).substr(0, kMaxValueBytes);
  return true;
}

}  // namespace

bool ReadRegistryText(const std::string& root, const std::string& key_path, const std::string& value_name,
                      std::string& out) {
  out.clear();
  const std::string file = NamedRegistryFile();
  if (!file.empty()) return ReadRegistryFileText(file, root, key_path, value_name, out);
  OpenKey key(root, key_path);
  return key.get() != nullptr && QueryText(key.get(), value_name, out);
}

}  // namespace platform

// The registry, read from a text file in the Windows .reg format.
//
// The file is named by ZUVA_REGISTRY (default /etc/zuva/registry.reg); a
// missing file is an empty registry. Header "Windows Registry Editor Version
// 5.00" or "REGEDIT4"; sections "[HKEY_LOCAL_MACHINE\SOFTWARE\X]"; values
// "Name"="text" with \\ and \" escapes; @="text" is the default value. Key
// paths and value names compare without regard to letter case. One view only.
// The file is read at every call, unless a RegistryReadOnce is alive. It may
// be UTF-8 (with or without a byte order mark) or, as regedit exports it,
// UTF-16LE with a byte order mark (converted to the ANSI code page). Values
// of other types (dword:, hex:) are not texts and read as missing; a key
// given twice holds the values of both, the later line winning; a "[-key]"
// section names no key.
#pragma once
#include <string>

namespace platform {

// Reads a value as text. root is a root key name such as "HKEY_LOCAL_MACHINE",
// key_path is backslash-separated ("SOFTWARE\\Brenlo\\KOVUS"), an empty
// value_name names the default value. False when the key or value is missing.
// The text is cut to 255 bytes.
bool ReadRegistryText(const std::string& root, const std::string& key_path,
                      const std::string& value_name, std::string& out);

// While an object of this class lives, the registry file is read at the first
// lookup only and later lookups answer from what was read. For a process that
// serves one request (a CGI service), which needs no edit made in the middle
// of it; a long-lived process that must see every edit simply holds none.
// Objects may nest; the kept text is dropped with the last one.
class RegistryReadOnce {
 public:
  RegistryReadOnce();
  ~RegistryReadOnce();
  RegistryReadOnce(const RegistryReadOnce&) = delete;
  RegistryReadOnce& operator=(const RegistryReadOnce&) = delete;
};

}  // namespace platform

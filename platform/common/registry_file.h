// Lookups in a registry file in the .reg format (the format registry.h
// describes). Shared by the Linux registry and the Windows one, which uses a
// file instead of the system's registry when ZUVA_REGISTRY names one.
#pragma once
#include <string>

namespace platform {

// ZUVA_REGISTRY's value, "" when it is unset or empty.
std::string NamedRegistryFile();

// ReadRegistryText of registry.h, answered from file.
bool ReadRegistryFileText(const std::string& file, const std::string& root, const std::string& key_path,
                          const std::string& value_name, std::string& out);

}  // namespace platform

#include "platform/registry.h"

#include "../common/registry_file.h"

namespace platform {

namespace {

std::string RegistryFilePath() {
  const std::string named = NamedRegistryFile();
  return named.empty() ? "/etc/zuva/registry.reg" : named;
}

}  // namespace

bool ReadRegistryText(const std::string& root, const std::string& key_path, const std::string& value_name,
                      std::string& out) {
  return ReadRegistryFileText(RegistryFilePath(), root, key_path, value_name, out);
}

}  // namespace platform

#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/files.h"

namespace fuzz {

namespace {

std::string MakeScratchFolder() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder =
        (error ? std::filesystem::path("/tmp") : base) / ("zuva-fuzz-" + std::to_string(random()));
    if (std::filesystem::create_directory(folder, error)) return folder.string();
  }
  Fail(__FILE__, __LINE__, "create_directory", "no scratch folder below " + base.string());
}

}  // namespace

const std::string& ScratchFolder() {
  static const std::string folder = MakeScratchFolder();
  return folder;
}

std::string ScratchPath(const std::string& relative) { return ScratchFolder() + "/" + relative; }

void WriteFile(const std::string& path, std::string_view bytes) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!platform::CreateFolders(folder) || !platform::ReplaceFileContent(path, std::string(bytes))) {
    Fail(__FILE__, __LINE__, "ReplaceFileContent", path);
  }
}

void SetEnvironment(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) != 0) Fail(__FILE__, __LINE__, "setenv", name);
}

std::string AsText(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::vector<std::string_view> SplitInput(std::string_view input, char separator, std::size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const std::size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  parts.push_back(input);
  return parts;
}

void Fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz

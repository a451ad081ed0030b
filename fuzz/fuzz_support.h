// Shared steps of the fuzz targets: a scratch folder for the process, input
// split into several files, and checks that stop the run with a message.
//
// The targets never touch the file system outside the scratch folder, never
// use the network and never start processes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A fresh folder below $TMPDIR (or /tmp), made on first use, without a
// trailing "/". It is left behind for a look after a finding.
const std::string& ScratchFolder();
// ScratchFolder() + "/" + relative.
std::string ScratchPath(const std::string& relative);

// Writes bytes to path (creating missing folders); stops the run when it cannot.
void WriteFile(const std::string& path, std::string_view bytes);

// Sets an environment variable of the fuzzing process.
void SetEnvironment(const char* name, const std::string& value);

// The input as text.
std::string AsText(const std::uint8_t* data, std::size_t size);

// The input cut at every separator byte, at most max_parts parts (the last
// one keeps the rest, separators included); always at least one part.
std::vector<std::string_view> SplitInput(std::string_view input, char separator, std::size_t max_parts);

// Reports what failed and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* file, int line, const char* condition, const std::string& detail);

}  // namespace fuzz

// Stops the run when condition is false; detail goes into the report.
#define FUZZ_CHECK(condition, detail)                                  \
  do {                                                                 \
    if (!(condition)) fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)

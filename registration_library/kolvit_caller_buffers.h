// What the library tests share: the exports' signatures and the caller's two
// buffers (30 and 256 bytes, the sizes the catalogue application gives) with
// guard bytes behind each, so that a write beyond them shows.
#pragma once
#include <cstddef>
#include <vector>

using RegService = int (*)(const char*, const char*, const char*, char*, char*);
using RegClient = int (*)(const char*, unsigned char, const char*, const char*, char*, char*);

struct CallerBuffers {
  static constexpr char kGuard = 0x5A;
  static constexpr std::size_t kGuardBytes = 16;
  std::vector<char> code = std::vector<char>(30 + kGuardBytes, kGuard);
  std::vector<char> text = std::vector<char>(256 + kGuardBytes, kGuard);
  bool GuardsIntact() const {
    for (std::size_t i = 30; i < code.size(); ++i) {
      if (code[i] != kGuard) return false;
    }
    for (std::size_t i = 256; i < text.size(); ++i) {
      if (text[i] != kGuard) return false;
    }
    return true;
  }
};

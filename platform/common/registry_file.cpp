// The registry as a text file in the .reg format: all of it on Linux, and on
// Windows when ZUVA_REGISTRY names a file (tests, portable installations).
#include "registry_file.h"
#include "platform/environment.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ascii_text.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace platform {

namespace {

// Registry texts are read into a buffer of 256 bytes with its terminator.
constexpr std::size_t kMaxValueBytes = 255;

// Lines of the file may end in CR LF.
constexpr const char* kLineBlanks = " \t\r";

std::string WithoutTrailingBackslashes(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// regedit writes UTF-16LE with a byte order mark; hand-written files are
// bytes, possibly behind a UTF-8 byte order mark.
std::string AsAnsiText(std::string bytes) {
  if (StripUtf8ByteOrderMark(bytes)) return bytes;
  if (bytes.compare(0, 2, "\xFF\xFE") != 0) return bytes;
  std::u16string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  std::string ansi;
  FromUtf16(text, kAnsiCodePage, ansi);
  return ansi;
}

std::vector<std::string> SplitRegistryLines(std::string bytes) {
  std::vector<std::string> lines;
  bytes = AsAnsiText(bytes);
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t lf = bytes.find('\n', start);
    if (lf == std::string::npos) lf = bytes.size();
    lines.push_back(bytes.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// ---------------------------------------------------------------------------
// The lines of the registry file, read once while a RegistryReadOnce lives.

using Lines = std::shared_ptr<const std::vector<std::string>>;

struct KeptRegistry {
  int scopes = 0;    // RegistryReadOnce objects alive
  std::string path;  // the file the lines came from; "" while none are kept
  Lines lines;
};

std::mutex& KeptRegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

KeptRegistry& Kept() {
  static KeptRegistry kept;
  return kept;
}

Lines ReadRegistryLines(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return std::make_shared<const std::vector<std::string>>();
  return std::make_shared<const std::vector<std::string>>(SplitRegistryLines(std::move(bytes)));
}

Lines RegistryLines(const std::string& path) {
  std::lock_guard<std::mutex> guard(KeptRegistryMutex());
  KeptRegistry& kept = Kept();
  if (kept.scopes == 0) return ReadRegistryLines(path);
  if (kept.path != path || !kept.lines) {
    kept.lines = ReadRegistryLines(path);
    kept.path = path;
  }
  return kept.lines;
}

// A quoted .reg string starting at text[at] == '"': its unescaped content,
// and at moves past the closing quote. None when it is not closed.
std::optional<std::string> ReadQuoted(const std::string& text, std::size_t& at) {
  std::string out;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      at = i + 1;
      return out;
    }
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) c = text[++i];
    out += c;
  }
  return std::nullopt;
}

struct ValueLine {
  std::string name;  // "" for the default value (@)
  std::string text;
};

// "Name"="text" or @="text"; other value types are not texts and are skipped.
std::optional<ValueLine> ParseValueLine(const std::string& line) {
  std::size_t at = 0;
  ValueLine value;
  if (line[0] == '@') {
    at = 1;
  } else if (line[0] == '"') {
    std::optional<std::string> name = ReadQuoted(line, at);
    if (!name) return std::nullopt;
    value.name = *name;
  } else {
    return std::nullopt;
  }
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size() || line[at] != '=') return std::nullopt;
  ++at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::optional<std::string> text = ReadQuoted(line, at);
  if (!text) return std::nullopt;
  value.text = *text;
  return value;
}

struct Lookup {
  std::string key;         // full path: root\key_path
  std::string valueName;  // empty: no value wanted
  std::optional<std::string> value;
};

// Walks the file once; later lines win over earlier ones, as an import would.
void ScanRegistry(const std::string& file, Lookup& lookup) {
  bool in_key = false;
  const Lines lines = RegistryLines(file);
  for (const std::string& raw : *lines) {
    std::string line = Trimmed(raw, kLineBlanks);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::size_t close = line.rfind(']');
      std::string path = line.substr(1, (close == std::string::npos ? line.size() : close) - 1);
      // "[-path]" deletes a key on import: it names no key.
      in_key = !path.empty() && path[0] != '-' && SameName(WithoutTrailingBackslashes(Trimmed(path, kLineBlanks)), lookup.key);
      continue;
    }
    if (!in_key) continue;
    std::optional<ValueLine> value = ParseValueLine(line);
    if (value && SameName(value->name, lookup.valueName)) lookup.value = value->text;
  }
}

std::string FullKeyPath(const std::string& root, const std::string& key_path) {
  return WithoutTrailingBackslashes(root + "\\" + key_path);
}

}  // namespace

std::string NamedRegistryFile() {
  return EnvironmentText("ZUVA_REGISTRY");
}

bool ReadRegistryFileText(const std::string& file, const std::string& root, const std::string& key_path,
                          const std::string& value_name, std::string& out) {
  out.clear();
  Lookup lookup;
  lookup.key = FullKeyPath(root, key_path);
  lookup.valueName = value_name;
  ScanRegistry(file, lookup);
  if (!lookup.value) return false;
  out = lookup.value->substr(0, kMaxValueBytes);
  return true;
}

RegistryReadOnce::RegistryReadOnce() {
  std::lock_guard<std::mutex> guard(KeptRegistryMutex());
  ++Kept().scopes;
}

RegistryReadOnce::~RegistryReadOnce() {
  std::lock_guard<std::mutex> guard(KeptRegistryMutex());
  KeptRegistry& kept = Kept();
  if (--kept.scopes == 0) {
    kept.path.clear();
    kept.lines.reset();
  }
}

}  // namespace platform

// Runs an INI operation script through the platform's INI engine: the same
// script language and result lines as ini_ops_win.c (see there), without
// "dump" (the written files are re-read by the Windows side).
//
// Usage: ini_ops_posix SCRIPT RESULTS
#include "platform/ini.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Any character outside 0-9, a-f and A-F counts as 0 rather than causing an error.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Decodes pairs of hex digits, e.g. "4142" gives "AB"; "-" stands for the empty string, and an odd
// trailing digit is dropped.
std::string FromHex(const std::string& token) {
  std::string bytes;
  if (token == "-") return bytes;
  for (std::size_t i = 0; i + 1 < token.size(); i += 2) {
    bytes += static_cast<char>(HexDigit(token[i]) * 16 + HexDigit(token[i + 1]));
  }
  return bytes;
}

// Empty input becomes "-", so no token is ever empty and single-space splitting keeps every
// argument in place.
std::string ToHex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// An empty list gives the bare line "l".
std::string ListLine(const std::vector<std::string>& names) {
  std::string line = "l";
  for (const std::string& name : names) line += " " + ToHex(name);
  return line;
}

// Splits on each single space, so two spaces in a row yield an empty token; an empty line yields
// no tokens and is rejected.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  std::istringstream stream(line);
  for (std::string token; std::getline(stream, token, ' ');) tokens.push_back(token);
  return tokens;
}

// One script line; false when the line is not understood.
bool RunLine(const std::vector<std::string>& t, std::string& path, std::ostream& out) {
  const std::string& op = t.empty() ? std::string() : t[0];
  auto text = [&](std::size_t i) { return FromHex(t[i]); };
  if (op == "case" && t.size() == 2) {
    path = t[1];
  } else if (op == "file" && t.size() == 2) {
    // Truncates the current case file, then writes the decoded bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text(1);
  } else if (op == "nofile") {
    // Failure, such as a missing file, is ignored.
    std::remove(path.c_str());
  } else if (op == "read" && t.size() == 4) {
    // std::stoul throws when the fourth token is not a number, which ends the program.
    out << "r " << ToHex(platform::ReadProfileString(text(1), text(2), path, std::stoul(t[3]))) << "\n";
  } else if (op == "keys" && t.size() == 2) {
    out << ListLine(platform::ReadProfileKeys(text(1), path)) << "\n";
  } else if (op == "sections") {
    out << ListLine(platform::ReadProfileSectionNames(path)) << "\n";
  } else if (op == "write" && t.size() == 4) {
    out << "w " << platform::WriteProfileString(text(1), text(2), text(3), path) << "\n";
  } else if (op == "delkey" && t.size() == 3) {
    out << "w " << platform::DeleteProfileKey(text(1), text(2), path) << "\n";
  } else if (op == "delsec" && t.size() == 2) {
    out << "w " << platform::DeleteProfileSection(text(1), path) << "\n";
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Exits with 2 on bad usage, an unopenable file or the first line that is not understood, keeping
// the results written so far.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ini_ops_posix SCRIPT RESULTS\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ofstream out(argv[2], std::ios::binary);
  if (!in || !out) {
    std::cerr << "ini_ops_posix: cannot open the script or the results\n";
    return 2;
  }
  std::string path;
  // path carries over between lines, so a "case" line must set it before any file operation uses
  // it.
  for (std::string line; std::getline(in, line);) {
    if (!RunLine(Tokens(line), path, out)) {
      std::cerr << "ini_ops_posix: bad script line\n";
      return 2;
    }
  }
  return 0;
}

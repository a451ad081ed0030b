#include "command_line.h"

#include "wide_text.h"

namespace platform {

namespace {

// Quoted when it holds a blank or a quote (or is empty); each quote escaped,
// and the backslashes before a quote or the closing quote doubled.
std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

std::wstring QuotedCommandLine(const std::vector<std::string>& args) {
  std::wstring line;
  for (const std::string& argument : args) {
    if (!line.empty()) line += L' ';
    line += QuotedArgument(Wide(argument));
  }
  return line;
}

}  // namespace platform

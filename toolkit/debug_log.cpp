/*
 * Gates debug-log writes on the current settings' debug value. The plain forms write whenever it
 * is nonzero, negative values included; the level forms write only from their level up. A block
 * goes out as three writes: start marker, text, end marker.
 */
#include "toolkit/debug_log.h"

namespace {

void WriteBlock(const char* start, const std::string& text, const char* end) {
  WriteDebugLog(start);
  WriteDebugLog(text);
  WriteDebugLog(end);
}

}  // namespace

bool DebugLogOn() { return CurrentSettings().debug != 0; }

bool DebugLogOn(int level) { return CurrentSettings().debug >= level; }

void DebugLogLine(const std::string& text) {
  if (DebugLogOn()) WriteDebugLog(text);
}

void DebugLogLine(const std::string& text, int level) {
  if (DebugLogOn(level)) WriteDebugLog(text);
}

void DebugLogBlock(const char* start, const std::string& text, const char* end) {
  if (DebugLogOn()) WriteBlock(start, text, end);
}

void DebugLogBlock(const char* start, const std::string& text, const char* end, int level) {
  if (DebugLogOn(level)) WriteBlock(start, text, end);
}

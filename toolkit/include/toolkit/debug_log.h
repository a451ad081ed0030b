// Records of the debug log: a line, or a block of text between two marker
// lines, written only while the debug log is on ([Settings] Debug of the
// program's settings file, read by InitServiceSettings).
//
// Operators' tools and the peers' support staff find a request in the log by
// these marker lines: keep their texts as they are, the misspelt
// "END Respone" of Halmo's order list included.
#pragma once
#include <string>

#include "toolkit/settings.h"

#define ZUVA_DEBUG_MARKER(title) "***********************" title "***********************"
inline constexpr const char* kDebugStart = ZUVA_DEBUG_MARKER("START");
inline constexpr const char* kDebugEnd = ZUVA_DEBUG_MARKER("END");
inline constexpr const char* kDebugRequestStart = ZUVA_DEBUG_MARKER("START Request");
inline constexpr const char* kDebugRequestEnd = ZUVA_DEBUG_MARKER("END Request");
inline constexpr const char* kDebugResponseStart = ZUVA_DEBUG_MARKER("START Response");
inline constexpr const char* kDebugResponseEnd = ZUVA_DEBUG_MARKER("END Response");
inline constexpr const char* kDebugOrderListResponseEnd = ZUVA_DEBUG_MARKER("END Respone");
inline constexpr const char* kDebugZuvaResponseStart = ZUVA_DEBUG_MARKER("START Response ZUVA");
inline constexpr const char* kDebugZuvaResponseEnd = ZUVA_DEBUG_MARKER("END Response ZUVA");
#undef ZUVA_DEBUG_MARKER
// The backbone client's step lines, a shorter form of their own.
#define ZUVA_TRACE_MARKER(title) "************** " title " *************"
inline constexpr const char* kTraceRequest = ZUVA_TRACE_MARKER("REQUEST");
inline constexpr const char* kTraceAnswer = ZUVA_TRACE_MARKER("Answer");
inline constexpr const char* kTraceError9 = ZUVA_TRACE_MARKER("Error 9");
inline constexpr const char* kTraceError13 = ZUVA_TRACE_MARKER("Error 13");
#undef ZUVA_TRACE_MARKER

// The debug log is on when Debug is anything but 0.
bool DebugLogOn();
// Halmo grades its records (1: requests and answers, 2: everything): a
// record of `level` is written when Debug is at least that level.
bool DebugLogOn(int level);

void DebugLogLine(const std::string& text);
void DebugLogLine(const std::string& text, int level);
// The start marker, the text and the end marker.
void DebugLogBlock(const char* start, const std::string& text, const char* end);
void DebugLogBlock(const char* start, const std::string& text, const char* end, int level);

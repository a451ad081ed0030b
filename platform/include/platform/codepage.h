// Code-page conversion between the ANSI code page, UTF-16 and UTF-8 (iconv;
// on Windows MultiByteToWideChar and WideCharToMultiByte, whose ANSI code
// page is the machine's unless ZUVA_ANSI_CODEPAGE names one: UTF-8, CP<n>,
// WINDOWS-<n>, ISO-8859-<n> or a number).
//
// Code page numbers follow Windows: 0 is the ANSI code page (Windows-1252, or
// the iconv character set named by ZUVA_ANSI_CODEPAGE), 65001 is UTF-8, 1252
// and other numbers name "CP<n>".
//
// The plain conversions behave like the Windows calls without flags: a byte
// sequence that is invalid in the source becomes U+FFFD (one per byte), a
// character that the target cannot hold becomes "?" (an unpaired surrogate
// becomes the target's U+FFFD when it has one); they fail only when a code
// page is unknown. The strict conversions fail on the first invalid or
// unrepresentable character and leave out empty.
//
// Windows-1252 leaves the bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined;
// as on Windows they map to U+0081, U+008D, U+008F, U+0090 and U+009D and
// back, so every ANSI byte survives a round trip.
#pragma once
#include <string>

namespace platform {

constexpr unsigned kAnsiCodePage = 0;
constexpr unsigned kUtf8CodePage = 65001;

bool ToUtf16(const std::string& in, unsigned code_page, std::u16string& out);
bool FromUtf16(const std::u16string& in, unsigned code_page, std::string& out);
bool ToUtf16Strict(const std::string& in, unsigned code_page, std::u16string& out);
bool FromUtf16Strict(const std::u16string& in, unsigned code_page, std::string& out);

}  // namespace platform

// The standard streams of a program.
#pragma once

namespace platform {

// Makes standard input, output and error carry bytes unchanged: a CGI body or
// reply keeps its CR LF and a Ctrl-Z is no end of file. Nothing to do on
// Linux; on Windows the C runtime translates line ends unless told. Called
// once at the start of main, before anything is read or written.
void UseBinaryStandardStreams();

}  // namespace platform

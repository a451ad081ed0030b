// The programs StartProgram started (process.cpp), for the FastCGI loop that
// reaps them between requests (fastcgi.cpp): one list of children, one reaper.
#pragma once

namespace platform {

// Reaps the started programs that have ended; never waits.
void ReapEndedPrograms();

}  // namespace platform

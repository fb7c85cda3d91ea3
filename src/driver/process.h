// The process around a run: standard streams that are really open, a reader that goes
// away without ending the process, entering the working directory, and whether the
// transcript reached standard output. Shared by topoprep and topoprep-view.
#pragma once

#include <cstdio>
#include <string>

namespace topoprep {

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no file the run
// opens takes their place, and ignores SIGPIPE, so that a reader that stops early makes
// writes fail instead of ending the run. Returns whether standard output was closed (its
// transcript is then lost).
bool secureStandardStreams();

// Makes `directory` the working directory; false with "DIR: reason" in `error`.
bool enterDirectory(const std::string& directory, std::string& error);

// Flushes `out`; false with the reason in `reason` when anything written to it was lost.
bool transcriptWritten(std::FILE* out, bool wasClosed, std::string& reason);

}  // namespace topoprep

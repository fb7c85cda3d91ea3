// One run of topoprep in the current working directory: the four stages in their order,
// the transcript, and the exit status (0 success, 1 failure). Nothing here ends the
// process, so tests and fuzzers can drive whole runs in-process.
#pragma once

#include <cstdio>

#include "output/console.h"

namespace topoprep {

// `keyboard` is read for the single-character wait after a missing study-area file.
int runTopoprep(const Console& console, std::FILE* keyboard);

}  // namespace topoprep

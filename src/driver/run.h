// One run of topoprep in the current working directory: the four stages in their order,
// the transcript, and the exit status (0 success, 1 failure). Nothing here ends the
// process, so tests and fuzzers can drive whole runs in-process.
#pragma once

#include <cstdio>
#include <functional>

#include "network/parallel.h"
#include "output/console.h"

namespace topoprep {

struct RunOptions {
    // Threads for reading the tile and formatting the grids; the output is the same for
    // every count.
    int threads = defaultThreadCount();
    // Called after each stage that ended well (1 to 4), e.g. to time the stages.
    std::function<void(int stage)> onStageEnd;
    // Where the lines that explain a failure go, after its message in the transcript.
    std::FILE* explanations = stderr;
};

// `keyboard` is read for the single-character wait after a missing study-area file.
int runTopoprep(const Console& console, std::FILE* keyboard, const RunOptions& options = {});

}  // namespace topoprep

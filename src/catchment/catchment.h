// topoprep-catchment: from a gauge and a hydrographic dataset to a working directory ready
// for topoprep. Nothing here ends the process, so tests can drive it in-process.
#pragma once

#include <cstdio>

#include "catchment/options.h"

namespace topoprep::catchment {

// Runs the command: the summary on `out`, a failure's message (and its detail lines) on
// `err`. Returns 0, or 1 after a failure. GDAL must have been started (startGdal).
int runCatchment(const CatchmentOptions& options, std::FILE* out, std::FILE* err);

}  // namespace topoprep::catchment

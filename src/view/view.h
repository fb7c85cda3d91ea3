// topoprep-view: the quicklook pictures (and, on request, GDAL descriptions of the binary
// rasters) of a finished run, written into output/quicklook/ of its working directory.
#pragma once

#include <cstdio>
#include <string>

#include "network/parallel.h"
#include "output/console.h"

namespace topoprep::view {

// Whether --vector is built in (it needs GDAL).
bool vectorBuiltIn();

struct ViewOptions {
    std::string directory = ".";  // the run's working directory
    bool writeVrt = false;
    bool writeVector = false;            // output/quicklook/rivers.gpkg
    std::int32_t minCells = 100;         // a river's cells: flowAcc from this on
    int threads = defaultThreadCount();  // the pictures are the same for every count
};

// Reads the result grids, writes rivers.png, basins.png and terrain.png (and the .vrt
// files, and rivers.gpkg), printing a legend line per picture. Returns the exit status: 0, or 1
// after one message line on `errors` (and a line with the system's reason, where there is one).
int runView(const ViewOptions& options, const Console& console, std::FILE* errors = stderr);

}  // namespace topoprep::view

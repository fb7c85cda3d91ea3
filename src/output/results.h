// The eleven result rasters of a run, written from the cell grid in their fixed order:
// modDem.bin, modDem.asc, Row.asc, Col.asc, distance.asc, flowDir.bin, flowDir.asc,
// flowAcc.bin, flowAcc.asc, riverNum.bin, riverNum.asc.
#pragma once

#include <string>

#include "network/cell.h"
#include "output/ascii_grid.h"
#include "output/console.h"

namespace topoprep {

// Writes the files with their completion lines. Writing flowDir.asc turns every cell's
// `down` into the ESRI code written (negative values into the nodata integer). At the
// first file that cannot be created or written, fills `error` with its message and
// returns false; the files before it stay. `threads` format the ASCII grids side by side.
// At a failure, `detail` (when given) gets the file's path and the system's reason.
bool writeResults(CellGrid& grid, const GridHeader& header, const Console& console, int threads,
                  std::string& error, std::string* detail = nullptr);

}  // namespace topoprep

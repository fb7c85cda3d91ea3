// The outlet list "./output/riverNumList.dat": one line per cell whose `down` is 0, in
// row-major order, with its river number, flowAcc, column and row number (from the west
// and the south, starting at 1), and the cell centre in arc-seconds and degrees.
#pragma once

#include <string>

#include "network/cell.h"
#include "output/console.h"

namespace topoprep {

inline constexpr const char* kOutletListPath = "./output/riverNumList.dat";

// Reads `down` as left by the result rasters (ESRI codes, negative values already turned
// into the nodata integer). Fills `error` and returns false when the file cannot be
// created or written.
// At a failure, `detail` (when given) gets the file's path and the system's reason.
bool writeOutletList(const CellGrid& grid, const Console& console, std::string& error,
                     std::string* detail = nullptr);

}  // namespace topoprep

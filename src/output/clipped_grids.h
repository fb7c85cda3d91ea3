// The four clipped grids, written in layout A right after the tile has been read.
#pragma once

#include <string>

#include "input/input.h"
#include "output/ascii_grid.h"
#include "output/console.h"

namespace topoprep {

// Writes cutDem, cutDir, cutUpa and cutUpg in that order, each followed by its completion
// line. At the first file that cannot be created or written, fills `error` with its
// message and returns false; the files before it stay. `threads` format side by side.
// `detail` (when given) gets the failing file's path and the system's reason.
bool writeClippedGrids(const ClippedGrids& grids, const GridHeader& header, const Console& console,
                       int threads, std::string& error, std::string* detail = nullptr);

}  // namespace topoprep

// Tracing a catchment: every cell whose flow passes through a given cell, following the
// direction codes exactly as topoprep links cells (a cell takes up to eight inflows; a
// code 0, -1, no data or a step off the raster ends a path; a closed loop ends too).
#pragma once

#include <cstdint>
#include <vector>

#include "catchment/flow_codes.h"
#include "catchment/snap.h"

namespace topoprep::catchment {

struct Catchment {
    // Row-major indices of the raster's cells, the outlet cell first.
    std::vector<std::int64_t> cells;
    std::int64_t minRow = 0, maxRow = 0, minCol = 0, maxCol = 0;  // bounding box, inclusive
    std::int64_t seaNeighbours = 0;  // catchment cells next to a -1 cell
    bool onClosedLoop = false;       // the outlet cell's own flow comes back to it
};

// Traces the catchment of `outlet` in time linear in its cells, reading the blocks of
// `flow` it reaches (a block that cannot be read reads as no data and sets flow.error).
// Throws std::bad_alloc.
Catchment traceCatchment(FlowCodes& flow, CellPos outlet);

}  // namespace topoprep::catchment

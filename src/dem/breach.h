// Least-cost breaching (Lindsay 2016, "Efficient hybrid breaching-filling sink removal
// methods for flow path enforcement in digital elevation models"): each pit, from the
// lowest up, is drained by lowering the cells of the cheapest path from it to a lower cell
// or out of the land, where one exists within the limits; what no path drains is left
// for the filling that follows. Where a dam, a road or a bridge blocks a valley in the
// DEM, a cut through it keeps the valley's floor instead of a lake filled up behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "dem/dem_grid.h"

namespace topoprep::dem {

struct BreachLimits {
    std::int32_t maxLength = 100;  // cells on a path, the pit's own excluded
    double maxDepth = std::numeric_limits<double>::infinity();  // metres a cell is lowered
};

struct BreachStats {
    std::int64_t pits = 0;      // pits searched from (flats that drain as they are not counted)
    std::int64_t breached = 0;  // drained by a path
    std::int64_t cellsLowered = 0;
    double largestCut = 0;  // metres a cell was lowered, the most
};

// Lowers cells of `dem` (codes as classifyCells gives them, kept as they were) so that
// every pit that a path within `limits` can drain does: the path's cells are lowered to
// the pit's elevation and no further, so the flow runs along them to the lower cell or out
// of the land. `room` is 4 bytes a cell of scratch. A pit is a land cell not on the edge
// nor beside no data or sea without a lower neighbour.
BreachStats breachDepressions(DemGrid& dem, CellCodes& codes, const BreachLimits& limits,
                              std::byte* room);

}  // namespace topoprep::dem

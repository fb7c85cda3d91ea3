// Depression filling by priority flood (Barnes, Lehman and Mulla 2014, "Priority-Flood",
// the improved variant): the lowest surface without depressions, exactly (no epsilon
// added), and the sea of a DEM whose low coast is land in its data.
#pragma once

#include <cstdint>
#include <vector>

#include "dem/dem_grid.h"

namespace topoprep::dem {

// The cells at or below `level` that reach no data or the grid's edge through cells at or
// below it: 1 for sea, 0 for land and for no data.
std::vector<std::uint8_t> markSea(const DemGrid& dem, float level);

struct FillStats {
    std::int64_t depressions = 0;  // 8-connected groups of raised cells
    std::int64_t cellsRaised = 0;
    double largestDepth = 0;  // metres a cell was raised, the most
};

// Raises every cell (of a grid of fewer than 2^32 cells) to the lowest level from which it drains,
// without going up, to the grid's edge, to no data or to sea (`sea` as markSea gives it, or empty),
// which are never filled: every land cell is then left with a path to them that never climbs.
FillStats fillDepressions(DemGrid& dem, const std::vector<std::uint8_t>& sea);

}  // namespace topoprep::dem

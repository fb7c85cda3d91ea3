// Depression filling by priority flood (Barnes, Lehman and Mulla 2014, "Priority-Flood",
// the improved variant, with the slopes traced past the heap as Zhou, Sun and Fu 2016
// do): the lowest surface without depressions, exactly (no epsilon added).
#pragma once

#include <cstdint>

#include "dem/dem_grid.h"

namespace topoprep::dem {

struct FillStats {
    std::int64_t depressions = 0;  // 8-connected groups of raised cells
    std::int64_t cellsRaised = 0;
    double largestDepth = 0;  // metres a cell was raised, the most
};

// Raises every land cell (of a grid of fewer than 2^32 cells) to the lowest level from
// which it drains, without going up, to the grid's edge, to no data or to sea, which are
// never filled: every land cell is then left with a path to them that never climbs.
// `codes` as classifyCells gives them; they are the same afterwards.
FillStats fillDepressions(DemGrid& dem, CellCodes& codes);

}  // namespace topoprep::dem

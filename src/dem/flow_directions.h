// D8 directions of a filled DEM: the steepest descent, the drop divided by the distance
// between the cells' centres (east-west steps are shorter than north-south ones on
// geographic cells); ties go to the first neighbour from north clockwise. The cells of the
// DEM's edge are outlets, as the edge of topoprep's tile is; a land cell without a lower
// neighbour is an outlet too where it borders no data or sea; inside a
// flat it drains by the flat resolution of Barnes, Lehman and Mulla (2014, "An efficient
// assignment of drainage direction over flat surfaces"): towards the flat's low edges and
// away from its higher ones, the elevations left as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "dem/dem_grid.h"

namespace topoprep::dem {

struct DirectionStats {
    std::int64_t outlets = 0;
    std::int64_t flats = 0, flatCells = 0;  // resolved
    std::int64_t unresolved = 0;  // flat cells with no way out (none after fillDepressions)
};

// `dirs` gets a byte a cell (dem_grid.h's codes); `sea` as markSea gives it, or empty.
DirectionStats flowDirections(const DemGrid& dem, const std::vector<std::uint8_t>& sea,
                              const CellSpacing& spacing, std::vector<std::uint8_t>& dirs);

}  // namespace topoprep::dem

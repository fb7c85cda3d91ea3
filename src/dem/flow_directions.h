// D8 directions of a filled DEM: the steepest descent, the drop divided by the distance
// between the cells' centres (east-west steps are shorter than north-south ones on
// geographic cells); ties go to the first neighbour from north clockwise. The cells of the
// DEM's edge are outlets, as the edge of topoprep's tile is; a land cell without a lower
// neighbour is an outlet too where it borders no data or sea; inside a
// flat it drains by the flat resolution of Barnes, Lehman and Mulla (2014, "An efficient
// assignment of drainage direction over flat surfaces"): towards the flat's low edges and
// away from its higher ones, the elevations left as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dem/dem_grid.h"

namespace topoprep::dem {

struct DirectionStats {
    std::int64_t outlets = 0;
    std::int64_t flats = 0, flatCells = 0;  // resolved
    std::int64_t unresolved = 0;  // flat cells with no way out (none after fillDepressions)
};

// Gives every land cell of `codes` (as classifyCells gives them) its direction code.
// `room`, when given, holds 4 bytes a cell that the flats may use.
DirectionStats flowDirections(const DemGrid& dem, const CellSpacing& spacing, CellCodes& codes,
                              std::byte* room = nullptr);

}  // namespace topoprep::dem

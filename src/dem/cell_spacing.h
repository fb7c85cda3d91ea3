// The spacing of a geographic grid's cells for the directions: one north-south spacing and
// an east-west one for each row, on the WGS 84 ellipsoid, the same Earth as the cells' areas.
#pragma once

#include <cstdint>

#include "dem/dem_grid.h"

namespace topoprep::dem {

// Rows of `cellsize` degrees from the northern edge `north` down. Only the ratio of the two
// spacings in a row orders a cell's slopes: the east-west spacing is N cos(lat) / M of the
// north-south one (N and M the ellipsoid's radii of curvature at the row's latitude).
CellSpacing geographicSpacing(double north, double cellsize, std::int64_t rows);

}  // namespace topoprep::dem

// Areas of raster cells bounded by meridians and parallels, on the WGS 84 ellipsoid: exact
// for such cells (the ellipsoid's zone area between two parallels), so that a catchment's
// area is the sum of its cells' areas and can be set against a dataset's upstream area.
#pragma once

#include <cstdint>

#include "input/input.h"

namespace topoprep::gis {

// km2 of a cell `width` degrees wide between the parallels `south` and `north` (degrees).
double cellAreaKm2(double south, double north, double width);

// km2 of a cell in `row` (0 at the north) of a raster in degrees: the cells of a row share
// it.
double rowCellAreaKm2(const TileHeader& raster, std::int64_t row);

}  // namespace topoprep::gis

// Areas of raster cells bounded by meridians and parallels, on the WGS 84 ellipsoid: exact
// for such cells (the ellipsoid's zone area between two parallels), so that a catchment's
// area is the sum of its cells' areas and can be set against a dataset's upstream area.
#pragma once

#include <cstdint>

namespace topoprep::gis {

// km2 of a cell `width` degrees wide between the parallels `south` and `north` (degrees).
double cellAreaKm2(double south, double north, double width);

}  // namespace topoprep::gis

// Lengths of lines given by longitude and latitude, along geodesics on the WGS 84
// ellipsoid (PROJ's geodesic routines, exact to the nanometre), as a river's length
// through its cells' centres.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "input/input.h"

namespace topoprep::gis {

// Metres along the line through `points` (longitude, latitude in degrees), in order.
double wgs84LengthM(std::span<const std::array<double, 2>> points);

// The geodesic steps between neighbouring cell centres of a raster in degrees, computed
// once a row: a step's length depends only on its rows and whether it changes column.
struct CellStepLengths {
    std::vector<double> across;    // within row r, to the next column
    std::vector<double> down;      // from row r to row r + 1, same column
    std::vector<double> diagonal;  // from row r to row r + 1, next column

    // For the cells of `raster` (degrees), their centres placed as centrePoint places them.
    explicit CellStepLengths(const TileHeader& raster);

    // The step between the neighbouring cells (r1, c1) and (r2, c2).
    double step(std::int64_t r1, std::int64_t c1, std::int64_t r2, std::int64_t c2) const {
        const bool sideways = c1 != c2;
        if (r1 == r2) return across[static_cast<std::size_t>(r1)];
        const auto upper = static_cast<std::size_t>(r1 < r2 ? r1 : r2);
        return sideways ? diagonal[upper] : down[upper];
    }
};

}  // namespace topoprep::gis

// A digital elevation model in memory, as topoprep-dem conditions it: one flat array of
// 32-bit elevations in row-major order (row 0 the northernmost), NaN for no data, and the
// spacing of the cells' centres in metres, which decides the steepest descent.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "network/directions.h"

namespace topoprep::dem {

struct DemGrid {
    std::int64_t rows = 0, cols = 0;
    std::vector<float> z;  // rows * cols, NaN for no data

    std::int64_t cells() const { return rows * cols; }
    std::int64_t index(std::int64_t row, std::int64_t col) const { return row * cols + col; }
    bool inside(std::int64_t row, std::int64_t col) const {
        return row >= 0 && row < rows && col >= 0 && col < cols;
    }
    bool hasData(std::int64_t i) const { return !std::isnan(z[static_cast<std::size_t>(i)]); }
    float at(std::int64_t i) const { return z[static_cast<std::size_t>(i)]; }
};

// The step to neighbour k = down - 1 in the array: for cells whose eight neighbours are
// all inside the grid (none on its edge).
struct NeighbourOffsets {
    explicit NeighbourOffsets(std::int64_t cols) {
        for (int k = 0; k < 8; ++k)
            step[k] = kRowStep[k] * cols + kColStep[k];
    }
    std::int64_t step[8];
};

// Calls `visit(neighbour, k)` for each neighbour of `cell` inside the grid, k = down - 1
// (0 north, then clockwise).
template <class Visit>
void forEachNeighbour(const DemGrid& dem, std::int64_t cell, Visit&& visit) {
    const std::int64_t row = cell / dem.cols, col = cell % dem.cols;
    for (int k = 0; k < 8; ++k) {
        const std::int64_t r = row + kRowStep[k], c = col + kColStep[k];
        if (dem.inside(r, c)) visit(dem.index(r, c), k);
    }
}

// Metres between the centres of neighbouring cells: north-south the same everywhere,
// east-west a row's own (narrower towards the poles on geographic cells).
struct CellSpacing {
    double northSouth = 1;
    std::vector<double> eastWest;  // a row each; empty: northSouth everywhere
    double eastWestOf(std::int64_t row) const {
        return eastWest.empty() ? northSouth : eastWest[static_cast<std::size_t>(row)];
    }
};

// The direction of a cell, one byte: the neighbour index 1..8 of `down` (1 north, then
// clockwise), kDemOutlet where the flow leaves the land (an edge, no data or sea beside it),
// kDemSea for sea and kDemNoData for no data.
inline constexpr std::uint8_t kDemOutlet = 0;
inline constexpr std::uint8_t kDemSea = 9;
inline constexpr std::uint8_t kDemNoData = 10;
inline constexpr bool isDemFlow(std::uint8_t d) {
    return d >= 1 && d <= 8;
}

// The ESRI code topoprep-catchment reads: D8 codes, 0 for an outlet, -1 for sea, and
// `nodata` for no data.
inline constexpr std::int32_t esriCodeOfDem(std::uint8_t d, std::int32_t nodata) {
    return isDemFlow(d)      ? kEsriCodeOfDown[d]
           : d == kDemOutlet ? 0
           : d == kDemSea    ? kSeaCode
                             : nodata;
}

}  // namespace topoprep::dem

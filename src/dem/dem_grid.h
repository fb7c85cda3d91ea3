// A digital elevation model in memory, as topoprep-dem conditions it: one flat array of
// 32-bit elevations in row-major order (row 0 the northernmost), NaN for no data; a byte a
// cell that says what the cell is and, once known, where it drains; and the spacing of the
// cells' centres in metres, which decides the steepest descent.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "memory/blocks.h"
#include "network/directions.h"

namespace topoprep::dem {

// Begins the lives of `count` values of T in `bytes` (aligned for T, large enough), whose
// earlier values are no longer needed; for such T no code runs and no byte is touched.
template <class T>
T* takeOver(std::byte* bytes, std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T> &&
                  std::is_trivially_destructible_v<T>);
    std::uninitialized_default_construct_n(reinterpret_cast<T*>(bytes), count);
    return std::launder(reinterpret_cast<T*>(bytes));
}

struct DemGrid {
    std::int64_t rows = 0, cols = 0;
    // rows * cols elevations, NaN for no data: the start of `block`, whose room past them
    // the later passes take over (takeOver) once the elevations are no longer needed, so
    // that the run touches fresh memory once.
    float* z = nullptr;
    ByteBlock block;

    // Sizes the grid and its block of `bytesPerCell` (at least 4) bytes a cell, untouched.
    // Throws std::bad_alloc.
    void allocate(std::int64_t rowCount, std::int64_t colCount,
                  std::size_t bytesPerCell = sizeof(float)) {
        const auto count = static_cast<std::size_t>(rowCount * colCount);
        if (count > std::numeric_limits<std::size_t>::max() / bytesPerCell) throw std::bad_alloc();
        block.allocate(count * bytesPerCell);
        rows = rowCount;
        cols = colCount;
        z = takeOver<float>(block.data(), count);
    }
    std::int64_t cells() const { return rows * cols; }
    std::int64_t index(std::int64_t row, std::int64_t col) const { return row * cols + col; }
    bool inside(std::int64_t row, std::int64_t col) const {
        return row >= 0 && row < rows && col >= 0 && col < cols;
    }
    bool hasData(std::int64_t i) const { return !std::isnan(z[i]); }
    float at(std::int64_t i) const { return z[i]; }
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
// (0 north, then clockwise); `offsets` are the grid's, for the cells off its edge.
template <class Visit>
void forEachNeighbour(const DemGrid& dem, const NeighbourOffsets& offsets, std::int64_t cell,
                      Visit&& visit) {
    const std::int64_t row = cell / dem.cols, col = cell - row * dem.cols;
    if (row > 0 && col > 0 && row < dem.rows - 1 && col < dem.cols - 1) {
        for (int k = 0; k < 8; ++k)
            visit(cell + offsets.step[k], k);
        return;
    }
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

// The code of a cell, one byte: the neighbour index 1..8 of `down` (1 north, then
// clockwise), kDemOutlet where the flow leaves the land (an edge, no data or sea beside it),
// kDemSea for sea and kDemNoData for no data; kDemLand for land whose direction is not yet
// known. The passes keep their marks in it too, so that a run holds one byte a cell.
inline constexpr std::uint8_t kDemOutlet = 0;
inline constexpr std::uint8_t kDemSea = 9;
inline constexpr std::uint8_t kDemNoData = 10;
inline constexpr std::uint8_t kDemLand = 11;
inline constexpr bool isDemFlow(std::uint8_t d) {
    return d >= 1 && d <= 8;
}
inline constexpr bool isDemLand(std::uint8_t d) {
    return d != kDemSea && d != kDemNoData;
}
using CellCodes = Raster<std::uint8_t>;

// Every cell's code before conditioning: no data (NaN), sea (with `seaLevel`: the cells at
// or below it that reach no data or the grid's edge through such cells) or kDemLand.
CellCodes classifyCells(const DemGrid& dem, std::optional<float> seaLevel);

// True when a land cell may drain out of the land at once: on the grid's edge, or beside
// no data or sea.
bool bordersOutside(const DemGrid& dem, const CellCodes& codes, std::int64_t cell);

// The ESRI code topoprep-catchment reads: D8 codes, 0 for an outlet, -1 for sea, and
// `nodata` for no data.
inline constexpr std::int32_t esriCodeOfDem(std::uint8_t d, std::int32_t nodata) {
    return isDemFlow(d)      ? kEsriCodeOfDown[d]
           : d == kDemOutlet ? 0
           : d == kDemSea    ? kSeaCode
                             : nodata;
}

}  // namespace topoprep::dem

// The input side of a run: the study area, the tile header, where the study area lies
// in the tile, and the four rasters cut out of the tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "memory/blocks.h"

namespace topoprep {

// The rectangle of the tile to work on, read from "./clipArea.dat".
struct StudyArea {
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    double lonSW = 0;  // degrees
    double latSW = 0;  // degrees
};

// The elevation tile's header; the other three tiles are expected to share it.
struct TileHeader {
    std::int32_t ncols = 0;
    std::int32_t nrows = 0;
    double xllcorner = 0;
    double yllcorner = 0;
    double cellsize = 0;
    std::int32_t nodata = 0;  // written for blanked cells in every output
};

// Tile row and column of the study area's north-west cell.
struct ClipWindow {
    std::int32_t rowOffset = 0;
    std::int32_t colOffset = 0;
};

// The four tiles, in the order they are read and kept.
enum TileRole : int { kElevationTile = 0, kDirectionTile, kAreaTile, kCountTile, kTileCount };

// The study area cut out of the four tiles, row-major, row 0 north, in one block of
// `cellBytes` bytes per cell. Each row's share of the block holds the row's values of the
// four grids, one run of `cols` 4-byte values per grid in the order of the tiles
// (elevation, direction code, area, count), then whatever room is left. Within a row each
// grid's values lie together, so the threads that read different tiles fill different
// pages; and the room lets the flow network later build a row's records over the row's
// own bytes instead of asking for a second block as large.
struct ClippedGrids {
    static constexpr std::size_t kMinCellBytes = 16;

    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::size_t cellBytes = kMinCellBytes;
    ByteBlock block;

    // Sets the size and allocates the (untouched) block with `bytesPerCell` >=
    // kMinCellBytes. Throws std::bad_alloc.
    void allocate(std::int32_t rowCount, std::int32_t colCount, std::size_t bytesPerCell) {
        const auto cells = static_cast<std::size_t>(std::int64_t{rowCount} * colCount);
        if (cells > std::numeric_limits<std::size_t>::max() / bytesPerCell) throw std::bad_alloc();
        block.allocate(cells * bytesPerCell);
        rows = rowCount;
        cols = colCount;
        cellBytes = bytesPerCell;
    }

    // Where the value of tile `grid` at [row][col] lies in the block.
    std::size_t offsetOf(TileRole grid, std::int32_t row, std::int32_t col) const {
        const auto width = static_cast<std::size_t>(cols);
        return static_cast<std::size_t>(row) * width * cellBytes +
               (static_cast<std::size_t>(grid) * width + static_cast<std::size_t>(col)) * 4;
    }

    // The value of grid `grid` at [row][col], as the type that grid holds.
    template <class Value>
    Value value(TileRole grid, std::int32_t row, std::int32_t col) const {
        return block.load<Value>(offsetOf(grid, row, col));
    }
    void setElevation(std::int32_t row, std::int32_t col, float value) {
        block.store(offsetOf(kElevationTile, row, col), value);
    }
    void setDirection(std::int32_t row, std::int32_t col, std::int32_t code) {
        block.store(offsetOf(kDirectionTile, row, col), code);
    }
};

}  // namespace topoprep

// How a grid is cut into tiles for the conditioning in tiles: rows x columns of tiles in
// row-major order, the tiles of a row of the layout as high as each other and those of a
// column as wide, neighbours sharing their edges cell for cell.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace topoprep::dem {

// The sides of a tile, and the order in which a tile's edge cells are given side by side:
// the north and south rows west to east, the west and east columns north to south.
enum TileSide { kNorth, kSouth, kWest, kEast };

struct TileLayout {
    std::int64_t tileRows = 1, tileCols = 1;
    std::vector<std::int64_t> rowStart{0}, colStart{0};  // tileRows + 1, tileCols + 1

    // `gridRows` x `gridCols` cut as evenly as they come.
    static TileLayout even(std::int64_t gridRows, std::int64_t gridCols, std::int64_t tileRows,
                           std::int64_t tileCols) {
        TileLayout l;
        l.tileRows = tileRows;
        l.tileCols = tileCols;
        for (std::int64_t i = 1; i <= tileRows; ++i)
            l.rowStart.push_back(gridRows * i / tileRows);
        for (std::int64_t j = 1; j <= tileCols; ++j)
            l.colStart.push_back(gridCols * j / tileCols);
        return l;
    }
    // The layout of `tiles` (anything with rows and cols), `tileRows` x `tileCols` of them.
    template <class Tiles>
    static TileLayout of(const Tiles& tiles, std::int64_t tileRows, std::int64_t tileCols) {
        TileLayout l;
        l.tileRows = tileRows;
        l.tileCols = tileCols;
        for (std::int64_t i = 0; i < tileRows; ++i)
            l.rowStart.push_back(l.rowStart.back() +
                                 tiles[static_cast<std::size_t>(i * tileCols)].rows);
        for (std::int64_t j = 0; j < tileCols; ++j)
            l.colStart.push_back(l.colStart.back() + tiles[static_cast<std::size_t>(j)].cols);
        return l;
    }

    std::size_t tiles() const { return static_cast<std::size_t>(tileRows * tileCols); }
    std::int64_t gridRows() const { return rowStart.back(); }
    std::int64_t gridCols() const { return colStart.back(); }
    // Whether each of `tiles` (as many as the layout has) is of its place's size: what the
    // steps over the edges take for granted of the tiles' summaries.
    template <class Tiles>
    bool fits(const Tiles& tiles) const {
        if (tiles.size() != this->tiles()) return false;
        for (std::size_t t = 0; t < tiles.size(); ++t)
            if (tiles[t].rows != rowsOf(t) || tiles[t].cols != colsOf(t)) return false;
        return true;
    }
    std::int64_t rowsOf(std::size_t t) const {
        const std::int64_t i = static_cast<std::int64_t>(t) / tileCols;
        return rowStart[static_cast<std::size_t>(i + 1)] - rowStart[static_cast<std::size_t>(i)];
    }
    std::int64_t colsOf(std::size_t t) const {
        const std::int64_t j = static_cast<std::int64_t>(t) % tileCols;
        return colStart[static_cast<std::size_t>(j + 1)] - colStart[static_cast<std::size_t>(j)];
    }
    std::int64_t row0(std::size_t t) const {
        return rowStart[static_cast<std::size_t>(static_cast<std::int64_t>(t) / tileCols)];
    }
    std::int64_t col0(std::size_t t) const {
        return colStart[static_cast<std::size_t>(static_cast<std::int64_t>(t) % tileCols)];
    }
    // The tile that holds grid cell (row, col), and the cell's index (row * cols + col) in it.
    std::size_t owner(std::int64_t row, std::int64_t col, std::int64_t& cell) const {
        const auto i =
            std::upper_bound(rowStart.begin(), rowStart.end(), row) - rowStart.begin() - 1;
        const auto j =
            std::upper_bound(colStart.begin(), colStart.end(), col) - colStart.begin() - 1;
        const auto t = static_cast<std::size_t>(i * tileCols + j);
        cell = (row - rowStart[static_cast<std::size_t>(i)]) * colsOf(t) +
               (col - colStart[static_cast<std::size_t>(j)]);
        return t;
    }

    // Calls `touch(t, side, k, u, other, m)` for every pair of 8-neighbouring edge cells of
    // two tiles: cell k of tile t's `side` beside cell m of tile u's `other` side (a corner
    // cell of a diagonal neighbour as the first or last cell of its north side).
    template <class Touch>
    void forEachTouch(Touch&& touch) const {
        for (std::int64_t i = 0; i < tileRows; ++i) {
            for (std::int64_t j = 0; j < tileCols; ++j) {
                const auto t = static_cast<std::size_t>(i * tileCols + j);
                const std::int64_t rows = rowsOf(t), cols = colsOf(t);
                if (j + 1 < tileCols)
                    for (std::int64_t k = 0; k < rows; ++k)
                        for (std::int64_t m = std::max<std::int64_t>(0, k - 1);
                             m <= std::min(rows - 1, k + 1); ++m)
                            touch(t, kEast, k, t + 1, kWest, m);
                if (i + 1 < tileRows) {
                    const std::size_t u = t + static_cast<std::size_t>(tileCols);
                    for (std::int64_t k = 0; k < cols; ++k)
                        for (std::int64_t m = std::max<std::int64_t>(0, k - 1);
                             m <= std::min(cols - 1, k + 1); ++m)
                            touch(t, kSouth, k, u, kNorth, m);
                    if (j + 1 < tileCols) touch(t, kSouth, cols - 1, u + 1, kNorth, 0);
                    if (j > 0) touch(t, kSouth, 0, u - 1, kNorth, colsOf(u - 1) - 1);
                }
            }
        }
    }
};

}  // namespace topoprep::dem

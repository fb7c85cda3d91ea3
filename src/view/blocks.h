// The result grids reduced to picture size while they are read row by row: each picture
// pixel stands for a block of factor x factor cells, so a grid never has to be held whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "input/input.h"
#include "view/result_grid.h"

namespace topoprep::view {

inline constexpr std::int32_t kMaxSide = 2048;
// Small study areas are drawn with whole squares of pixels per cell, up to this long side.
inline constexpr std::int32_t kEnlargedSide = 600;

// Cells per picture side of a pixel: the smallest factor that brings both sides to at
// most kMaxSide.
std::int32_t reductionFactor(std::int32_t rows, std::int32_t cols);
// Pixels per side of a cell for a grid drawn cell by cell: floor(600 / long side), at
// least 1.
std::int32_t enlargementFactor(std::int32_t rows, std::int32_t cols);

struct BlockShape {
    std::int32_t factor = 1;
    std::int32_t width = 0;  // blocks; the picture has width x zoom pixels
    std::int32_t height = 0;
    std::int32_t cols = 0;  // cells
    std::int32_t rows = 0;
    std::int32_t zoom = 1;  // picture pixels per side of a block (1 when reduced)

    static BlockShape of(std::int32_t rows, std::int32_t cols);
    std::size_t pixels() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    // The columns [firstCol(x), endCol(x)) of the blocks in picture column x.
    std::int32_t firstCol(std::int32_t x) const { return x * factor; }
    std::int32_t endCol(std::int32_t x) const { return std::min(cols, (x + 1) * factor); }
    std::size_t pixel(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x);
    }
};

// The largest flow accumulation of each block (0 where the block has none), so that a
// river one cell wide stays connected. A mask of 0 and 1 (catchment.asc) reduces the same
// way: 1 where the block holds a cell of it.
struct AccumulationBlocks {
    TileHeader header;
    BlockShape shape;
    std::vector<std::int32_t> largest;

    void start(const TileHeader& gridHeader);
    void row(std::int32_t r, const std::int32_t* values);
};

// The most frequent river number of each block (the smallest on a tie; 0 where none).
struct RiverNumberBlocks {
    TileHeader header;
    BlockShape shape;
    std::vector<std::int32_t> number;
    std::vector<std::int32_t> pendingRows;  // the rows of the block row being read
    std::int32_t largest = 0;               // the largest river number of any cell

    void start(const TileHeader& gridHeader);
    void row(std::int32_t r, const std::int32_t* values);
};

// The terrain at picture scale: mean elevation of each block's cells with data (NaN where
// none has) and its hillshade in [0, 1], lit from the north-west.
struct Relief {
    BlockShape shape;
    Raster<float> elevation;
    std::vector<float> shade;
};

// The mean elevation of each block, summed block row by block row, so that only one block
// row's sums are held at a time.
struct ElevationBlocks {
    BlockShape shape;
    TileHeader header;
    Raster<float> mean;          // of the finished block rows; NaN where no cell has data
    std::vector<double> rowSum;  // per block of the block row being read
    std::vector<std::int32_t> rowCount;

    void start(const TileHeader& gridHeader);
    void row(std::int32_t r, const float* values);
    // The relief of the whole grid, read to its end; takes the means over. The hillshade is
    // computed with up to `threads` threads.
    Relief takeRelief(int threads = 1);
};

// The same for a grid held whole.
AccumulationBlocks accumulationBlocksOf(const ResultGrid<std::int32_t>& flowAcc);
RiverNumberBlocks riverNumberBlocksOf(const ResultGrid<std::int32_t>& riverNum);
Relief reliefOf(const ResultGrid<float>& elevation);

}  // namespace topoprep::view

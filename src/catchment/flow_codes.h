// The direction raster in one byte a cell, read block by block as the snapping circle and
// the trace reach it, so that a gauge costs the time and memory of its catchment, not of
// the dataset: the neighbour index 1..8 of the flow's next cell (1 north, clockwise), 0
// where the flow ends (code 0), and marks for sea (-1), no data and codes that are no
// direction. Blocks follow the format's own (256 x 256 cells for strips); an ESRI ASCII
// grid, which has none, is read whole. The blocks held are bounded (least recently used
// go first) and shared by every gauge of a batch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "raster/raster.h"

namespace topoprep::catchment {

using rasters::Raster;

inline constexpr std::uint8_t kFlowEnds = 0;
inline constexpr std::uint8_t kFlowSea = 9;
inline constexpr std::uint8_t kFlowNoData = 10;
inline constexpr std::uint8_t kFlowInvalid = 11;

// The byte of a direction value as Raster::read gives it (NaN for no data).
std::uint8_t flowCodeOf(double value);

// Whether a cell of this byte may take a gauge: it has data and is no sea.
inline bool isLandFlow(std::uint8_t code) {
    return code <= 8;
}

inline constexpr std::int64_t kDefaultFlowCacheBytes = std::int64_t{256} << 20;

// Reads rows [row, row + rows), columns [col, col + cols) of direction values, row-major,
// no data as NaN; false with a message.
using DirectionReader = std::function<bool(std::int64_t row, std::int64_t rows, std::int64_t col,
                                           std::int64_t cols, double* out, std::string& error)>;

struct FlowCodes {
    std::int64_t ncols = 0;
    std::int64_t nrows = 0;

    // Starts reading `directions` on demand, holding at most about `cacheBytes` of blocks
    // (at least two blocks; a whole ESRI ASCII grid whatever its size).
    void open(Raster& directions, std::int64_t cacheBytes);
    // The same over any reader of a raster of `rows` x `cols`, in blocks of the size given,
    // at most `capacity` of them held (at least one), read `bandRows` rows at a time.
    void open(DirectionReader reader, std::int64_t rows, std::int64_t cols, std::int64_t blockRows,
              std::int64_t blockCols, std::size_t capacity, std::int64_t bandRows);
    bool isOpen() const { return static_cast<bool>(source); }

    // The byte of a cell inside the raster. A block that cannot be read (or whose memory
    // cannot be had) reads as no data and sets `error`, which the caller checks after a
    // pass: the dataset cannot be read, for every gauge.
    std::uint8_t at(std::int64_t row, std::int64_t col) {
        const std::int64_t br = blockRowOf(row), bc = blockColOf(col);
        if (br != lastBlockRow || bc != lastBlockCol) load(br, bc);
        return last[(row - lastRow0) * blockCols + (col - lastCol0)];
    }
    bool failed() const { return !error.empty(); }

    std::string error;
    std::int64_t blocksRead = 0;  // reads of a block, counting those read again
    std::int64_t cellsRead = 0;   // their cells
    // Told after every band of rows read, with blocksRead and cellsRead: for progress.
    std::function<void(std::int64_t blocks, std::int64_t cells)> onRead;

private:
    struct Slot {
        std::int64_t key = -1;
        std::uint64_t used = 0;
        topoprep::Raster<std::uint8_t> bytes;
    };
    std::int64_t blockRowOf(std::int64_t row) const {
        return rowShift >= 0 ? row >> rowShift : row / blockRows;
    }
    std::int64_t blockColOf(std::int64_t col) const {
        return colShift >= 0 ? col >> colShift : col / blockCols;
    }
    void load(std::int64_t blockRow, std::int64_t blockCol);
    bool read(Slot& slot, std::int64_t blockRow, std::int64_t blockCol);

    DirectionReader source;
    std::int64_t bandRows = 64;
    std::int64_t blockRows = 1, blockCols = 1, blocksAcross = 1;
    int rowShift = -1, colShift = -1;
    std::size_t capacity = 2;
    std::vector<Slot> slots;
    std::unordered_map<std::int64_t, std::size_t> slotOf;
    std::uint64_t clock = 0;
    std::vector<double> values;         // a block as read
    std::vector<std::uint8_t> nothing;  // a block of no data, for reads that failed
    std::int64_t lastBlockRow = -1, lastBlockCol = -1, lastRow0 = 0, lastCol0 = 0;
    const std::uint8_t* last = nullptr;
};

}  // namespace topoprep::catchment

#include "catchment/flow_codes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "driver/process.h"
#include "network/directions.h"

namespace topoprep::catchment {

std::uint8_t flowCodeOf(double value) {
    if (std::isnan(value) || value == kNoData) return kFlowNoData;
    if (value == kSeaCode) return kFlowSea;
    if (value != std::trunc(value) || value < 0 || value > 128) return kFlowInvalid;
    std::int32_t down = 0;
    if (!downOfEsriCode(static_cast<std::int32_t>(value), down)) return kFlowInvalid;
    return static_cast<std::uint8_t>(down);
}

namespace {

int shiftOf(std::int64_t size) {
    return std::has_single_bit(static_cast<std::uint64_t>(size))
               ? std::countr_zero(static_cast<std::uint64_t>(size))
               : -1;
}

}  // namespace

void FlowCodes::open(Raster& directions, std::int64_t cacheBytes) {
    const std::int64_t rows = directions.info.geometry.nrows;
    const std::int64_t cols = directions.info.geometry.ncols;
    std::int64_t blockHeight = 0, blockWidth = 0;
    directions.storedBlock(blockHeight, blockWidth);
    // Strips and odd shapes are read as squares; a grid without blocks whole.
    const bool whole = blockHeight >= rows && blockWidth >= cols;
    if (!whole &&
        (blockHeight < 64 || blockWidth < 64 || blockHeight * blockWidth > (std::int64_t{4} << 20)))
        blockHeight = blockWidth = 256;
    const std::int64_t blockBytes =
        std::max<std::int64_t>(std::min(blockHeight, std::max<std::int64_t>(rows, 1)) *
                                   std::min(blockWidth, std::max<std::int64_t>(cols, 1)),
                               1);
    open(
        [&directions](std::int64_t row, std::int64_t count, std::int64_t col, std::int64_t width,
                      double* out, std::string& error) {
            return directions.read(row, count, col, width, out, error);
        },
        rows, cols, blockHeight, blockWidth,
        static_cast<std::size_t>(std::max<std::int64_t>(2, cacheBytes / blockBytes)),
        directions.rowsPerRead());
}

void FlowCodes::open(DirectionReader reader, std::int64_t rows, std::int64_t cols,
                     std::int64_t rowsOfBlock, std::int64_t colsOfBlock, std::size_t blocksHeld,
                     std::int64_t rowsPerRead) {
    source = std::move(reader);
    nrows = rows;
    ncols = cols;
    blockRows = std::clamp<std::int64_t>(rowsOfBlock, 1, std::max<std::int64_t>(nrows, 1));
    blockCols = std::clamp<std::int64_t>(colsOfBlock, 1, std::max<std::int64_t>(ncols, 1));
    rowShift = shiftOf(blockRows);
    colShift = shiftOf(blockCols);
    blocksAcross = (ncols + blockCols - 1) / blockCols;
    capacity = std::max<std::size_t>(blocksHeld, 1);
    bandRows = std::max<std::int64_t>(rowsPerRead, 1);
    slots.clear();
    slotOf.clear();
    error.clear();
    blocksRead = 0;
    lastBlockRow = lastBlockCol = -1;
    last = nullptr;
}

bool FlowCodes::read(Slot& slot, std::int64_t blockRow, std::int64_t blockCol) {
    const std::int64_t row0 = blockRow * blockRows, col0 = blockCol * blockCols;
    const std::int64_t rows = std::min(blockRows, nrows - row0);
    const std::int64_t cols = std::min(blockCols, ncols - col0);
    try {
        slot.bytes.resize(static_cast<std::size_t>(blockRows * blockCols));
        // A whole grid is read a band at a time, so that the doubles stay small.
        const std::int64_t band = std::min(rows, rows == nrows ? bandRows : rows);
        values.resize(static_cast<std::size_t>(band * cols));
        for (std::int64_t r = 0; r < rows; r += band) {
            const std::int64_t count = std::min(band, rows - r);
            std::string why;
            if (!source(row0 + r, count, col0, cols, values.data(), why)) {
                if (error.empty()) error = why;
                return false;
            }
            for (std::int64_t i = 0; i < count; ++i)
                for (std::int64_t j = 0; j < cols; ++j)
                    slot.bytes[static_cast<std::size_t>((r + i) * blockCols + j)] =
                        flowCodeOf(values[static_cast<std::size_t>(i * cols + j)]);
            cellsRead += count * cols;
            if (onRead) onRead(blocksRead, cellsRead);
        }
    } catch (const std::bad_alloc&) {
        if (error.empty()) error = cannotAllocate("the direction raster's blocks");
        return false;
    }
    ++blocksRead;
    return true;
}

void FlowCodes::load(std::int64_t blockRow, std::int64_t blockCol) {
    const std::int64_t key = blockRow * blocksAcross + blockCol;
    lastBlockRow = blockRow;
    lastBlockCol = blockCol;
    lastRow0 = blockRow * blockRows;
    lastCol0 = blockCol * blockCols;
    const auto found = slotOf.find(key);
    if (found != slotOf.end()) {
        Slot& slot = slots[found->second];
        slot.used = ++clock;
        last = slot.bytes.data();
        return;
    }
    std::size_t index = slots.size();
    if (slots.size() < capacity) {
        slots.emplace_back();
    } else {
        // The least recently used block makes room.
        index = 0;
        for (std::size_t i = 1; i < slots.size(); ++i)
            if (slots[i].used < slots[index].used) index = i;
        slotOf.erase(slots[index].key);
    }
    Slot& slot = slots[index];
    slot.key = -1;
    if (!read(slot, blockRow, blockCol)) {
        nothing.assign(static_cast<std::size_t>(blockRows * blockCols), kFlowNoData);
        last = nothing.data();
        // Not kept: the next visit tries again (and fails again, for the caller to see).
        lastBlockRow = lastBlockCol = -1;
        return;
    }
    slot.key = key;
    slot.used = ++clock;
    slotOf[key] = index;
    last = slot.bytes.data();
}

}  // namespace topoprep::catchment

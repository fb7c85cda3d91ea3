// The walk of the upstream accumulations (accumulation.cpp), shared with the tiled one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "dem/dem_grid.h"

namespace topoprep::dem {

// `own(row)` is a land cell's own value in `row`, `extra(i)` what comes into cell i from
// elsewhere, asked of each land cell once, in increasing order of i; `none` the value of
// sea and no data.
template <class T, class Own, class Extra>
inline bool accumulateDown(std::int64_t rows, std::int64_t cols, const std::uint8_t* codes,
                           T* value, std::uint8_t* inflows, T none, Own&& own, Extra&& extra,
                           std::string& error) {
    const auto cells = static_cast<std::size_t>(rows * cols);
    // A cell's inflows in the low bits; kLeaves marks a flow that points off the grid (the
    // directions of an edge cell), which ends there, and kDone a cell passed on.
    constexpr std::uint8_t kInflows = 0x0F, kLeaves = 0x80, kDone = 0x40;
    std::memset(inflows, 0, cells);
    const NeighbourOffsets offsets(cols);
    std::size_t land = 0;
    for (std::int64_t row = 0; row < rows; ++row) {
        const T mine = own(row);
        const bool edgeRow = row == 0 || row == rows - 1;
        for (std::int64_t col = 0; col < cols; ++col) {
            const auto i = static_cast<std::size_t>(row * cols + col);
            const std::uint8_t d = codes[i];
            if (!isDemLand(d)) {
                value[i] = none;
                continue;
            }
            ++land;
            value[i] = mine + extra(i);
            if (!isDemFlow(d)) continue;
            if ((edgeRow || col == 0 || col == cols - 1) &&
                !(row + kRowStep[d - 1] >= 0 && row + kRowStep[d - 1] < rows &&
                  col + kColStep[d - 1] >= 0 && col + kColStep[d - 1] < cols))
                inflows[i] |= kLeaves;
            else
                ++inflows[static_cast<std::size_t>(static_cast<std::int64_t>(i) +
                                                   offsets.step[d - 1])];
        }
    }
    // From each source down, as long as the next cell has all its inflows.
    std::size_t done = 0;
    for (std::size_t first = 0; first < cells; ++first) {
        if ((inflows[first] & (kInflows | kDone)) != 0 || !isDemLand(codes[first])) continue;
        std::size_t i = first;
        for (;;) {
            inflows[i] |= kDone;
            ++done;
            const std::uint8_t d = codes[i];
            if (!isDemFlow(d) || (inflows[i] & kLeaves) != 0) break;
            const auto next =
                static_cast<std::size_t>(static_cast<std::int64_t>(i) + offsets.step[d - 1]);
            if (!isDemLand(codes[next])) break;  // flow into sea or no data ends there
            value[next] += value[i];
            if ((--inflows[next] & kInflows) != 0) break;
            i = next;
        }
    }
    if (done != land) {
        error = "the directions hold a loop (" + std::to_string(land - done) + " cells in it)";
        return false;
    }
    return true;
}

}  // namespace topoprep::dem

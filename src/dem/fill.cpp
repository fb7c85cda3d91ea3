#include "dem/fill.h"

#include "dem/cell_queue.h"
#include "dem/radix_queue.h"

#include <algorithm>
#include <utility>

namespace topoprep::dem {

namespace {

// The fill's marks in the cells' codes, taken back to kDemLand when it ends.
constexpr std::uint8_t kReached = 12, kRaised = 13;

// Counts the 8-connected groups of raised cells and takes every mark of the fill back to
// kDemLand.
std::int64_t countDepressions(const DemGrid& dem, CellCodes& codes) {
    const NeighbourOffsets offsets(dem.cols);
    std::int64_t groups = 0;
    std::vector<std::int64_t> stack;
    for (std::int64_t i = 0; i < dem.cells(); ++i) {
        std::uint8_t& code = codes[static_cast<std::size_t>(i)];
        if (code == kReached) code = kDemLand;
        if (code != kRaised) continue;
        ++groups;
        code = kDemLand;
        stack.push_back(i);
        while (!stack.empty()) {
            const std::int64_t cell = stack.back();
            stack.pop_back();
            forEachNeighbour(dem, offsets, cell, [&](std::int64_t n, int) {
                if (codes[static_cast<std::size_t>(n)] != kRaised) return;
                codes[static_cast<std::size_t>(n)] = kDemLand;
                stack.push_back(n);
            });
        }
    }
    return groups;
}

}  // namespace

bool bordersOutside(const DemGrid& dem, const CellCodes& codes, std::int64_t cell) {
    const std::int64_t row = cell / dem.cols, col = cell - row * dem.cols;
    if (row == 0 || col == 0 || row == dem.rows - 1 || col == dem.cols - 1) return true;
    for (int k = 0; k < 8; ++k) {
        const std::int64_t n = dem.index(row + kRowStep[k], col + kColStep[k]);
        if (!isDemLand(codes[static_cast<std::size_t>(n)])) return true;
    }
    return false;
}

CellCodes classifyCells(const DemGrid& dem, std::optional<float> seaLevel) {
    CellCodes codes;
    sizeUntouched(codes, static_cast<std::size_t>(dem.cells()));
    for (std::int64_t i = 0; i < dem.cells(); ++i)
        codes[static_cast<std::size_t>(i)] = dem.hasData(i) ? kDemLand : kDemNoData;
    if (!seaLevel) return codes;
    const float level = *seaLevel;
    const NeighbourOffsets offsets(dem.cols);
    std::vector<std::int64_t> stack;
    auto low = [&](std::int64_t i) {
        return codes[static_cast<std::size_t>(i)] == kDemLand && dem.at(i) <= level;
    };
    for (std::int64_t i = 0; i < dem.cells(); ++i) {
        if (!low(i) || !bordersOutside(dem, codes, i)) continue;
        codes[static_cast<std::size_t>(i)] = kDemSea;
        stack.push_back(i);
        while (!stack.empty()) {
            const std::int64_t cell = stack.back();
            stack.pop_back();
            forEachNeighbour(dem, offsets, cell, [&](std::int64_t n, int) {
                if (!low(n)) return;
                codes[static_cast<std::size_t>(n)] = kDemSea;
                stack.push_back(n);
            });
        }
    }
    return codes;
}

FillStats fillDepressions(DemGrid& dem, CellCodes& codes) {
    const NeighbourOffsets offsets(dem.cols);
    RadixQueue open;
    for (std::int64_t i = 0; i < dem.cells(); ++i) {
        std::uint8_t& code = codes[static_cast<std::size_t>(i)];
        if (code != kDemLand || !bordersOutside(dem, codes, i)) continue;
        code = kReached;
        open.push(keyOf(dem.at(i)), i);
    }
    FillStats stats;
    // Cells raised to (or found at) the level of the cell that reached them go to a plain
    // queue: they are the next lowest, and need no place in the heap.
    CellQueue<std::int64_t> pits;
    // A cell above the level that reached it keeps its own elevation, and so does every
    // cell reached from it going up: such slopes are traced at once, past the heap. A
    // traced cell goes into the heap only when it has an open neighbour not above it, whose
    // level only the heap's order decides.
    CellQueue<std::int64_t> slope;
    auto trace = [&](std::int64_t first) {
        slope.push(first);
        while (!slope.empty()) {
            const std::int64_t cell = slope.pop();
            const float z = dem.at(cell);
            bool toHeap = false;
            forEachNeighbour(dem, offsets, cell, [&](std::int64_t n, int) {
                std::uint8_t& mark = codes[static_cast<std::size_t>(n)];
                if (mark != kDemLand) return;
                if (dem.at(n) > z) {
                    mark = kReached;
                    slope.push(n);
                } else {
                    toHeap = true;
                }
            });
            if (toHeap) open.push(keyOf(z), cell);
        }
    };
    while (!pits.empty() || !open.empty()) {
        std::int64_t cell = 0;
        if (!pits.empty()) {
            cell = pits.pop();
        } else {
            cell = open.pop();
        }
        const float level = dem.at(cell);
        forEachNeighbour(dem, offsets, cell, [&](std::int64_t n, int) {
            std::uint8_t& mark = codes[static_cast<std::size_t>(n)];
            if (mark != kDemLand) return;
            mark = kReached;
            float& z = dem.z[static_cast<std::size_t>(n)];
            if (z > level) {
                trace(n);
                return;
            }
            if (z < level) {
                stats.largestDepth = std::max(stats.largestDepth, static_cast<double>(level) - z);
                ++stats.cellsRaised;
                mark = kRaised;
                z = level;
            }
            pits.push(n);
        });
    }
    stats.depressions = countDepressions(dem, codes);
    return stats;
}

}  // namespace topoprep::dem

#include "dem/fill.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <queue>
#include <utility>

namespace topoprep::dem {

namespace {

// A cell that no data, sea or the grid's edge borders: where flow can leave the land.
bool bordersOutside(const DemGrid& dem, const std::vector<std::uint8_t>& sea, std::int64_t row,
                    std::int64_t col) {
    for (int k = 0; k < 8; ++k) {
        const std::int64_t r = row + kRowStep[k], c = col + kColStep[k];
        if (!dem.inside(r, c)) return true;
        const std::int64_t n = dem.index(r, c);
        if (!dem.hasData(n) || (!sea.empty() && sea[static_cast<std::size_t>(n)])) return true;
    }
    return false;
}

// A heap entry in one word: the elevation's bits made to sort as the elevations do, then
// the cell (grids of fewer than 2^32 cells), so that the heap compares and moves 8 bytes.
std::uint64_t entryOf(float z, std::int64_t cell) {
    const auto bits = std::bit_cast<std::uint32_t>(z);
    const std::uint32_t key = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    return (std::uint64_t{key} << 32) | static_cast<std::uint32_t>(cell);
}

// A queue of cells that is emptied before it grows again: a vector and a read position.
struct CellQueue {
    std::vector<std::int64_t> cells;
    std::size_t head = 0;
    bool empty() const { return head == cells.size(); }
    void push(std::int64_t cell) { cells.push_back(cell); }
    std::int64_t pop() {
        const std::int64_t cell = cells[head++];
        if (head == cells.size()) cells.clear(), head = 0;
        return cell;
    }
};

// 8-connected groups of the cells marked `mark`, each marked `done` once counted.
std::int64_t countGroups(const DemGrid& dem, std::vector<std::uint8_t>& marks, std::uint8_t mark,
                         std::uint8_t done) {
    std::int64_t groups = 0;
    std::vector<std::int64_t> stack;
    for (std::int64_t i = 0; i < dem.cells(); ++i) {
        if (marks[static_cast<std::size_t>(i)] != mark) continue;
        ++groups;
        marks[static_cast<std::size_t>(i)] = done;
        stack.push_back(i);
        while (!stack.empty()) {
            const std::int64_t cell = stack.back();
            stack.pop_back();
            forEachNeighbour(dem, cell, [&](std::int64_t n, int) {
                if (marks[static_cast<std::size_t>(n)] != mark) return;
                marks[static_cast<std::size_t>(n)] = done;
                stack.push_back(n);
            });
        }
    }
    return groups;
}

}  // namespace

std::vector<std::uint8_t> markSea(const DemGrid& dem, float level) {
    std::vector<std::uint8_t> sea(static_cast<std::size_t>(dem.cells()), 0);
    const std::vector<std::uint8_t> none;
    std::vector<std::int64_t> stack;
    auto low = [&](std::int64_t i) { return dem.hasData(i) && dem.at(i) <= level; };
    for (std::int64_t i = 0; i < dem.cells(); ++i) {
        if (!low(i) || !bordersOutside(dem, none, i / dem.cols, i % dem.cols)) continue;
        sea[static_cast<std::size_t>(i)] = 1;
        stack.push_back(i);
    }
    while (!stack.empty()) {
        const std::int64_t cell = stack.back();
        stack.pop_back();
        forEachNeighbour(dem, cell, [&](std::int64_t n, int) {
            if (sea[static_cast<std::size_t>(n)] || !low(n)) return;
            sea[static_cast<std::size_t>(n)] = 1;
            stack.push_back(n);
        });
    }
    return sea;
}

FillStats fillDepressions(DemGrid& dem, const std::vector<std::uint8_t>& sea) {
    // 0 open, 1 reached, 2 reached and raised (then 3 once its depression is counted).
    constexpr std::uint8_t kReached = 1, kRaised = 2, kCounted = 3;
    std::vector<std::uint8_t> state(static_cast<std::size_t>(dem.cells()), 0);
    auto isLand = [&](std::int64_t i) {
        return dem.hasData(i) && (sea.empty() || !sea[static_cast<std::size_t>(i)]);
    };
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<std::uint64_t>>
        open;
    for (std::int64_t i = 0; i < dem.cells(); ++i) {
        if (!isLand(i) || !bordersOutside(dem, sea, i / dem.cols, i % dem.cols)) continue;
        state[static_cast<std::size_t>(i)] = kReached;
        open.push(entryOf(dem.at(i), i));
    }
    // Cells raised to (or found at) the level of the cell that reached them go to a plain
    // queue: they are the next lowest, and need no place in the heap.
    CellQueue pits;
    FillStats stats;
    while (!pits.empty() || !open.empty()) {
        std::int64_t cell = 0;
        if (!pits.empty()) {
            cell = pits.pop();
        } else {
            cell = static_cast<std::int64_t>(open.top() & 0xFFFFFFFFu);
            open.pop();
        }
        const float level = dem.at(cell);
        forEachNeighbour(dem, cell, [&](std::int64_t n, int) {
            auto& mark = state[static_cast<std::size_t>(n)];
            if (mark != 0 || !isLand(n)) return;
            mark = kReached;
            float& z = dem.z[static_cast<std::size_t>(n)];
            if (z > level) {
                open.push(entryOf(z, n));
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
    stats.depressions = countGroups(dem, state, kRaised, kCounted);
    return stats;
}

}  // namespace topoprep::dem

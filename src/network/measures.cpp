#include "network/measures.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>

#include "network/parallel.h"
#include "output/number_format.h"

namespace topoprep {

namespace {

// Outlets are handed to the threads in batches, so that one long basin does not hold up
// the others' share.
constexpr std::size_t kOutletBatch = 64;

// The outlets (distance 0) in row-major order, found by bands of rows side by side.
std::vector<CellIndex> findOutlets(const CellGrid& grid, int threads) {
    const int bands = rowBandCount(grid.rows, threads);
    std::vector<std::vector<CellIndex>> found(static_cast<std::size_t>(bands));
    for (auto& band : found)  // address space only: no thread allocates
        band.reserve(static_cast<std::size_t>(grid.size() / bands + grid.cols));
    forEachRowBand(grid.rows, bands, [&](int band, std::int32_t first, std::int32_t last) {
        for (CellIndex cell = grid.index(first, 0); cell < grid.index(last, 0); ++cell)
            if (grid.cells[cell].distance == 0)
                found[static_cast<std::size_t>(band)].push_back(cell);
    });
    std::vector<CellIndex> outlets;
    for (const auto& band : found)
        outlets.insert(outlets.end(), band.begin(), band.end());
    return outlets;
}

// One depth-first pass from `outlet` over the `up` links: appends the basin to `order`.
void passBasin(CellGrid& grid, CellIndex outlet, std::vector<CellIndex>& order,
               std::vector<CellIndex>& pending) {
    pending.push_back(outlet);
    while (!pending.empty()) {
        const CellIndex cell = pending.back();
        pending.pop_back();
        order.push_back(cell);
        const std::int32_t level = grid.cells[cell].distance + 1;
        // Every linked cell lies in exactly one `up` list, so each is reached once.
        for (unsigned up = grid.cells[cell].up; up != 0; up &= up - 1) {
            const CellIndex source = grid.neighbor(cell, std::countr_zero(up));
            grid.cells[source].distance = level;
            pending.push_back(source);
        }
    }
}

// Runs work(part) on every part of the order, one thread each.
template <class Work>
void forEachOrderPart(const BasinOrder& order, Work work) {
    forEachPart(static_cast<int>(order.parts.size()),
                [&](int part) { work(order.parts[static_cast<std::size_t>(part)]); });
}

}  // namespace

BasinOrder passDistance(CellGrid& grid, int threads) {
    BasinOrder order;
    order.outlets = findOutlets(grid, threads);
    const int parts = std::clamp<int>(
        threads, 1, static_cast<int>(std::max<std::size_t>(order.outlets.size(), 1)));
    // Each list can hold every cell, so no thread allocates (reserving takes address space
    // only; pages are touched as the lists fill).
    const auto cells = static_cast<std::size_t>(grid.size());
    order.parts.resize(static_cast<std::size_t>(parts));
    std::vector<std::vector<CellIndex>> pending(static_cast<std::size_t>(parts));
    for (int part = 0; part < parts; ++part) {
        order.parts[static_cast<std::size_t>(part)].reserve(cells);
        pending[static_cast<std::size_t>(part)].reserve(cells);
    }
    std::atomic<std::size_t> nextBatch{0};
    forEachPart(parts, [&](int part) {
        auto& list = order.parts[static_cast<std::size_t>(part)];
        auto& stack = pending[static_cast<std::size_t>(part)];
        for (;;) {
            const std::size_t first = nextBatch.fetch_add(kOutletBatch);
            if (first >= order.outlets.size()) break;
            const std::size_t last = std::min(first + kOutletBatch, order.outlets.size());
            for (std::size_t i = first; i < last; ++i)
                passBasin(grid, order.outlets[i], list, stack);
        }
    });
    return order;
}

void accumulate(CellGrid& grid, const BasinOrder& order) {
    // Reversed, every cell comes after all cells upstream of it, so its flowAcc is final
    // when it is added downstream; downstream stays within the basin. Outlets drain nowhere.
    forEachOrderPart(order, [&grid](const std::vector<CellIndex>& cells) {
        for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
            const CellIndex target = grid.downCell(*it);
            if (target != kNoCell) grid.cells[target].flowAcc += grid.cells[*it].flowAcc;
        }
    });
}

std::int64_t traceRiverNum(CellGrid& grid, const BasinOrder& order) {
    forEachOrderPart(order, [&](const std::vector<CellIndex>& cells) {
        std::int32_t number = 0;
        for (CellIndex cell : cells) {
            if (grid.cells[cell].distance == 0) {  // the next basin begins: its outlet's place
                const auto place =
                    std::lower_bound(order.outlets.begin(), order.outlets.end(), cell);
                number = static_cast<std::int32_t>(place - order.outlets.begin()) + 1;
            }
            grid.cells[cell].riverNum = number;
        }
    });
    // Closed loops: follow the cells never reached; a walk that comes back to a cell it
    // visited has met a loop, and so has one that runs into a cell known to end in one.
    enum : std::uint8_t { kUnknown, kOnWalk, kEndsOutsideLoop, kEndsInLoop };
    const auto cells = static_cast<CellIndex>(grid.size());
    std::vector<std::uint8_t> state(cells, kUnknown);
    std::vector<CellIndex> walk;
    std::int64_t inLoops = 0;
    for (CellIndex start = 0; start < cells; ++start) {
        if (state[start] != kUnknown || grid.cells[start].distance != kNoData) continue;
        walk.clear();
        std::uint8_t ending = kEndsOutsideLoop;
        for (CellIndex cell = start;;) {
            if (state[cell] == kOnWalk) {
                ending = kEndsInLoop;
                break;
            }
            if (state[cell] != kUnknown) {
                ending = state[cell];
                break;
            }
            state[cell] = kOnWalk;
            walk.push_back(cell);
            cell = grid.downCell(cell);
            if (cell == kNoCell || grid.cells[cell].distance != kNoData) break;
        }
        for (CellIndex cell : walk)
            state[cell] = ending;
        if (ending == kEndsInLoop) inLoops += static_cast<std::int64_t>(walk.size());
    }
    return inLoops;
}

bool computeMeasures(CellGrid& grid, const Console& console, int threads, std::string& error) {
    try {
        console.line("  Calculating the distance from the outlet.");
        const BasinOrder order = passDistance(grid, threads);
        console.line("  Calculating basin area.");
        accumulate(grid, order);
        console.line("  Setting river number.");
        if (const std::int64_t inLoops = traceRiverNum(grid, order); inLoops > 0)
            console.line("  Warning: " + intText(inLoops) +
                         " cells drain into closed flow loops and have no river number.");
    } catch (const std::bad_alloc&) {
        error = "Memory for the flow network cannot be allocated.";
        return false;
    }
    return true;
}

}  // namespace topoprep

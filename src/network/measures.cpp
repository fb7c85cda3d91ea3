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

// Marks a cell on the pass's stack whose upstream cells have been queued: the next time
// it is on top, everything upstream of it is final. Cell numbers fit 31 bits.
constexpr CellIndex kFinishing = CellIndex{1} << 31;

// Gives every cell in the `up` list of `cell` its distance, one step more than the cell's,
// and the cell's river number. A headwater among them (nothing in its own `up` list) has
// its final flowAcc already and passes it down at once; the others are queued.
void passDistance(CellGrid& grid, CellIndex cell, std::vector<CellIndex>& pending) {
    cellObject& here = grid.cells[cell];
    for (unsigned up = here.up; up != 0; up &= up - 1) {
        const CellIndex sourceIndex = grid.neighbor(cell, std::countr_zero(up));
        cellObject& source = grid.cells[sourceIndex];
        source.distance = here.distance + 1;
        source.riverNum = here.riverNum;
        if (source.up == 0)
            here.flowAcc += source.flowAcc;
        else
            pending.push_back(sourceIndex);
    }
}

// Adds the final flowAcc of `cell` to the cell it drains into (within the basin: the
// outlet drains nowhere).
void accumulate(CellGrid& grid, CellIndex cell) {
    const CellIndex target = grid.downCell(cell);
    if (target != kNoCell) grid.cells[target].flowAcc += grid.cells[cell].flowAcc;
}

// One depth-first pass from `outlet` over the `up` links (see measures.h). A cell stays
// on the stack, marked, while the cells above it are passed; when it is on top again,
// everything upstream has added its flowAcc to it, so its own is final.
void passBasin(CellGrid& grid, CellIndex outlet, std::int32_t riverNum,
               std::vector<CellIndex>& pending) {
    grid.cells[outlet].riverNum = riverNum;
    pending.push_back(outlet);
    while (!pending.empty()) {
        const CellIndex top = pending.back();
        if ((top & kFinishing) != 0) {
            pending.pop_back();
            accumulate(grid, top & ~kFinishing);
            continue;
        }
        pending.back() = top | kFinishing;
        passDistance(grid, top, pending);
    }
}

// The number of cells in the trees over the `up` links above `root`, the root left out.
std::int64_t cellsAbove(const CellGrid& grid, CellIndex root, std::vector<CellIndex>& pending) {
    std::int64_t count = 0;
    pending.assign(1, root);
    while (!pending.empty()) {
        const CellIndex cell = pending.back();
        pending.pop_back();
        for (unsigned up = grid.cells[cell].up; up != 0; up &= up - 1) {
            pending.push_back(grid.neighbor(cell, std::countr_zero(up)));
            ++count;
        }
    }
    return count;
}

}  // namespace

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

void measureBasins(CellGrid& grid, const std::vector<CellIndex>& outlets, int threads) {
    const int parts =
        std::clamp<int>(threads, 1, static_cast<int>(std::max<std::size_t>(outlets.size(), 1)));
    // Each stack can hold every cell, so no thread allocates (reserving takes address space
    // only; pages are touched as deep as a pass goes).
    std::vector<std::vector<CellIndex>> pending(static_cast<std::size_t>(parts));
    for (auto& stack : pending)
        stack.reserve(static_cast<std::size_t>(grid.size()));
    std::atomic<std::size_t> nextBatch{0};
    forEachPart(parts, [&](int part) {
        auto& stack = pending[static_cast<std::size_t>(part)];
        for (;;) {
            const std::size_t first = nextBatch.fetch_add(kOutletBatch);
            if (first >= outlets.size()) break;
            const std::size_t last = std::min(first + kOutletBatch, outlets.size());
            for (std::size_t i = first; i < last; ++i)
                passBasin(grid, outlets[i], static_cast<std::int32_t>(i) + 1, stack);
        }
    });
}

std::int64_t countCellsInLoops(const CellGrid& grid, int threads) {
    // A cell never reached that has a downCell drains, through cells never reached, either
    // into one without downCell or into a closed loop. The cells of the first kind are
    // those above the unreached cells without downCell; the rest end in loops.
    const int bands = rowBandCount(grid.rows, threads);
    std::vector<std::int64_t> inLoops(static_cast<std::size_t>(bands), 0);
    std::vector<std::vector<CellIndex>> pending(static_cast<std::size_t>(bands));
    for (auto& stack : pending)
        stack.reserve(static_cast<std::size_t>(grid.size()));
    forEachRowBand(grid.rows, bands, [&](int band, std::int32_t first, std::int32_t last) {
        const auto b = static_cast<std::size_t>(band);
        std::int64_t count = 0;
        for (CellIndex cell = grid.index(first, 0); cell < grid.index(last, 0); ++cell) {
            const cellObject& c = grid.cells[cell];
            if (c.distance != kNoData) continue;
            if (isNeighborIndex(c.down))
                ++count;
            else if (c.up != 0)
                count -= cellsAbove(grid, cell, pending[b]);
        }
        inLoops[b] = count;
    });
    std::int64_t total = 0;
    for (const std::int64_t count : inLoops)
        total += count;
    return total;
}

bool computeMeasures(CellGrid& grid, const Console& console, int threads, std::string& error) {
    try {
        // One pass gives all three measures; their lines are printed as the scans print them.
        console.line("  Calculating the distance from the outlet.");
        measureBasins(grid, findOutlets(grid, threads), threads);
        console.line("  Calculating basin area.");
        console.line("  Setting river number.");
        if (const std::int64_t inLoops = countCellsInLoops(grid, threads); inLoops > 0)
            console.line("  Warning: " + intText(inLoops) +
                         " cells drain into closed flow loops and have no river number.");
    } catch (const std::bad_alloc&) {
        error = "Memory for the flow network cannot be allocated.";
        return false;
    }
    return true;
}

}  // namespace topoprep

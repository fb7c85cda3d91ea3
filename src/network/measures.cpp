#include "network/measures.h"

#include <bit>
#include <new>

#include "output/number_format.h"

namespace topoprep {

std::vector<CellIndex> passDistance(CellGrid& grid) {
    const auto cells = static_cast<CellIndex>(grid.size());
    std::vector<CellIndex> order;
    std::vector<CellIndex> pending;
    for (CellIndex outlet = 0; outlet < cells; ++outlet) {
        if (grid.cells[outlet].distance != 0) continue;
        if (order.empty()) order.reserve(cells);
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
    return order;
}

void accumulate(CellGrid& grid, const std::vector<CellIndex>& order) {
    // Reversed, every cell comes after all cells upstream of it, so its flowAcc is final
    // when it is added downstream. Outlets drain nowhere.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const CellIndex target = grid.downCell(*it);
        if (target != kNoCell) grid.cells[target].flowAcc += grid.cells[*it].flowAcc;
    }
}

std::int64_t traceRiverNum(CellGrid& grid, const std::vector<CellIndex>& order) {
    std::int32_t number = 0;
    for (CellIndex cell : order) {
        if (grid.cells[cell].distance == 0) ++number;  // the next outlet's basin begins
        grid.cells[cell].riverNum = number;
    }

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

bool computeMeasures(CellGrid& grid, const Console& console, std::string& error) {
    try {
        console.line("  Calculating the distance from the outlet.");
        std::vector<CellIndex> order = passDistance(grid);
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

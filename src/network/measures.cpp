#include "network/measures.h"

#include <bit>
#include <new>

#include "output/number_format.h"

namespace topoprep {

std::vector<CellIndex> passDistance(CellGrid& grid) {
    std::vector<CellIndex> order;
    const auto cells = static_cast<CellIndex>(grid.size());
    order.reserve(cells);
    for (CellIndex i = 0; i < cells; ++i)
        if (grid.cells[i].distance == 0) order.push_back(i);
    // Every linked cell lies in exactly one `up` list, so each is reached once.
    for (std::size_t next = 0; next < order.size(); ++next) {
        const CellIndex cell = order[next];
        const std::int32_t level = grid.cells[cell].distance + 1;
        for (unsigned up = grid.cells[cell].up; up != 0; up &= up - 1) {
            const CellIndex source = grid.neighbor(cell, std::countr_zero(up));
            grid.cells[source].distance = level;
            order.push_back(source);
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

std::int64_t traceRiverNum(CellGrid& grid) {
    const auto cells = static_cast<CellIndex>(grid.size());
    std::int32_t next = 1;
    for (cellObject& cell : grid.cells)
        if (cell.down == kOutlet) cell.riverNum = next++;

    // What a walk learnt about a cell whose riverNum stays -9999: its flow ends where no
    // number is (a cell without downCell), or in a closed loop.
    enum : std::uint8_t { kUnknown, kOnWalk, kEndsUnnumbered, kEndsInLoop };
    std::vector<std::uint8_t> state(cells, kUnknown);
    std::vector<CellIndex> walk;
    std::int64_t inLoops = 0;
    for (CellIndex start = 0; start < cells; ++start) {
        if (grid.cells[start].flowAcc != 1) continue;
        walk.clear();
        std::int32_t found = kNoData;
        std::uint8_t ending = kEndsUnnumbered;
        for (CellIndex cell = start;;) {
            if (grid.cells[cell].riverNum != kNoData) {
                found = grid.cells[cell].riverNum;
                break;
            }
            if (state[cell] == kOnWalk) {
                ending = kEndsInLoop;
                break;
            }
            if (state[cell] != kUnknown) {
                ending = state[cell];
                break;
            }
            const CellIndex down = grid.downCell(cell);
            if (down == kNoCell) {
                state[cell] = kEndsUnnumbered;
                break;
            }
            state[cell] = kOnWalk;
            walk.push_back(cell);
            cell = down;
        }
        for (CellIndex cell : walk) {
            if (found != kNoData) {
                grid.cells[cell].riverNum = found;
                state[cell] = kUnknown;  // numbered cells are recognised by their number
            } else {
                state[cell] = ending;
                if (ending == kEndsInLoop) ++inLoops;
            }
        }
    }
    return inLoops;
}

bool computeMeasures(CellGrid& grid, const Console& console, std::string& error) {
    try {
        console.line("  Calculating the distance from the outlet.");
        std::vector<CellIndex> order = passDistance(grid);
        console.line("  Calculating basin area.");
        accumulate(grid, order);
        order = {};  // released before the river numbers need their own memory
        console.line("  Setting river number.");
        if (const std::int64_t inLoops = traceRiverNum(grid); inLoops > 0)
            console.line("  Warning: " + intText(inLoops) +
                         " cells drain into closed flow loops and have no river number.");
    } catch (const std::bad_alloc&) {
        error = "Memory for the flow network cannot be allocated.";
        return false;
    }
    return true;
}

}  // namespace topoprep

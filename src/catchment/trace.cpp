#include "catchment/trace.h"

#include <algorithm>

#include "network/directions.h"

namespace topoprep::catchment {

Catchment traceCatchment(FlowCodes& flow, CellPos outlet) {
    Catchment catchment;
    catchment.minRow = catchment.maxRow = outlet.row;
    catchment.minCol = catchment.maxCol = outlet.col;
    const std::int64_t ncols = flow.ncols;
    const std::int64_t nrows = flow.nrows;
    std::vector<std::uint32_t>& cells = catchment.cells;
    auto mark = [&](std::int64_t index) {
        flow.codes[static_cast<std::size_t>(index)] |= kFlowVisited;
        cells.push_back(static_cast<std::uint32_t>(index));
    };
    mark(outlet.row * ncols + outlet.col);
    // The list is its own queue: each cell takes in the neighbours that drain into it.
    for (std::size_t next = 0; next < cells.size(); ++next) {
        const std::int64_t index = cells[next];
        const std::int64_t row = index / ncols;
        const std::int64_t col = index % ncols;
        catchment.minRow = std::min(catchment.minRow, row);
        catchment.maxRow = std::max(catchment.maxRow, row);
        catchment.minCol = std::min(catchment.minCol, col);
        catchment.maxCol = std::max(catchment.maxCol, col);
        bool nextToSea = false;
        for (int k = 0; k < 8; ++k) {
            const std::int64_t r = row + kRowStep[k];
            const std::int64_t c = col + kColStep[k];
            if (r < 0 || r >= nrows || c < 0 || c >= ncols) continue;
            const std::int64_t neighbour = r * ncols + c;
            const std::uint8_t code = flow.codes[static_cast<std::size_t>(neighbour)];
            const std::uint8_t plain = code & static_cast<std::uint8_t>(~kFlowVisited);
            if (plain == kFlowSea) nextToSea = true;
            // The neighbour drains here when its step, reversed, is the step k.
            if (!isNeighborIndex(plain) || (code & kFlowVisited) != 0) continue;
            if (r + kRowStep[plain - 1] == row && c + kColStep[plain - 1] == col) mark(neighbour);
        }
        if (nextToSea) ++catchment.seaNeighbours;
    }
    // The outlet lies on a closed loop when the cell it drains into drains back to it.
    const std::uint8_t own =
        flow.at(outlet.row, outlet.col) & static_cast<std::uint8_t>(~kFlowVisited);
    if (isNeighborIndex(own)) {
        const std::int64_t r = outlet.row + kRowStep[own - 1];
        const std::int64_t c = outlet.col + kColStep[own - 1];
        catchment.onClosedLoop =
            r >= 0 && r < nrows && c >= 0 && c < ncols && (flow.at(r, c) & kFlowVisited) != 0;
    }
    for (std::uint32_t index : cells)
        flow.codes[index] &= static_cast<std::uint8_t>(~kFlowVisited);
    return catchment;
}

}  // namespace topoprep::catchment

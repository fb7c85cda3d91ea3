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
    const std::int64_t outletIndex = outlet.row * ncols + outlet.col;
    std::vector<std::int64_t>& cells = catchment.cells;
    cells.push_back(outletIndex);
    // The list is its own queue: each cell takes in the neighbours that drain into it. A
    // cell drains into one cell only, so it is taken in once, when that cell is: no marks
    // are needed but the outlet's, which comes round again when it lies on a closed loop.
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
            const std::uint8_t code = flow.at(r, c);
            if (code == kFlowSea) nextToSea = true;
            // The neighbour drains here when its step, reversed, is the step k.
            if (!isNeighborIndex(code)) continue;
            if (r + kRowStep[code - 1] != row || c + kColStep[code - 1] != col) continue;
            const std::int64_t neighbour = r * ncols + c;
            if (neighbour == outletIndex)
                catchment.onClosedLoop = true;
            else
                cells.push_back(neighbour);
        }
        if (nextToSea) ++catchment.seaNeighbours;
    }
    return catchment;
}

}  // namespace topoprep::catchment

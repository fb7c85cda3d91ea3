#include "network/build.h"

namespace topoprep {

void markOutlets(CellGrid& grid, std::int32_t row, std::int32_t col) {
    const CellIndex i = grid.index(row, col);
    cellObject& cell = grid.cells[i];
    const bool secondRing = row == 1 || col == 1 || row == grid.rows - 2 || col == grid.cols - 2;
    // != also holds for an unordered (NaN) elevation
    if (secondRing && cell.elevation != kNoDataElevation) cell.down = kOutlet;
    if (cell.down == kSeaCode) {
        cell.elevation = kNoDataElevation;
        for (int k = 0; k < 8; ++k)
            grid.cells[grid.neighbor(i, k)].down = kOutlet;
    }
}

void linkUpstream(CellGrid& grid, CellIndex cell) {
    const std::int32_t down = grid.cells[cell].down;
    // The downCell's `up` bit names the direction back to this cell: the opposite of down.
    grid.cells[grid.downCell(cell)].up |= static_cast<std::uint8_t>(1u << ((down - 1 + 4) % 8));
}

void buildNetwork(CellGrid& grid, const Console& console) {
    for (std::int32_t row = 1; row < grid.rows - 1; ++row)
        for (std::int32_t col = 1; col < grid.cols - 1; ++col)
            markOutlets(grid, row, col);

    // downCell follows from `down` itself (see cell.h): once the outlets are marked, every
    // cell with a neighbour index 1..8 is linked to that neighbour.
    console.line("  Setting downstream grid number.");

    console.line("  Setting upstream grid number.");
    const auto cells = static_cast<CellIndex>(grid.size());
    for (CellIndex i = 0; i < cells; ++i)
        if (isNeighborIndex(grid.cells[i].down)) linkUpstream(grid, i);

    console.line("  Setting the outlet.");
    for (cellObject& cell : grid.cells)
        if (cell.down == kOutlet) cell.checkOutlet();
}

}  // namespace topoprep

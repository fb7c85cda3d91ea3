#include "network/build.h"

#include <utility>
#include <vector>

#include "network/parallel.h"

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

void buildNetwork(CellGrid& grid, const Console& console, int threads) {
    for (std::int32_t row = 1; row < grid.rows - 1; ++row)
        for (std::int32_t col = 1; col < grid.cols - 1; ++col)
            markOutlets(grid, row, col);

    // downCell follows from `down` itself (see cell.h): once the outlets are marked, every
    // cell with a neighbour index 1..8 is linked to that neighbour.
    console.line("  Setting downstream grid number.");

    console.line("  Setting upstream grid number.");
    // A cell links into the row above, its own or the one below. Within a band, the rows
    // but its first and last link into the band only, so bands run side by side; the
    // rows on band borders follow on one thread.
    auto linkRows = [&grid](std::int32_t first, std::int32_t last) {
        for (CellIndex i = grid.index(first, 0); i < grid.index(last, 0); ++i)
            if (isNeighborIndex(grid.cells[i].down)) linkUpstream(grid, i);
    };
    const int bands = rowBandCount(grid.rows, threads);
    std::vector<std::pair<std::int32_t, std::int32_t>> rowsOf(static_cast<std::size_t>(bands));
    forEachRowBand(grid.rows, bands, [&](int band, std::int32_t first, std::int32_t last) {
        rowsOf[static_cast<std::size_t>(band)] = {first, last};
        if (last - first > 2) linkRows(first + 1, last - 1);
    });
    for (const auto& [first, last] : rowsOf) {
        if (first == last) continue;
        linkRows(first, first + 1);
        if (last - 1 > first) linkRows(last - 1, last);
    }

    console.line("  Setting the outlet.");
    forEachRowBand(grid.rows, bands, [&grid](int, std::int32_t first, std::int32_t last) {
        for (CellIndex i = grid.index(first, 0); i < grid.index(last, 0); ++i)
            if (grid.cells[i].down == kOutlet) grid.cells[i].checkOutlet();
    });
}

}  // namespace topoprep

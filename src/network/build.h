// Network construction: outlets along the study area's inner edge and around cells of
// direction code -1, downstream and upstream links, and the outlet check.
#pragma once

#include "network/cell.h"
#include "output/console.h"

namespace topoprep {

// Outlet marking of one interior cell, in place: a second-ring cell with an elevation
// becomes an outlet; then a -1 cell loses its elevation and makes its eight neighbours
// outlets.
void markOutlets(CellGrid& grid, std::int32_t row, std::int32_t col);
// Enters a cell into its downCell's `up` list.
void linkUpstream(CellGrid& grid, CellIndex cell);

// Runs the passes in order, with their console lines. Outlet marking visits cells in
// row-major order and sees at once what earlier cells changed; linking and the outlet
// check give the same result in any order, so they run in bands of rows on up to
// `threads` threads.
void buildNetwork(CellGrid& grid, const Console& console, int threads = 1);

}  // namespace topoprep

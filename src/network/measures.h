// The three network measures: distance to the outlet, flow accumulation and river
// numbers.
//
// They give exactly the values of repeated row-major whole-grid scans (distance spread one
// level per scan from the outlets, accumulation level by level from the deepest, river
// numbers by walks from every cell with flowAcc 1), but in time linear in the number of
// cells: distance by a breadth-first pass from the outlets over the `up` links,
// accumulation over that order reversed, river numbers by walks along downCell that
// remember what they found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/cell.h"
#include "output/console.h"

namespace topoprep {

// Distances of the cells reached from the outlets, and the breadth-first order that
// reached them (outlets first).
std::vector<CellIndex> passDistance(CellGrid& grid);
// Adds to every reached cell the final flowAcc of the cells in its `up` list.
void accumulate(CellGrid& grid, const std::vector<CellIndex>& order);
// Numbers the outlets in row-major order and gives every cell on a walk from a cell with
// flowAcc 1 the number found downstream. A walk that comes back to a cell it visited has
// met a closed flow loop and finds nothing. Returns the number of cells whose flow ends
// in a closed loop.
std::int64_t traceRiverNum(CellGrid& grid);

// Runs the three measures with their console lines (and the loop warning). Fails only
// when the memory for their working lists cannot be had.
bool computeMeasures(CellGrid& grid, const Console& console, std::string& error);

}  // namespace topoprep

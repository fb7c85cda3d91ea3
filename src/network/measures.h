// The three network measures: distance to the outlet, flow accumulation and river
// numbers.
//
// They give exactly the values of repeated row-major whole-grid scans (distance spread one
// level per scan from the outlets, accumulation level by level from the deepest, river
// numbers by walks from every cell with flowAcc 1), but in time linear in the number of
// cells: one depth-first pass from each outlet (in row-major order) over the `up` links
// gives distances, the outlet's river number and an order in which every cell comes after
// the cell it drains into; accumulation follows that order reversed. A basin's cells stay
// together in the order, which keeps the passes close in memory.
//
// Why the walks reduce to this: a cell reached from an outlet finds that outlet's number
// on its walk. A cell never reached drains only into cells never reached (a cell draining
// into a reached cell is in its `up` list), so its walk ends at a cell without downCell or
// in a closed loop, finds nothing and changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/cell.h"
#include "output/console.h"

namespace topoprep {

// Distances of the cells reached from the outlets, and the order that reached them: each
// outlet (row-major) followed by its basin, every cell after its downCell.
std::vector<CellIndex> passDistance(CellGrid& grid);
// Adds to every reached cell the final flowAcc of the cells in its `up` list.
void accumulate(CellGrid& grid, const std::vector<CellIndex>& order);
// Numbers the outlets 1, 2, 3, ... in row-major order and gives every reached cell its
// outlet's number. Returns the number of cells whose flow ends in a closed loop (they,
// like every cell never reached, keep riverNum -9999).
std::int64_t traceRiverNum(CellGrid& grid, const std::vector<CellIndex>& order);

// Runs the three measures with their console lines (and the loop warning). Fails only
// when the memory for their working lists cannot be had.
bool computeMeasures(CellGrid& grid, const Console& console, std::string& error);

}  // namespace topoprep

// The three network measures: distance to the outlet, flow accumulation and river
// numbers.
//
// They give exactly the values of repeated row-major whole-grid scans (distance spread one
// level per scan from the outlets, accumulation level by level from the deepest, river
// numbers by walks from every cell with flowAcc 1), but in time linear in the number of
// cells: one depth-first pass from each outlet over the `up` links gives distances and an
// order in which every cell comes after the cell it drains into; accumulation follows that
// order reversed, and each basin takes the number of its outlet's place in row-major
// order. A basin's cells stay together in the order, which keeps the passes close in
// memory.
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

// The cells reached from the outlets, in the order the depth-first passes reached them.
// Basins are independent (every cell lies in at most one), so they are shared out among
// threads: each part holds the basins one thread took, each basin as its outlet followed
// by its cells, every cell after its downCell.
struct BasinOrder {
    std::vector<CellIndex> outlets;  // row-major; an outlet's river number is its place + 1
    std::vector<std::vector<CellIndex>> parts;
};

// Distances of the cells reached from the outlets, and the order that reached them, with
// up to `threads` threads.
BasinOrder passDistance(CellGrid& grid, int threads = 1);
// Adds to every reached cell the final flowAcc of the cells in its `up` list.
void accumulate(CellGrid& grid, const BasinOrder& order);
// Numbers the outlets 1, 2, 3, ... in row-major order and gives every reached cell its
// outlet's number. Returns the number of cells whose flow ends in a closed loop (they,
// like every cell never reached, keep riverNum -9999).
std::int64_t traceRiverNum(CellGrid& grid, const BasinOrder& order);

// Runs the three measures with their console lines (and the loop warning). Fails only
// when the memory for their working lists cannot be had.
bool computeMeasures(CellGrid& grid, const Console& console, int threads, std::string& error);

}  // namespace topoprep

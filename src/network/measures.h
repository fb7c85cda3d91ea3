// The three network measures: distance to the outlet, flow accumulation and river
// numbers.
//
// They give exactly the values of repeated row-major whole-grid scans (distance spread one
// level per scan from the outlets, accumulation level by level from the deepest, river
// numbers by walks from every cell with flowAcc 1), but in time linear in the number of
// cells: one depth-first pass from each outlet over the `up` links gives every cell it
// reaches its distance and its outlet's river number on the way up, and its flowAcc on the
// way back, once everything upstream of it is final. An outlet's river number is its place
// in row-major order.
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

// The outlets (distance 0) in row-major order, found with up to `threads` threads.
std::vector<CellIndex> findOutlets(const CellGrid& grid, int threads = 1);

// Distance, flowAcc and riverNum of every cell reached from the outlets, with up to
// `threads` threads (basins are independent: every cell lies in at most one).
void measureBasins(CellGrid& grid, const std::vector<CellIndex>& outlets, int threads = 1);

// The number of cells whose flow ends in a closed loop (they, like every cell never
// reached from an outlet, keep distance and riverNum -9999).
std::int64_t countCellsInLoops(const CellGrid& grid, int threads = 1);

// Runs the three measures with their console lines (and the loop warning). Fails only
// when the memory for their working lists cannot be had.
bool computeMeasures(CellGrid& grid, const Console& console, int threads, std::string& error);

}  // namespace topoprep

// Upstream counts and areas in tiles, exactly as accumulateCounts and accumulateAreas give
// them for the whole grid, after Barnes (2017, "Parallel non-divergent flow accumulation for
// trillion cell digital elevation models"). Each tile accumulates what rises inside it and
// tells, for every edge cell whose flow goes on into a neighbour's land, what it carries
// and, for every edge cell, which of those its flow leaves by; one step over those edge
// cells alone passes the flows from tile to tile; each tile then accumulates again with what
// comes into its edge cells from its neighbours. Areas are summed in whole area units
// (areaUnit), so the order in which tiles add them up changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace topoprep::dem {

// A tile's cells' codes (directions) and the ring of one cell around it, as a HaloTile's,
// and each of its rows' cell area in area units.
struct FlowTile {
    std::int64_t rows = 0, cols = 0;
    std::vector<std::uint8_t> codes;
    std::vector<std::int64_t> rowArea;
};

// An edge cell whose flow goes on into a neighbour's land: the step to it and what the
// cell carries from its own tile.
struct FlowExit {
    std::int64_t cell = 0;  // row * cols + col in the tile
    int step = 0;           // the direction's neighbour index 0..7 (0 north, clockwise)
    std::int64_t count = 0, area = 0;
};

struct TileFlows {
    std::int64_t rows = 0, cols = 0;
    std::vector<FlowExit> exits;
    // Every land edge cell of the tile in increasing order, and the exit its flow leaves
    // the tile by (an index into exits), or -1 where it ends inside.
    std::vector<std::int64_t> edgeCells;
    std::vector<std::int64_t> leavesBy;
};

// What comes into an edge cell of a tile from its neighbours.
struct FlowInflow {
    std::int64_t cell = 0;
    std::int64_t count = 0, area = 0;
};

// The first step, for each tile on its own; false with `error` when its directions hold a
// loop.
bool tileFlows(const FlowTile& tile, TileFlows& flows, std::string& error);

// The step over the edges, for tiles laid out `tileRows` x `tileCols` in row-major order:
// what comes into each tile's edge cells. False with `error` when the flows between the
// tiles go round in a loop.
bool flowInflows(const std::vector<TileFlows>& tiles, std::int64_t tileRows, std::int64_t tileCols,
                 std::vector<std::vector<FlowInflow>>& inflows, std::string& error);

// The last step, for each tile on its own: its upstream counts (0 for sea and no data) and
// areas in km2 (NaN there), rows x cols into `count` and `area`, `unit` the area unit.
bool accumulateTile(const FlowTile& tile, const std::vector<FlowInflow>& inflows, double unit,
                    std::int32_t* count, double* area, std::string& error);

}  // namespace topoprep::dem

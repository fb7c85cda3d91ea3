// The sea of --sea-level in tiles, exactly as classifyCells finds it on the whole grid: the
// cells at or below the level that reach the grid's edge or no data through such cells.
// Each tile labels its groups of such low cells (8-connected) and tells which reach the
// edge or no data within it; one step over the tiles' edges joins the groups that touch
// across them; each tile then marks the groups whose joined group reaches out as sea.
#pragma once

#include <cstdint>
#include <vector>

#include "dem/tiles/tiled_fill.h"

namespace topoprep::dem {

// A tile's groups of low cells: 0 none, 1 .. groups. `out` tells of each whether it reaches
// the grid's edge or no data inside the tile; the sides hold the edge cells' groups by
// TileSide.
struct TileLows {
    std::int64_t rows = 0, cols = 0;
    std::uint32_t groups = 0;
    std::vector<char> out;  // groups + 1, [0] unused
    std::vector<std::uint32_t> sideGroups[4];
};

// The first step, on a tile whose codes tell land and no data (the ring's too).
TileLows tileLows(const HaloTile& tile, float seaLevel);

// The step over the edges: for each tile, which of its groups are sea (indexed by group).
// Nothing when the tiles are not of one layout (TileLayout::fits).
std::vector<std::vector<char>> seaGroups(const std::vector<TileLows>& tiles, std::int64_t tileRows,
                                         std::int64_t tileCols);

// The last step: marks the tile's own cells of sea groups kDemSea in its codes (the ring's
// are its neighbours' to mark). False when `sea` is not of the tile's groups.
bool markSea(HaloTile& tile, float seaLevel, const std::vector<char>& sea);

}  // namespace topoprep::dem

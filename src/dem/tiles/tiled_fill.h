// Depression filling in tiles, exactly as fillDepressions fills the whole grid, after
// Barnes (2016, "Parallel priority-flood depression filling for trillion cell digital
// elevation models"). Each tile is flooded on its own, from where it drains out of the land
// and from every cell of its edge, each such edge cell the seed of a watershed of its own;
// the flood records the lowest level at which each pair of watersheds meets. One step over
// the tiles' edges alone then finds the level at which each watershed spills out of the
// land (the lowest, over every chain of meetings, of the highest meeting on the chain), and
// each tile, from its flood kept since, raises its cells to their watershed's spill level.
#pragma once

#include <cstdint>
#include <vector>

#include "dem/tiles/tile_layout.h"

namespace topoprep::dem {

// A tile and the ring of one cell around it that its neighbours hold: (rows + 2) x
// (cols + 2) cells, row-major, the tile's own from (1, 1). Beyond the grid the ring is no
// data. `codes` are the cells' codes as classifyCells gives them (land, sea, no data).
struct HaloTile {
    std::int64_t rows = 0, cols = 0;
    std::vector<float> z;
    std::vector<std::uint8_t> codes;
};

// Watershed labels of a tile: 0 for no land, 1 for the outside (the cells that drain out of
// the land within the tile), 2 and up for the watersheds of the tile's edge cells.
inline constexpr std::uint32_t kNoLabel = 0;
inline constexpr std::uint32_t kOutsideLabel = 1;

struct SpillEdge {
    std::uint32_t a = 0, b = 0;  // labels, a < b
    float level = 0;             // the lowest level at which they meet
};

// What the step over the edges needs of a tile: its watersheds' meetings and the labels and
// elevations of its edge cells, by TileSide.
struct TileSpills {
    std::int64_t rows = 0, cols = 0;
    std::uint32_t labels = 0;  // the tile's own: 2 .. labels + 1
    std::vector<SpillEdge> edges;
    std::vector<std::uint32_t> sideLabels[4];
    std::vector<float> sideZ[4];
};

// A tile's flood, which the first step hands to the last so that the tile is flooded once:
// each of its cells' label (kNoLabel off the land) and level, rows x cols, row-major.
struct TileFlood {
    std::int64_t rows = 0, cols = 0;
    std::uint32_t labels = 0;
    std::vector<std::uint32_t> label;
    std::vector<float> level;
};

// The first step, for each tile on its own; its flood into `flood`.
TileSpills tileSpills(const HaloTile& tile, TileFlood& flood);

// The step over the edges: for tiles laid out `tileRows` x `tileCols` in row-major order,
// neighbours sharing their edges cell for cell, the level at which each label of each tile
// spills out of the land (indexed by label; -infinity for the outside). Nothing when the
// tiles are not of one layout (TileLayout::fits).
std::vector<std::vector<float>> spillLevels(const std::vector<TileSpills>& tiles,
                                            std::int64_t tileRows, std::int64_t tileCols);

// The last step, for each tile on its own: its filled elevations, rows x cols into `out`
// (no data and sea as they are), from the first step's flood and its labels' spill levels.
// False when `flood` or `spill` is not of the tile (of another tile or DEM).
bool fillTile(const HaloTile& tile, const TileFlood& flood, const std::vector<float>& spill,
              float* out);

}  // namespace topoprep::dem

// D8 directions in tiles, exactly as flowDirections gives them on the whole filled grid.
// A cell with a way down, or an outlet, is decided from its neighbours, which a ring of two
// cells around the tile holds. A flat is the hard part: its cells drain by their steps to
// its low edge and from its high edge, and a flat may cross many tiles. Its pieces are
// joined over the tiles' edges (as the sea's groups are), and the steps are found in rounds:
// each tile spreads them through its own cells from its own edges and from what its
// neighbours' edge cells had in the round before, until no edge cell changes; the farthest
// step from a high edge is then gathered over each joined flat.
//
// The steps: flatTile for each tile on its own; flatSteps over the tiles' edges, which reads
// one tile's flats at a time and keeps only what lies on their edges; tileDirectionCodes for
// each tile on its own again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dem/flow_directions.h"
#include "dem/tiles/tile_layout.h"

namespace topoprep::dem {

// A tile of the filled grid and a ring of two cells around it: (rows + 4) x (cols + 4)
// elevations and codes (land, sea, no data; no data beyond the grid), where the tile lies
// in the grid, and the spacing of the cells' centres in metres: north-south, and east-west
// for each of the rows + 4 rows.
struct DirectionTile {
    std::int64_t rows = 0, cols = 0;
    std::int64_t row0 = 0, col0 = 0, gridRows = 0, gridCols = 0;
    std::vector<float> z;
    std::vector<std::uint8_t> codes;
    double northSouth = 1;
    std::vector<double> eastWest;
};

// The first step's outcome for a tile: the codes of its cells and of the ring's first row
// of cells around them as flowDirections decides them before the flats ((rows + 2) x
// (cols + 2), kFlatCell for a flat cell), its flat cells (row * cols + col, increasing), their
// pieces of a flat within the tile (0 .. pieces - 1), which of them lie on the flat's low
// edge (beside a cell of their elevation that drains) and on its high edge (beside higher
// land), and how many of its own cells are outlets.
struct FlatTile {
    std::int64_t rows = 0, cols = 0;
    std::vector<std::uint8_t> code;
    std::vector<std::int64_t> flat;
    std::vector<std::int32_t> piece;
    std::int32_t pieces = 0;
    std::vector<char> lowSeed, highSeed;
    // For each flat cell, bit k for its neighbour k (0 north, clockwise): `equal` land of its
    // elevation, `across` a flat cell of another tile.
    std::vector<std::uint8_t> equal, across;
    std::int64_t outlets = 0;
};

FlatTile flatTile(const DirectionTile& tile);

// What the step over the edges gives a tile: the steps that come into its edge flat cells
// from across the edge (for each flat cell in `edgeCells`, the tile's own; kFarSteps for
// none), the joined height of each piece that reaches across the edge, and the combined
// gradient of the ring's flat cells (`ringCells` as indices into FlatTile::code).
inline constexpr std::int32_t kFarSteps = 2147483647;

// Every flat cell of a tile (FlatTile::flat's order): its steps to the flat's low edge and
// from its high edge (1 or more; kFarSteps for none), as a spread through the tile left them.
struct FlatSpread {
    std::vector<std::int32_t> towards, away;
};

// `spread`: the tile's steps as the rounds left them, which the last step takes as they are;
// empty when no flat of the tile reaches across its edge (the rounds do not spread it).
struct FlatSteps {
    std::vector<std::int64_t> edgeCells;
    std::vector<std::int32_t> startTowards, startAway;
    std::vector<std::int32_t> joinedPieces, joinedHeights;
    std::vector<std::int64_t> ringCells, ringGradients;
    FlatSpread spread;
};

// The step over the edges for tiles of `layout`: `load(t, flats, error)` gives tile t's
// FlatTile (as often as the rounds need it, for the tiles whose steps coming in changed;
// the tiles of a round are spread on every core, so `load` is called from several threads
// at once, for different tiles), `save(t, steps, error)` takes its FlatSteps. Between
// rounds a tile's spread is handed to `keep(t, spread, error)` and asked back from
// `take(t, spread, error)` (from several threads too): a later round lowers it by what
// comes in anew instead of spreading the tile again. `rounds` tells how many rounds the
// flats took, `drained` how many joined flats that reach across an edge drain. False with
// `error` from a callback, or when a tile does not fit the layout.
using LoadFlats = std::function<bool(std::size_t, FlatTile&, std::string&)>;
using SaveSteps = std::function<bool(std::size_t, const FlatSteps&, std::string&)>;
using KeepSpread = std::function<bool(std::size_t, const FlatSpread&, std::string&)>;
using TakeSpread = std::function<bool(std::size_t, FlatSpread&, std::string&)>;
bool flatSteps(const TileLayout& layout, const LoadFlats& load, const SaveSteps& save,
               const KeepSpread& keep, const TakeSpread& take, int& rounds, std::int64_t& drained,
               std::string& error);

// The last step: the tile's direction codes (rows x cols, as flowDirections writes them:
// 1..8, kDemOutlet, and the sea's and no data's codes), from the rounds' spread or, when
// they left none, from one of its own. Adds to `stats` its outlets, its
// flat cells drained, and its flats that drain and lie within it.
std::vector<std::uint8_t> tileDirectionCodes(const FlatTile& flats, const FlatSteps& steps,
                                             DirectionStats& stats);

// Every step on tiles laid out `tileRows` x `tileCols` in row-major order, held in memory:
// each tile's direction codes.
std::vector<std::vector<std::uint8_t>> tiledDirections(const std::vector<DirectionTile>& tiles,
                                                       std::int64_t tileRows, std::int64_t tileCols,
                                                       int& rounds,
                                                       DirectionStats* stats = nullptr);

}  // namespace topoprep::dem

// The command line of topoprep-dem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "dem/breach.h"
#include "dem/burn.h"
#include "dem/dem_input.h"

namespace topoprep::dem {

// --tiles: rows x columns of tiles, or (rows and cols 0) tiles of at most `size` cells a side.
struct TileCut {
    std::int64_t rows = 0, cols = 0, size = 0;
};

struct DemOptions {
    DemRequest dem;                      // the DEMs, how to warp them, the extent
    std::string prefix;                  // the outputs are PREFIX_elv.tif and the others
    std::optional<float> seaLevel;       // --sea-level: low land that reaches outside is sea
    std::optional<BreachLimits> breach;  // --breach, with its limits
    std::optional<BurnRequest> burn;     // --burn RIVERS, --burn-depth
    bool force = false;                  // replace the outputs of an earlier run
    std::optional<TileCut> tiles;        // --tiles: the conditioning in tiles
    std::string step;                    // --step: one step of it (a job), else all
    std::optional<std::pair<std::int64_t, std::int64_t>> tile;  // --tile I_J, for a tile's step
    bool help = false;
    bool version = false;
};

// Reads the arguments; false with one line in `error` for anything it cannot take.
bool parseDemOptions(int argc, const char* const* argv, DemOptions& options, std::string& error);

// The steps of the run in tiles (--step), and whether a step works on one tile (--tile).
bool isTiledStep(const char* name);
bool isTileStep(const char* name);
const char* tiledStepNames();
// The most tiles a run takes: each is a job, and a step over the edges holds them all.
inline constexpr std::int64_t kMaxTiles = 1000000;
// The least size of a tile asked by its size in cells (--tiles SIZE).
inline constexpr std::int32_t kMinTileSize = 64;

const char* demUsageText();
const char* demHelpText();

}  // namespace topoprep::dem

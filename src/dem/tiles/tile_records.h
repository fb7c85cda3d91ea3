// What the steps in tiles hand on, as tile files (tile_file): each summary put into a file's
// arrays, and taken back out only when it is whole and consistent (sizes that agree with the
// tile, labels and cells within range), so that a damaged or foreign file is refused naming
// it instead of being read out of bounds.
#pragma once

#include <string>
#include <vector>

#include "dem/tiles/tile_file.h"
#include "dem/tiles/tile_groups.h"
#include "dem/tiles/tiled_accumulation.h"
#include "dem/tiles/tiled_directions.h"
#include "dem/tiles/tiled_fill.h"
#include "dem/tiles/tiled_sea.h"

namespace topoprep::dem {

TileFile spillsFile(const TileSpills& spills);
bool spillsOf(const TileFile& file, const std::string& path, TileSpills& spills,
              std::string& error);

// Both take their record by value: moved in, its arrays are not copied.
TileFile floodFile(TileFlood flood);
bool floodOf(const TileFile& file, const std::string& path, TileFlood& flood, std::string& error);

TileFile lowsFile(const TileLows& lows);
bool lowsOf(const TileFile& file, const std::string& path, TileLows& lows, std::string& error);

TileFile flowsFile(const TileFlows& flows);
bool flowsOf(const TileFile& file, const std::string& path, TileFlows& flows, std::string& error);

TileFile inflowsFile(const std::vector<FlowInflow>& inflows);
// `cells`: the tile's, which every inflow's cell must lie below.
bool inflowsOf(const TileFile& file, const std::string& path, std::int64_t cells,
               std::vector<FlowInflow>& inflows, std::string& error);

TileFile groupsFile(const TileGroups& groups);
bool groupsOf(const TileFile& file, const std::string& path, TileGroups& groups,
              std::string& error);

// A tile's flats without their codes (FlatTile::code, which the rounds over the edges do
// not read, goes into a file of its own).
TileFile flatsFile(FlatTile flats);
bool flatsOf(const TileFile& file, const std::string& path, FlatTile& flats, std::string& error);

// `flats`: the tile's, whose flat cells and pieces the steps must name.
TileFile stepsFile(const FlatSteps& steps);
bool stepsOf(const TileFile& file, const std::string& path, const FlatTile& flats, FlatSteps& steps,
             std::string& error);

}  // namespace topoprep::dem

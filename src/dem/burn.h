// Rivers burned into a DEM: the cells under the lines of a vector file (national
// hydrography, OpenStreetMap waterways; any format OGR reads, in any coordinate system it
// names) lowered by a depth before the conditioning, so that the flow follows the map
// where the DEM is wrong (bridges, dams, flat deltas). GDAL's rasterizer marks the cells,
// 8-connected along each line. No GDAL type leaves this module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dem/dem_grid.h"

namespace topoprep::dem {

struct BurnRequest {
    std::string path;   // the vector file
    double depth = 10;  // metres
};

// Where the grid lies: its north-west corner and cell size, in `crsWkt`'s units.
struct GridPlace {
    double west = 0, north = 0, cellsize = 0;
    std::string crsWkt;
};

struct BurnStats {
    std::int64_t lines = 0;  // line features burned
    std::int64_t cells = 0;  // land cells lowered
};

// Every file the vector dataset is read from, for the checks against the outputs.
std::vector<std::string> burnFiles(const std::string& path);

// Lowers every land cell of `codes` under a line of the file by `request.depth`; `room` is
// one byte a cell of scratch. Fails with a message naming the file.
bool burnRivers(const BurnRequest& request, const GridPlace& place, DemGrid& dem,
                const CellCodes& codes, std::byte* room, BurnStats& stats, std::string& error);

}  // namespace topoprep::dem

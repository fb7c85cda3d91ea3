// The rasters a run writes, for the programs around topoprep that read them (topoprep-view)
// or clear them away (topoprep-catchment --force): their names, paths, value types and
// what they hold for no data.
#pragma once

#include <string>
#include <vector>

namespace topoprep {

// Which value a run's raster holds for no data: the tile's NODATA_value integer, the
// literal -9999 (elevations, distances and flowDir.bin's interior, whatever the tile's
// integer), or none at all (row and column numbers).
enum class RunNodata { tile, literal, none };

// The grids a run writes into output/arcgis/, and the raw rasters of output/.
struct RunFile {
    const char* name;  // the file's stem
    const char* path;  // relative to the working directory
    bool isFloat;
    RunNodata nodata;
};
const std::vector<RunFile>& runAsciiGrids();
const std::vector<RunFile>& runBinaryRasters();

// What topoprep-view writes into output/quicklook/: three pictures, and with --vector the
// rivers' GeoPackage (its VRT files are named after the rasters above).
inline constexpr const char* kPictureNames[3] = {"rivers.png", "basins.png", "terrain.png"};
inline constexpr const char* kRiverFileName = "rivers.gpkg";

// Every file topoprep and topoprep-view write in a working directory, relative to it: the
// one list that topoprep-catchment --force deletes, that its checks take for the tools'
// own, and that docs/catchment.md lists.
const std::vector<std::string>& runOutputFiles();

}  // namespace topoprep

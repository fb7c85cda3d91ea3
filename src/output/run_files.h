// The rasters a run writes, for the programs around topoprep that read them (topoprep-view)
// or clear them away (topoprep-catchment --force): their names, paths, value types and
// what they hold for no data.
#pragma once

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

}  // namespace topoprep

// GDAL VRT descriptions of a run's rasters, so that GIS tools open them in their exact
// place: the headerless binary rasters (4-byte little-endian values, the southernmost row
// first) and the ESRI ASCII grids, whose headers carry the corner rounded to six digits.
#pragma once

#include <optional>
#include <string>

#include "input/input.h"

namespace topoprep::view {

// Where the VRT files put the study area: its size, its south-west corner and cellsize.
struct VrtGeoreference {
    TileHeader geo;
    bool exact = false;  // the window's own corner, from the tile's header
    std::string note;    // why it is not, when it is not
};

// The window's exact corner computed as topoprep places the study area, from the tile's
// header in `dir`/input; without a readable tile, clipArea.dat's corner and the grid's
// cellsize (`grid`), with a note that says so.
VrtGeoreference vrtGeoreference(const std::string& dir, const StudyArea& area,
                                const TileHeader& grid);

// The text of a VRT for `binaryName` (a file of ../ relative to the VRT), Float32 or Int32,
// of a raster of geo's size whose south-west corner and cell size (degrees) it gives.
std::string vrtText(const TileHeader& geo, const std::string& binaryName, bool isFloat,
                    double nodata);

// The text of a VRT for the ESRI ASCII grid `gridPath` (relative to the VRT), placed at
// geo's corner, read as Float32 or Int32 (GDAL would take integer-looking floats as
// integers), with a nodata value when the grid has one.
std::string asciiVrtText(const TileHeader& geo, const std::string& gridPath, bool isFloat,
                         std::optional<double> nodata);

}  // namespace topoprep::view

// GDAL VRT descriptions of the run's headerless binary rasters, so that GIS tools open
// them directly: 4-byte little-endian values, the southernmost row first.
#pragma once

#include <string>

#include "input/input.h"

namespace topoprep::view {

// The text of a VRT for `binaryName` (a file of ../ relative to the VRT), Float32 or Int32,
// of a raster of geo's size whose south-west corner and cell size (degrees) it gives.
std::string vrtText(const TileHeader& geo, const std::string& binaryName, bool isFloat,
                    double nodata);

}  // namespace topoprep::view

// GDAL VRT descriptions of the run's headerless binary rasters, so that GIS tools open
// them directly: 4-byte little-endian values, the southernmost row first.
#pragma once

#include <string>

#include "input/input.h"

namespace topoprep::view {

// Where the study area lies: its south-west corner and cell size in degrees.
struct GeoReference {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    double west = 0;
    double south = 0;
    double cellsize = 0;
    std::int32_t nodata = -9999;  // the run's nodata integer
};

// The text of a VRT for `binaryName` (a file of ../ relative to the VRT), Float32 or Int32.
std::string vrtText(const GeoReference& geo, const std::string& binaryName, bool isFloat,
                    double nodata);

}  // namespace topoprep::view

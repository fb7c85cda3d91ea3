// The program's one door to GDAL: opening a raster and reading windows of its first band
// as doubles. No GDAL type leaves this module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gis/crs.h"

namespace topoprep::rasters {

using gis::CrsInfo;

struct RasterInfo;
struct GdalRaster;
struct GdalRasterDeleter {
    void operator()(GdalRaster* raster) const;
};
using GdalRasterPtr = std::unique_ptr<GdalRaster, GdalRasterDeleter>;

// Opens `path` read-only and describes its first band. Messages name the file and give
// GDAL's reason.
bool openGdalRaster(const std::string& path, GdalRasterPtr& raster, RasterInfo& info,
                    std::string& error);

// The coordinate system GDAL finds for the file (an ESRI ASCII grid's .prj beside it, say);
// not present when it finds none or cannot open the file.
CrsInfo crsOfFile(const std::string& path);

// Reads a window of the first band as doubles, row-major, as stored (no data untouched).
bool readGdalWindow(GdalRaster& raster, std::int64_t row, std::int64_t rowCount, std::int64_t col,
                    std::int64_t colCount, double* out, std::string& error);

// Every file GDAL reads for the raster: its own and, for a VRT, its sources, and theirs
// in turn when they are VRTs too.
std::vector<std::string> gdalFileList(const GdalRaster& raster);

// The band's block height and width, at least 1 each.
void gdalBlockSize(const GdalRaster& raster, std::int64_t& rows, std::int64_t& cols);

}  // namespace topoprep::rasters

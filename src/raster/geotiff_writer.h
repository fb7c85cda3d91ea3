// topoprep-dem's door to GDAL for its outputs: a raster of the program's own rows written as
// a tiled, compressed GeoTIFF with its georeference and coordinate system. No GDAL type
// leaves this module.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace topoprep::rasters {

enum class CellType { int16, int32, float32 };

struct GeoTiffSpec {
    std::int64_t rows = 0, cols = 0;
    double west = 0, north = 0, cellsize = 0;  // degrees
    std::string crsWkt;
    CellType type = CellType::float32;
    double nodata = -9999;
    bool allCores = true;  // compress on every core; false when another step runs beside
    // A smooth field (elevations), compressed after a predictor of each value from the one
    // before; others (codes, counts, areas: runs of equal values, jumps at rivers) come out
    // both smaller and sooner without one.
    bool smooth = false;
};

// Fills `values` (cols of them, of GeoTiffSpec::type: std::int16_t, std::int32_t or
// float) with row `row`, no data as GeoTiffSpec::nodata.
using RowSource = std::function<void(std::int64_t row, void* values)>;

// Writes a new GeoTIFF at `path`; messages name `shownPath` and give GDAL's reason.
bool writeGeoTiff(const std::string& path, const std::string& shownPath, const GeoTiffSpec& spec,
                  const RowSource& rows, std::string& error);

// A GDAL virtual raster (VRT) that lays the GeoTIFFs `sources` (names relative to the VRT's
// folder, each of `rows` x `cols` cells from (row0, col0) of the mosaic `spec`) side by
// side: the text of the file.
struct MosaicSource {
    std::string file;
    std::int64_t row0 = 0, col0 = 0, rows = 0, cols = 0;
};
std::string mosaicVrt(const GeoTiffSpec& spec, const std::vector<MosaicSource>& sources);

}  // namespace topoprep::rasters

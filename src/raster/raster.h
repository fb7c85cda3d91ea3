// One raster of the hydrographic dataset (elevation, directions, upstream area or count),
// whatever its format: its geometry in degrees and its rows read as doubles, with every
// kind of no data (the raster's nodata value, NaN, infinities) turned into NaN. ESRI ASCII
// grids are read with the tokenizer exactly as topoprep reads them; every other format
// through GDAL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/input.h"
#include "raster/gdal_raster.h"

namespace topoprep::rasters {

struct AsciiRaster;

// What a raster says of itself besides its values.
struct RasterInfo {
    // ncols, nrows, the south-west corner and the cell width; the nodata field is unused.
    TileHeader geometry;
    double cellHeight = 0;  // positive; differs from the width only in a non-square raster
    bool hasNodata = false;
    double nodata = 0;
    bool unsignedBytes = false;  // stored as unsigned 8-bit values
    bool rotated = false;
    bool southUp = false;
    bool projected = false;  // has a coordinate system that is not geographic
    CrsInfo crs;
    bool centreKeywords = false;  // an ESRI ASCII header of xllcenter or yllcenter
    // The band's scale and offset (GDAL), applied to every stored value that is not no
    // data: the value meant is stored * scale + offset.
    double scale = 1, offset = 0;
    bool scaled() const { return scale != 1 || offset != 0; }
    int bands = 1;            // how many the file holds; the first is read
    std::string complexType;  // the first band's type when its values are complex numbers
};

struct Raster {
    Raster();
    Raster(Raster&&) noexcept;
    Raster& operator=(Raster&&) noexcept;
    ~Raster();

    std::string path;
    TileRole role = kElevationTile;
    RasterInfo info;

    // The northern edge of the raster, degrees.
    double north() const {
        return info.geometry.yllcorner + info.geometry.nrows * info.geometry.cellsize;
    }
    // Rows [row, row + rowCount), columns [col, col + colCount), row-major into `out`, no
    // data as NaN, scale and offset applied. A direction raster of unsigned bytes without a nodata
    // value of 255 gives 255 as -1 (sea). Messages name the file.
    bool read(std::int64_t row, std::int64_t rowCount, std::int64_t col, std::int64_t colCount,
              double* out, std::string& error);
    // How many rows one read should take to follow the format's own blocks.
    std::int64_t rowsPerRead() const;
    // The format's own block (a GeoTIFF's tiles or strips; the whole of an ESRI ASCII grid,
    // which is read in one pass).
    void storedBlock(std::int64_t& rows, std::int64_t& cols) const;
    // Every file read for it (a VRT's sources too).
    std::vector<std::string> files() const;
    // Lets the file go, and the blocks GDAL keeps of it; nothing is read after.
    void close();

    std::unique_ptr<AsciiRaster> ascii;
    GdalRasterPtr gdal;
};

// Opens the raster at `path` (".asc" by the tokenizer, anything else by GDAL) in `role`.
bool openRaster(const std::string& path, TileRole role, Raster& raster, std::string& error);

}  // namespace topoprep::rasters

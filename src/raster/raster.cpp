#include "raster/raster.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "output/number_format.h"
#include "raster/ascii_raster.h"

namespace topoprep::rasters {

Raster::Raster() = default;
Raster::Raster(Raster&&) noexcept = default;
Raster& Raster::operator=(Raster&&) noexcept = default;
Raster::~Raster() = default;

namespace {

bool isAsciiGridPath(const std::string& path) {
    if (path.size() < 4) return false;
    std::string extension = path.substr(path.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".asc";
}

// Cells in degrees beyond the poles have no place on the Earth: their areas would come out
// zero or negative and their spacing meaningless. A raster is taken to be in degrees when it
// names a geographic system, or names none and has cells of less than a unit (a projected
// grid naming no system has cells of metres or feet, which other checks refuse).
bool withinThePoles(const Raster& raster, std::string& error) {
    const RasterInfo& info = raster.info;
    if (info.projected || info.rotated || info.southUp) return true;
    if (!info.crs.present && !(info.geometry.cellsize < 1)) return true;
    const double south = info.geometry.yllcorner;
    const double north = south + static_cast<double>(info.geometry.nrows) * info.cellHeight;
    const double slack = info.cellHeight * 1e-6;
    if (south >= -90 - slack && north <= 90 + slack) return true;
    error = raster.path + ": its cells reach from latitude " + exactText(south) + " to " +
            exactText(north) + ", beyond the poles: a raster in degrees lies within -90 and 90.";
    return false;
}

bool openAnyRaster(const std::string& path, TileRole role, Raster& raster, std::string& error) {
    raster = Raster{};
    raster.path = path;
    raster.role = role;
    if (!isAsciiGridPath(path)) return openGdalRaster(path, raster.gdal, raster.info, error);
    raster.ascii = std::make_unique<AsciiRaster>();
    const bool floats = role == kElevationTile || role == kAreaTile;
    if (!openAsciiRaster(path, floats, *raster.ascii, error)) return false;
    const TileHeader& header = raster.ascii->header;
    raster.info.geometry = header;
    raster.info.cellHeight = header.cellsize;
    raster.info.hasNodata = true;
    raster.info.nodata = header.nodata;
    raster.info.centreKeywords =
        raster.ascii->keywords.xllcenter || raster.ascii->keywords.yllcenter;
    // GDAL reads a .prj beside the grid; without one the grid names no coordinate system.
    raster.info.crs = crsOfFile(path);
    raster.info.projected = raster.info.crs.projected;
    return true;
}

}  // namespace

bool openRaster(const std::string& path, TileRole role, Raster& raster, std::string& error) {
    return openAnyRaster(path, role, raster, error) && withinThePoles(raster, error);
}

bool Raster::read(std::int64_t row, std::int64_t rowCount, std::int64_t col, std::int64_t colCount,
                  double* out, std::string& error) {
    const bool ok = ascii ? readAsciiWindow(*ascii, row, rowCount, col, colCount, out, error)
                          : readGdalWindow(*gdal, row, rowCount, col, colCount, out, error);
    if (!ok) return false;
    // A byte raster cannot store -1: without a nodata value of 255 a sea cell reads 255.
    const bool byteSea =
        role == kDirectionTile && info.unsignedBytes && !(info.hasNodata && info.nodata == 255);
    const std::int64_t count = rowCount * colCount;
    const bool scaled = info.scaled();
    for (std::int64_t i = 0; i < count; ++i) {
        double& value = out[i];
        if (!std::isfinite(value) || (info.hasNodata && value == info.nodata))
            value = std::nan("");
        else if (byteSea && value == 255)
            value = -1;
        else if (scaled)
            value = value * info.scale + info.offset;
    }
    return true;
}

void Raster::close() {
    ascii.reset();
    gdal.reset();
}

std::int64_t Raster::rowsPerRead() const {
    if (ascii) return 64;
    std::int64_t rows = 0, cols = 0;
    gdalBlockSize(*gdal, rows, cols);
    return std::max<std::int64_t>(rows, 16);
}

void Raster::storedBlock(std::int64_t& rows, std::int64_t& cols) const {
    if (ascii) {
        rows = info.geometry.nrows;
        cols = info.geometry.ncols;
        return;
    }
    gdalBlockSize(*gdal, rows, cols);
}

}  // namespace topoprep::rasters

namespace topoprep::rasters {

std::vector<std::string> Raster::files() const {
    if (gdal) return gdalFileList(*gdal);
    return {path};
}

}  // namespace topoprep::rasters

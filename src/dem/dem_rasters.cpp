/*
 * Converts between the grid's description, the conditioning's arrays and what the writers and the
 * summary take. A caller passes checkGrid first, since the spacing and georeference below assume
 * square cells, north up. The row functions keep no state and convert one row at a time, so a
 * writer can ask for rows as it needs them.
 */
#include "dem/dem_rasters.h"

#include <cmath>

#include "dem/cell_spacing.h"
#include "dem/dem_grid.h"
#include "gis/crs.h"
#include "output/number_format.h"

namespace topoprep::dem {

bool checkGrid(const rasters::Raster& raster, const std::string& shown, Failure& failure) {
    const rasters::RasterInfo& info = raster.info;
    const TileHeader& g = info.geometry;
    if (info.projected || info.rotated || info.southUp || !isOneArcSecond(g.cellsize) ||
        std::fabs(info.cellHeight - g.cellsize) > 1e-12 || g.ncols < 1 || g.nrows < 1)
        return fail(failure, shown + ": GDAL gave a grid of " + intText(g.ncols) + " x " +
                                 intText(g.nrows) + " cells of " + exactText(g.cellsize) +
                                 " degrees, not one-arc-second cells.");
    return true;
}

// Rows count from the north, so the top edge is passed: from south 10 with 3600 rows of 1/3600
// degree it is 11.
CellSpacing spacingOf(const TileHeader& g) {
    return geographicSpacing(g.yllcorner + g.nrows * g.cellsize, g.cellsize, g.nrows);
}

GeoTiffSpec specOf(const TileHeader& g, const std::string& crsWkt, std::int64_t row0,
                   std::int64_t col0, std::int64_t rows, std::int64_t cols) {
    GeoTiffSpec spec;
    // A negative count means the whole grid's, not what is left after row0 or col0, so a caller
    // with an offset must give the counts.
    spec.rows = rows < 0 ? g.nrows : rows;
    spec.cols = cols < 0 ? g.ncols : cols;
    spec.west = g.xllcorner + static_cast<double>(col0) * g.cellsize;
    // row0 counts down from the north while yllcorner is the south edge: with south 10, 3600 rows
    // of 1/3600 degree and row0 1200, north is 10 + 2400/3600, about 10.667.
    spec.north = g.yllcorner + static_cast<double>(g.nrows - row0) * g.cellsize;
    spec.cellsize = g.cellsize;
    spec.crsWkt = crsWkt;
    spec.nodata = kNoDataValue;
    return spec;
}

nlohmann::ordered_json summaryHead(const DemOptions& options, const TileHeader& g,
                                   const std::string& how, bool warped) {
    using Json = nlohmann::ordered_json;
    Json json;
    // At least one DEM path is required, as front() of an empty list is undefined. Options not
    // given become null, so the keys are the same in every summary.
    json["dem"] = options.dem.paths.front();
    json["dems"] = options.dem.paths;
    json["cols"] = g.ncols;
    json["rows"] = g.nrows;
    json["west"] = g.xllcorner;
    json["south"] = g.yllcorner;
    json["cellsize"] = g.cellsize;
    json["input"] = how;
    json["resampling"] = warped ? Json(resamplingName(options.dem.resampling)) : Json(nullptr);
    json["extent"] = options.dem.extent ? Json(*options.dem.extent) : Json(nullptr);
    json["band"] = options.dem.band > 0 ? Json(options.dem.band) : Json(nullptr);
    return json;
}

void elevationRow(const float* z, std::int64_t cols, float* out) {
    for (std::int64_t col = 0; col < cols; ++col)
        out[col] = std::isnan(z[col]) ? kNoDataValue : z[col];
}

void directionRow(const std::uint8_t* codes, std::int64_t cols, std::int16_t* out) {
    // -9999 fits in 16 bits, so the narrowing keeps the no-data value.
    for (std::int64_t col = 0; col < cols; ++col)
        out[col] = static_cast<std::int16_t>(esriCodeOfDem(codes[col], kNoDataValue));
}

void areaRow(const double* area, std::int64_t cols, float* out) {
    for (std::int64_t col = 0; col < cols; ++col)
        out[col] = std::isnan(area[col]) ? kNoDataValue : static_cast<float>(area[col]);
}

void countRow(const std::int32_t* count, std::int64_t cols, std::int32_t* out) {
    // A count of 0 or less is written as no data: 0 becomes -9999, 7 stays 7.
    for (std::int64_t col = 0; col < cols; ++col)
        out[col] = count[col] > 0 ? count[col] : kNoDataValue;
}

}  // namespace topoprep::dem

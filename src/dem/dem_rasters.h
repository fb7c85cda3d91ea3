// What topoprep-dem's whole-grid run and its run in tiles share about the grid and the
// rasters they write: the one-arc-second grid they take, the cells' spacing, a failure and
// its lines of help, and how each output's cells are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dem/dem_options.h"
#include "dem/flow_directions.h"
#include "input/tile.h"
#include "raster/geotiff_writer.h"
#include "raster/raster.h"

namespace topoprep::dem {

using rasters::GeoTiffSpec;

// What a run says when it fails: a line, and lines that help.
struct Failure {
    std::string message;
    std::vector<std::string> details;
};

inline bool fail(Failure& failure, std::string message, std::vector<std::string> details = {}) {
    failure = {std::move(message), std::move(details)};
    return false;
}

inline constexpr std::int32_t kNoDataValue = -9999;

// The grid prepareDem leaves: one-arc-second cells in degrees, north up. (A DEM is taken
// as it is only when it is so, and warped onto it otherwise.)
bool checkGrid(const rasters::Raster& raster, const std::string& shown, Failure& failure);

// The spacing of the cells' centres in metres, by row.
CellSpacing spacingOf(const TileHeader& g);

// The georeference of `rows` x `cols` cells from (row0, col0) of the grid `g`.
GeoTiffSpec specOf(const TileHeader& g, const std::string& crsWkt, std::int64_t row0 = 0,
                   std::int64_t col0 = 0, std::int64_t rows = -1, std::int64_t cols = -1);

// The summary's first keys, alike in both runs: the DEMs, the grid, how it was taken, the
// extent.
nlohmann::ordered_json summaryHead(const DemOptions& options, const TileHeader& g,
                                   const std::string& how, bool warped);

// The four outputs' cells from the conditioning's arrays, `cols` a row.
void elevationRow(const float* z, std::int64_t cols, float* out);
void directionRow(const std::uint8_t* codes, std::int64_t cols, std::int16_t* out);
void areaRow(const double* area, std::int64_t cols, float* out);
void countRow(const std::int32_t* count, std::int64_t cols, std::int32_t* out);

}  // namespace topoprep::dem

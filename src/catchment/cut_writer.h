// The study area's rasters as ESRI ASCII grids that read back exactly: a header of the
// cut's size, corner and cellsize (shortest round-trip numbers) with NODATA_value -9999,
// then one line per row. Elevation and area are written as 32-bit floats, directions and
// counts as integers; every kind of no data becomes -9999.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catchment/study_window.h"
#include "output/file_writer.h"
#include "raster/raster.h"

namespace topoprep::catchment {

using rasters::Raster;

inline constexpr std::int32_t kCutNodata = -9999;

// The six header lines of a cut grid.
std::string cutHeaderText(const TileHeader& cut);

// Writes the window of `raster` into `file`. Fails on a read failure, and on a direction
// or count that is not an integer of 32 bits (naming its cell); the file's own write
// failures are told when it is closed.
bool writeCutRaster(Raster& raster, const CellWindow& window, const TileHeader& cut,
                    FileWriter& file, std::string& error);

// The window's cells, row-major, 1 for the listed raster cells that lie in it, else 0.
std::vector<std::uint8_t> windowMask(const std::vector<std::int64_t>& cells,
                                     std::int64_t rasterCols, const CellWindow& window);

// Writes the mask as a grid of 0 and 1.
void writeMask(const std::vector<std::uint8_t>& mask, const CellWindow& window,
               const TileHeader& cut, FileWriter& file);

}  // namespace topoprep::catchment

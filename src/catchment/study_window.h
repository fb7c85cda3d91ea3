// The study area around a catchment: its bounding box widened by a margin, and the
// clipArea.dat corner that makes topoprep's placement land on exactly that window, on the
// cut-out rasters as on the whole ones.
#pragma once

#include <cstdint>
#include <string>

#include "catchment/trace.h"
#include "input/input.h"

namespace topoprep::catchment {

// The cell that contains the point (lon, lat): edges are the doubles nearest to the
// georeference's exact ones, and a point on an edge belongs to the cell east or south of
// it. Outside the raster the row or column lies beyond it (-1, or ncols / nrows).
CellPos cellOfPoint(const TileHeader& geometry, double lon, double lat);
bool insideGrid(const TileHeader& geometry, CellPos cell);

// A window of the raster in rows and columns.
struct CellWindow {
    std::int64_t row0 = 0, col0 = 0, rows = 0, cols = 0;
};

// The bounding box widened by `margin` cells on every side. `clamped` tells whether it
// had to be cut to the raster (it is only when `clamp` is set; otherwise the result is
// false when the box leaves the raster).
bool widenedWindow(const Catchment& catchment, std::int64_t margin, const TileHeader& geometry,
                   bool clamp, CellWindow& window, bool& clamped);

// The header of the rasters cut to `window`: its size and south-west corner, the source's
// cellsize (nodata -9999).
TileHeader cutGeometry(const TileHeader& geometry, const CellWindow& window);

// The study area of the window: lonSW a thousandth of a cell east of its west edge, latSW
// a thousandth of a cell south of its south edge, and further south by what the cellsize's
// departure from one arc-second adds up to over the window's rows (topoprep counts one
// arc-second a row).
StudyArea studyAreaOf(const TileHeader& geometry, const CellWindow& window);

// Whether topoprep's own placement puts `area` at the window's rows and columns in the
// whole raster and at (0, 0) in the cut; otherwise `error` says where it lands.
bool checkPlacement(const StudyArea& area, const TileHeader& geometry, const CellWindow& window,
                    std::string& error);

}  // namespace topoprep::catchment

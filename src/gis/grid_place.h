// Where a raster's cell corners and centres lie on the map, from its header (south-west
// corner, cell size, rows), and outlines (outline.h) placed there as polygons.
#pragma once

#include <cstdint>

#include "gis/outline.h"
#include "gis/vector_file.h"
#include "input/input.h"

namespace topoprep::gis {

// The corner `x` columns east of the raster's west edge and `y` rows south of its north
// edge: the double nearest to the georeference's exact place, as cells are placed
// everywhere else.
Point cornerPoint(const TileHeader& raster, std::int64_t x, std::int64_t y);

// The centre of the cell in `row` (from the north) and `col`.
Point centrePoint(const TileHeader& raster, std::int64_t row, std::int64_t col);

// The polygon of an outline computed on a window whose north-west cell is (row0, col0).
PolygonRings placedPolygon(const OutlinePolygon& polygon, const TileHeader& raster,
                           std::int64_t row0, std::int64_t col0);

}  // namespace topoprep::gis

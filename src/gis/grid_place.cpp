#include "gis/grid_place.h"

#include <cmath>

namespace topoprep::gis {

Point cornerPoint(const TileHeader& g, std::int64_t x, std::int64_t y) {
    return {std::fma(static_cast<double>(x), g.cellsize, g.xllcorner),
            std::fma(static_cast<double>(g.nrows - y), g.cellsize, g.yllcorner)};
}

Point centrePoint(const TileHeader& g, std::int64_t row, std::int64_t col) {
    return {std::fma(static_cast<double>(col) + 0.5, g.cellsize, g.xllcorner),
            std::fma(static_cast<double>(g.nrows - row) - 0.5, g.cellsize, g.yllcorner)};
}

PolygonRings placedPolygon(const OutlinePolygon& polygon, const TileHeader& raster,
                           std::int64_t row0, std::int64_t col0) {
    auto pointsOf = [&](const Ring& ring) {
        PointRing points;
        points.reserve(ring.size());
        for (const Corner& c : ring)
            points.push_back(cornerPoint(raster, col0 + c.x, row0 + c.y));
        return points;
    };
    PolygonRings rings{pointsOf(polygon.outer)};
    for (const Ring& hole : polygon.holes)
        rings.push_back(pointsOf(hole));
    return rings;
}

}  // namespace topoprep::gis

/*
 * Adds up geodesic distances, either along a given line or once per raster row for the three kinds
 * of step between neighbouring cells, with one shared ellipsoid behind both.
 */
#include "gis/line_length.h"

#include <geodesic.h>

#include "gis/grid_place.h"

namespace topoprep::gis {

namespace {

const geod_geodesic& wgs84() {
    static const geod_geodesic ellipsoid = [] {
        geod_geodesic g{};
        geod_init(&g, 6378137.0, 1.0 / 298.257223563);
        return g;
    }();
    return ellipsoid;
}

}  // namespace

double wgs84LengthM(std::span<const std::array<double, 2>> points) {
    double length = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        double step = 0.0;
        // The points hold longitude first but geod_inverse takes latitude first, hence index 1
        // before index 0.
        geod_inverse(&wgs84(), points[i - 1][1], points[i - 1][0], points[i][1], points[i][0],
                     &step, nullptr, nullptr);
        length += step;
    }
    return length;
}

CellStepLengths::CellStepLengths(const TileHeader& raster) {
    const auto n = static_cast<std::size_t>(raster.nrows > 0 ? raster.nrows : 0);
    const double cellsize = raster.cellsize;
    across.resize(n);
    down.resize(n);
    diagonal.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
        const double lat = centrePoint(raster, static_cast<std::int64_t>(r), 0)[1];
        const double below = centrePoint(raster, static_cast<std::int64_t>(r) + 1, 0)[1];
        // Longitude 0 stands for any column, since only the difference in longitude affects the
        // length. The last row's down and diagonal run to a centre just outside the raster.
        geod_inverse(&wgs84(), lat, 0.0, lat, cellsize, &across[r], nullptr, nullptr);
        geod_inverse(&wgs84(), lat, 0.0, below, 0.0, &down[r], nullptr, nullptr);
        geod_inverse(&wgs84(), lat, 0.0, below, cellsize, &diagonal[r], nullptr, nullptr);
    }
}

}  // namespace topoprep::gis

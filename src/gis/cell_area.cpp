#include "gis/cell_area.h"

#include <cmath>
#include <numbers>

namespace topoprep::gis {

namespace {

constexpr double kSemiMajor = 6378137.0;  // metres
constexpr double kFlattening = 1 / 298.257223563;

// The area between the equator and latitude `phi` (radians) per radian of longitude, in
// m2: b^2 / 2 * (sin phi / (1 - e^2 sin^2 phi) + atanh(e sin phi) / e).
double zoneArea(double phi) {
    const double e2 = kFlattening * (2 - kFlattening);
    const double e = std::sqrt(e2);
    const double b = kSemiMajor * (1 - kFlattening);
    const double s = std::sin(phi);
    return b * b / 2 * (s / (1 - e2 * s * s) + std::atanh(e * s) / e);
}

}  // namespace

double cellAreaKm2(double south, double north, double width) {
    constexpr double kRadians = std::numbers::pi / 180;
    return (zoneArea(north * kRadians) - zoneArea(south * kRadians)) * width * kRadians / 1e6;
}

double rowCellAreaKm2(const TileHeader& raster, std::int64_t row) {
    const double cellsize = raster.cellsize;
    const double north = raster.yllcorner + raster.nrows * cellsize;
    const double top = north - static_cast<double>(row) * cellsize;
    return cellAreaKm2(top - cellsize, top, cellsize);
}

}  // namespace topoprep::gis

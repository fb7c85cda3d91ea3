#include "dem/cell_spacing.h"

#include <cmath>

namespace topoprep::dem {

namespace {

constexpr double kSemiMajorAxis = 6378137;
constexpr double kFlattening = 1 / 298.257223563;
constexpr double kEccentricity2 = kFlattening * (2 - kFlattening);

}  // namespace

CellSpacing geographicSpacing(double north, double cellsize, std::int64_t rows) {
    CellSpacing spacing;
    const double radians = cellsize * M_PI / 180;
    // The meridian's length of a cell at the equator: a scale only, as the ratio decides.
    spacing.northSouth = kSemiMajorAxis * (1 - kEccentricity2) * radians;
    spacing.eastWest.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t row = 0; row < rows; ++row) {
        const double lat = (north - (static_cast<double>(row) + 0.5) * cellsize) * M_PI / 180;
        const double sin2 = std::sin(lat) * std::sin(lat);
        // N cos(lat) / M = cos(lat) (1 - e² sin²(lat)) / (1 - e²)
        spacing.eastWest.push_back(spacing.northSouth * std::cos(lat) *
                                   (1 - kEccentricity2 * sin2) / (1 - kEccentricity2));
    }
    return spacing;
}

}  // namespace topoprep::dem

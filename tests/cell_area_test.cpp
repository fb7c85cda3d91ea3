// Cell areas on the WGS 84 ellipsoid: the whole surface, additivity, and one-arc-second
// cells at 0 and 60 degrees against their side lengths.
#include "gis/cell_area.h"

#include <gtest/gtest.h>

namespace topoprep::gis {
namespace {

TEST(CellArea, TheWholeEllipsoidAndItsBands) {
    // WGS 84's surface: 510065621.7 km2.
    EXPECT_NEAR(cellAreaKm2(-90, 90, 360), 510065621.7, 0.1);
    double bands = 0;
    for (int south = -90; south < 90; south += 10)
        bands += cellAreaKm2(south, south + 10, 360);
    EXPECT_NEAR(bands, cellAreaKm2(-90, 90, 360), 1e-3);
    EXPECT_NEAR(cellAreaKm2(35, 36, 1), cellAreaKm2(-36, -35, 1), 1e-9);
}

TEST(CellArea, ArcSecondCellsAgainstTheirSides) {
    // By hand from WGS 84's a and e2 at the cell's middle latitude: the meridian's radius
    // M = a (1 - e2) / (1 - e2 sin2)^1.5 and the parallel's N cos, one second of each.
    // At the equator 30.71508 m north-south by 30.92208 m east-west; at 60 degrees
    // 30.94786 m by 15.49994 m.
    const double cell = 1.0 / 3600;
    EXPECT_NEAR(cellAreaKm2(0, cell, cell), 30.71508 * 30.92208 / 1e6, 1e-9);
    EXPECT_NEAR(cellAreaKm2(60, 60 + cell, cell), 30.94786 * 15.49994 / 1e6, 1e-9);
}

}  // namespace
}  // namespace topoprep::gis

// Cell areas on the WGS 84 ellipsoid: the whole surface, additivity, and a one-arc-second
// cell at the equator against its side lengths.
#include "catchment/cell_area.h"

#include <gtest/gtest.h>

namespace topoprep::catchment {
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

TEST(CellArea, AnArcSecondCellAtTheEquator) {
    // 30.715 m north-south (meridian arc at the equator) by 30.922 m east-west.
    const double cell = 1.0 / 3600;
    EXPECT_NEAR(cellAreaKm2(0, cell, cell), 30.7155 * 30.9219 / 1e6, 1e-8);
    EXPECT_LT(cellAreaKm2(60, 60 + cell, cell), cellAreaKm2(0, cell, cell) / 1.9);
}

}  // namespace
}  // namespace topoprep::catchment

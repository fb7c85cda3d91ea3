// The cells' spacing for the directions: the WGS 84 ellipsoid's, as for the areas, which
// decides near-ties the sphere would decide the other way.
#include "dem/cell_spacing.h"

#include <gtest/gtest.h>

#include "dem/flow_directions.h"
#include "dem_fixture.h"

namespace topoprep::testing {
namespace {

TEST(CellSpacing, TheEllipsoidsRatioOfEastWestToNorthSouth) {
    // One row centred on 36° N: N cos(lat) / M = 0.8126 (0.8090, cos 36°, on a sphere).
    const double half = 0.5 / 3600;
    const dem::CellSpacing at36 = dem::geographicSpacing(36 + half, 1.0 / 3600, 1);
    EXPECT_NEAR(at36.eastWest[0] / at36.northSouth, 0.8125856, 1e-7);
    // At the equator the ellipsoid's east-west radius is the longer one.
    const dem::CellSpacing atEquator = dem::geographicSpacing(half, 1.0 / 3600, 1);
    EXPECT_NEAR(atEquator.eastWest[0] / atEquator.northSouth, 1 / (1 - 0.0066943799901), 1e-9);
    // Rows go south from the northern edge.
    const dem::CellSpacing rows = dem::geographicSpacing(60, 1, 3);
    EXPECT_GT(rows.eastWest[2], rows.eastWest[0]);
}

TEST(CellSpacing, ANearTieGoesAsTheEllipsoidSays) {
    // The centre drops 1 north and 0.81 east at 36° N: east is the steeper on a sphere
    // (0.81 / 0.8090 > 1), north on the ellipsoid (0.81 / 0.8126 < 1).
    const dem::DemGrid grid = demOf("9 4 9\n9 5 4.19\n9 9 9\n");
    const double top = 36 + 1.5 / 3600;
    dem::CellCodes dirs = directionsOf(grid, dem::geographicSpacing(top, 1.0 / 3600, 3));
    EXPECT_EQ(dirs[4], 1);  // north
    dem::CellSpacing sphere;
    sphere.northSouth = 1;
    sphere.eastWest = {0.80902, 0.80902, 0.80902};
    dirs = directionsOf(grid, sphere);
    EXPECT_EQ(dirs[4], 3);  // east
}

}  // namespace
}  // namespace topoprep::testing

// Depression filling: literal grids for each kind of depression, the sea, and random grids
// against the slow reference of the filled surface.
#include "dem/fill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dem_fixture.h"

namespace topoprep::testing {
namespace {

struct FillCase {
    const char* name;
    const char* before;
    const char* after;
    std::int64_t depressions, raised;
    double depth;
};

const FillCase kFillCases[] = {
    {"pit", "5 5 5\n5 1 5\n5 5 5\n", "5 5 5\n5 5 5\n5 5 5\n", 1, 1, 4},
    // A pit inside a pit: both filled to the outer rim's spill level, 4.
    {"nestedPits", "9 9 9 9 9\n9 3 3 3 9\n9 3 1 3 4\n9 3 3 3 9\n9 9 9 9 9\n",
     "9 9 9 9 9\n9 4 4 4 9\n9 4 4 4 4\n9 4 4 4 9\n9 9 9 9 9\n", 1, 9, 3},
    // On the edge the flow leaves the grid: nothing to fill.
    {"pitOnTheEdge", "5 5 5\n5 5 5\n5 1 5\n", "5 5 5\n5 5 5\n5 1 5\n", 0, 0, 0},
    // No data is never filled, and the land beside it drains into it.
    {"pitTouchingNoData", "5 5 5 5\n5 1 x 5\n5 5 5 5\n5 5 5 5\n",
     "5 5 5 5\n5 1 x 5\n5 5 5 5\n5 5 5 5\n", 0, 0, 0},
    {"holeInsideLand", "7 7 7 7 7\n7 6 6 6 7\n7 6 x 6 7\n7 6 6 6 7\n7 7 7 7 7\n",
     "7 7 7 7 7\n7 6 6 6 7\n7 6 x 6 7\n7 6 6 6 7\n7 7 7 7 7\n", 0, 0, 0},
    // Two pits spilling over different rims: two depressions.
    {"twoPits", "9 9 9 9 9 9 9\n9 1 9 9 9 2 9\n9 9 8 9 9 9 9\n9 9 9 9 9 9 9\n",
     "9 9 9 9 9 9 9\n9 9 9 9 9 9 9\n9 9 9 9 9 9 9\n9 9 9 9 9 9 9\n", 2, 3, 8},
    {"flatWithAnOutlet", "5 5 5 5\n5 5 5 5\n5 5 5 4\n", "5 5 5 5\n5 5 5 5\n5 5 5 4\n", 0, 0, 0},
};

TEST(Fill, EachKindOfDepression) {
    for (const FillCase& c : kFillCases) {
        SCOPED_TRACE(c.name);
        dem::DemGrid grid = demOf(c.before);
        dem::CellCodes codes = dem::classifyCells(grid, std::nullopt);
        const dem::FillStats stats = dem::fillDepressions(grid, codes);
        const dem::DemGrid expected = demOf(c.after);
        for (std::int64_t i = 0; i < grid.cells(); ++i) {
            if (std::isnan(expected.z[i]))
                EXPECT_TRUE(std::isnan(grid.z[i])) << i;
            else
                EXPECT_EQ(grid.z[i], expected.z[i]) << i;
        }
        EXPECT_EQ(stats.depressions, c.depressions);
        EXPECT_EQ(stats.cellsRaised, c.raised);
        EXPECT_EQ(stats.largestDepth, c.depth);
        // Filling again changes nothing: the result has no depression left.
        const std::vector<float> once(grid.z, grid.z + grid.cells());
        EXPECT_EQ(dem::fillDepressions(grid, codes).cellsRaised, 0);
        EXPECT_EQ(std::memcmp(grid.z, once.data(), once.size() * sizeof(float)), 0);
    }
}

TEST(Fill, RandomGridsMatchTheDefinition) {
    std::mt19937 random(29);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        dem::DemGrid grid = randomDem(random, 3 + trial % 11, 4 + trial % 7, 2 + trial % 9,
                                      trial % 3 == 0 ? 0.1 : 0.0);
        dem::CellCodes codes =
            dem::classifyCells(grid, trial % 4 == 1 ? std::optional<float>(0.0f) : std::nullopt);
        const std::vector<float> expected = referenceFill(grid, codes);
        dem::fillDepressions(grid, codes);
        for (std::int64_t i = 0; i < grid.cells(); ++i) {
            if (std::isnan(expected[static_cast<std::size_t>(i)]))
                EXPECT_TRUE(std::isnan(grid.z[i])) << i;
            else
                EXPECT_EQ(grid.z[i], expected[static_cast<std::size_t>(i)]) << i;
        }
    }
}

// Cells at or below the sea level are sea where they reach the edge or no data through
// such cells; a low basin inland stays land, and is filled.
TEST(Fill, SeaReachesTheEdgeOnly) {
    dem::DemGrid grid = demOf(
        "0 0 3 3 3 3\n"
        "0 1 3 -1 -2 3\n"
        "-1 2 3 3 3 3\n");
    dem::CellCodes codes = dem::classifyCells(grid, 0.0f);
    constexpr std::uint8_t S = dem::kDemSea, L = dem::kDemLand;
    EXPECT_EQ(plain(codes), (std::vector<std::uint8_t>{S, S, L, L, L, L,  //
                                                       S, L, L, L, L, L,  //
                                                       S, L, L, L, L, L}));
    const dem::FillStats stats = dem::fillDepressions(grid, codes);
    EXPECT_EQ(stats.depressions, 1);
    EXPECT_EQ(grid.z[9], 3.0f);
    EXPECT_EQ(grid.z[10], 3.0f);
    EXPECT_EQ(grid.z[7], 1.0f);  // beside the sea: it drains into it
}

}  // namespace
}  // namespace topoprep::testing

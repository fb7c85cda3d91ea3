// D8 directions of filled DEMs: the steepest descent by true distances, outlets, flats
// resolved towards their low edges, and on random grids the rules every direction keeps.
#include "dem/flow_directions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dem/fill.h"
#include "dem_fixture.h"

namespace topoprep::testing {
namespace {

// Where each land cell's flow ends, following its directions: the outlet reached, or -1 for
// a loop or a step out of the grid or uphill.
std::int64_t endOf(const dem::DemGrid& grid, const dem::CellCodes& dirs, std::int64_t cell) {
    for (std::int64_t steps = 0; steps <= grid.cells(); ++steps) {
        const std::uint8_t d = dirs[static_cast<std::size_t>(cell)];
        if (d == dem::kDemOutlet) return cell;
        if (!dem::isDemFlow(d)) return -1;
        const std::int64_t r = cell / grid.cols + kRowStep[d - 1];
        const std::int64_t c = cell % grid.cols + kColStep[d - 1];
        if (!grid.inside(r, c)) return -1;
        const std::int64_t next = grid.index(r, c);
        if (!grid.hasData(next) || grid.at(next) > grid.at(cell)) return -1;
        cell = next;
    }
    return -1;
}

std::string directionsText(const dem::DemGrid& grid, const dem::CellCodes& dirs) {
    std::string text;
    for (std::int64_t i = 0; i < grid.cells(); ++i) {
        const std::uint8_t d = dirs[static_cast<std::size_t>(i)];
        text += d == dem::kDemNoData ? 'x' : d == dem::kDemSea ? 's' : static_cast<char>('0' + d);
        text += (i + 1) % grid.cols == 0 ? '\n' : ' ';
    }
    return text;
}

TEST(FlowDirections, TheSteepestDescentByTrueDistances) {
    // The centre drops 1 to the east and 1.5 to the south: on square cells the south is
    // steeper; on cells half as wide east-west as north-south the east is.
    const dem::DemGrid grid = demOf("9 9 9\n9 5 4\n9 3.5 9\n");
    dem::CellCodes dirs = directionsOf(grid);
    EXPECT_EQ(dirs[4], 5);  // south
    dem::CellSpacing narrow;
    narrow.northSouth = 30.9;
    narrow.eastWest = {15.45, 15.45, 15.45};
    dirs = directionsOf(grid, narrow);
    EXPECT_EQ(dirs[4], 3);  // east
    // Ties go to the first neighbour from north clockwise.
    const dem::DemGrid tie = demOf("9 4 9\n4 5 4\n9 4 9\n");
    dirs = directionsOf(tie);
    EXPECT_EQ(dirs[4], 1);
}

TEST(FlowDirections, OutletsAtTheEdgeNoDataAndSea) {
    const dem::DemGrid grid = demOf("3 3 3 3 3\n3 3 3 3 3\n3 3 2 x 3\n3 3 3 3 3\n3 3 3 3 3\n");
    dem::CellCodes dirs = dem::classifyCells(grid, std::nullopt);
    const dem::DirectionStats stats = dem::flowDirections(grid, dem::CellSpacing{}, dirs);
    // The edge lets the flow out; the cell beside the hole drains into it, the others to it.
    EXPECT_EQ(directionsText(grid, dirs),
              "0 0 0 0 0\n"
              "0 4 5 6 0\n"
              "0 3 0 x 0\n"
              "0 2 1 8 0\n"
              "0 0 0 0 0\n");
    EXPECT_EQ(stats.outlets, 17);
    // The hole is sea instead.
    const dem::DemGrid coast = demOf("3 3 3 3 3\n3 3 3 3 3\n3 3 2 1 3\n3 3 3 3 3\n3 3 3 3 3\n");
    dirs = dem::classifyCells(coast, std::nullopt);
    dirs[13] = dem::kDemSea;
    dem::flowDirections(coast, dem::CellSpacing{}, dirs);
    EXPECT_EQ(dirs[13], dem::kDemSea);
    EXPECT_EQ(dirs[12], dem::kDemOutlet);
}

// Flats: every cell drains, along cells of the flat's elevation, to where the flat can be
// left, and the flow leaves the flat at its low edge.
TEST(FlowDirections, FlatsDrainToTheirLowEdges) {
    struct FlatCase {
        const char* name;
        const char* grid;
        std::int64_t flats;
    };
    const FlatCase cases[] = {
        {"oneOutlet", "9 9 9 9 9 9\n9 5 5 5 5 9\n9 5 5 5 5 9\n9 5 5 5 5 4\n9 9 9 9 9 9\n", 1},
        {"twoOutlets", "9 9 9 9 9 9\n4 5 5 5 5 9\n9 5 5 5 5 9\n9 5 5 5 5 4\n9 9 9 9 9 9\n", 1},
        // Walled by higher ground on all sides but one cell.
        {"oneGap", "9 9 9 9 9\n9 5 5 5 9\n9 5 5 5 9\n9 5 5 5 9\n9 9 5 9 9\n", 1},
        {"filledPit", "9 9 9 9 9\n9 2 3 1 9\n9 3 1 2 6\n9 9 9 9 9\n", 1},
    };
    for (const FlatCase& c : cases) {
        SCOPED_TRACE(c.name);
        dem::DemGrid grid = demOf(c.grid);
        dem::CellCodes dirs = dem::classifyCells(grid, std::nullopt);
        dem::fillDepressions(grid, dirs);
        const dem::DirectionStats stats = dem::flowDirections(grid, dem::CellSpacing{}, dirs);
        EXPECT_EQ(stats.flats, c.flats);
        EXPECT_EQ(stats.unresolved, 0);
        for (std::int64_t i = 0; i < grid.cells(); ++i)
            EXPECT_GE(endOf(grid, dirs, i), 0) << "cell " << i << "\n"
                                               << directionsText(grid, dirs);
    }
}

TEST(FlowDirections, RandomFilledGridsKeepTheRules) {
    std::mt19937 random(28);
    for (int trial = 0; trial < 80; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        dem::DemGrid grid = randomDem(random, 3 + trial % 13, 3 + trial % 9, 2 + trial % 5,
                                      trial % 3 == 0 ? 0.08 : 0.0);
        dem::CellCodes dirs =
            dem::classifyCells(grid, trial % 4 == 1 ? std::optional<float>(0.0f) : std::nullopt);
        dem::fillDepressions(grid, dirs);
        const dem::DirectionStats stats = dem::flowDirections(grid, dem::CellSpacing{}, dirs);
        EXPECT_EQ(stats.unresolved, 0);
        for (std::int64_t i = 0; i < grid.cells(); ++i) {
            if (!dem::isDemLand(dirs[static_cast<std::size_t>(i)])) continue;
            EXPECT_GE(endOf(grid, dirs, i), 0) << "cell " << i << "\n"
                                               << directionsText(grid, dirs);
        }
    }
}

}  // namespace
}  // namespace topoprep::testing

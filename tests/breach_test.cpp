// Least-cost breaching: a dam cut and not filled behind, the limits of a cut, and on random
// grids what breaching then filling keeps.
#include "dem/breach.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dem/fill.h"
#include "dem/flow_directions.h"
#include "dem_fixture.h"

namespace topoprep::testing {
namespace {

std::string gridText(const dem::DemGrid& grid) {
    std::string text;
    for (std::int64_t i = 0; i < grid.cells(); ++i) {
        text += std::isnan(grid.z[i]) ? std::string("x") : std::to_string(int(grid.z[i]));
        text += (i + 1) % grid.cols == 0 ? '\n' : ' ';
    }
    return text;
}

dem::BreachStats breachThenFill(dem::DemGrid& grid, const dem::BreachLimits& limits) {
    dem::CellCodes codes = dem::classifyCells(grid, std::nullopt);
    std::vector<std::int32_t> room(static_cast<std::size_t>(grid.cells()));
    const dem::BreachStats stats =
        dem::breachDepressions(grid, codes, limits, reinterpret_cast<std::byte*>(room.data()));
    for (std::uint8_t code : codes)
        EXPECT_TRUE(code == dem::kDemLand || code == dem::kDemNoData) << int(code);
    dem::fillDepressions(grid, codes);
    return stats;
}

struct BreachCase {
    const char* name;
    const char* before;
    dem::BreachLimits limits;
    const char* after;  // breached, then filled
    std::int64_t breached, lowered;
};

// Walls of 20 around each valley: a cut through one to the grid's edge costs more than the
// way each case means.
const BreachCase kBreachCases[] = {
    // A dam across a valley that runs east: cut down to the pit, the valley kept.
    {"dam",
     "20 20 20 20 20 20\n20 4 3 7 2 1\n20 20 20 20 20 20\n",
     {},
     "20 20 20 20 20 20\n20 4 3 3 2 1\n20 20 20 20 20 20\n",
     1,
     1},
    // A dam two cells thick: a cut of one cell is too short, and the pit is filled.
    {"tooLong",
     "20 20 20 20 20 20\n20 3 7 7 2 1\n20 20 20 20 20 20\n",
     {1, 10},
     "20 20 20 20 20 20\n20 7 7 7 2 1\n20 20 20 20 20 20\n",
     0,
     0},
    {"longEnough",
     "20 20 20 20 20 20\n20 3 7 7 2 1\n20 20 20 20 20 20\n",
     {3, 10},
     "20 20 20 20 20 20\n20 3 3 3 2 1\n20 20 20 20 20 20\n",
     1,
     2},
    // A cut deeper than allowed: filled instead.
    {"tooDeep",
     "20 20 20 20 20 20\n20 4 3 7 2 1\n20 20 20 20 20 20\n",
     {100, 2},
     "20 20 20 20 20 20\n20 7 7 7 2 1\n20 20 20 20 20 20\n",
     0,
     0},
    // A flat reach that drains, however far its way out: no pit, nothing cut (a cut of one
    // cell through the wall to the edge would be within the limits).
    {"flatReachDrains",
     "20 20 20 20 20 20 20\n20 5 5 5 5 5 4\n20 20 20 20 20 20 20\n",
     {1},
     "20 20 20 20 20 20 20\n20 5 5 5 5 5 4\n20 20 20 20 20 20 20\n",
     0,
     0},
    // The cheapest way out, not the shortest: along the valley to the south (cuts of 1 and
    // 2 m) rather than through the ridge to the east (two of 7 m).
    {"cheapest",
     "20 20 20 20 20 20\n20 8 8 8 8 20\n20 2 9 9 1 0\n20 3 20 20 20 20\n20 4 20 20 20 20\n"
     "20 1 20 20 20 20\n",
     {},
     "20 20 20 20 20 20\n20 8 8 8 8 20\n20 2 9 9 1 0\n20 2 20 20 20 20\n20 2 20 20 20 20\n"
     "20 1 20 20 20 20\n",
     1,
     2},
};

TEST(Breach, CutsWhereACutIsAllowedAndFillsTheRest) {
    for (const BreachCase& c : kBreachCases) {
        SCOPED_TRACE(c.name);
        dem::DemGrid grid = demOf(c.before);
        const dem::BreachStats stats = breachThenFill(grid, c.limits);
        EXPECT_EQ(gridText(grid), gridText(demOf(c.after)));
        EXPECT_EQ(stats.breached, c.breached);
        EXPECT_EQ(stats.cellsLowered, c.lowered);
    }
}

// Breaching only lowers, so breaching then filling leaves no cell above filling alone; the
// result has no depression left, and every land cell drains.
TEST(Breach, RandomGridsEndNoHigherThanFilledAndDrained) {
    std::mt19937 random(31);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::int64_t rows = 4 + trial % 9, cols = 5 + trial % 8;
        dem::DemGrid grid = randomDem(random, rows, cols, 3 + trial % 7, trial % 3 == 0 ? 0.1 : 0);
        const std::vector<float> original(grid.z, grid.z + grid.cells());
        dem::DemGrid filled = gridOf(rows, cols, original);
        dem::CellCodes fillCodes = dem::classifyCells(filled, std::nullopt);
        dem::fillDepressions(filled, fillCodes);
        dem::BreachLimits limits;
        limits.maxLength = 1 + trial % 6;
        breachThenFill(grid, limits);
        dem::CellCodes codes = dem::classifyCells(grid, std::nullopt);
        EXPECT_EQ(dem::fillDepressions(grid, codes).cellsRaised, 0);
        for (std::int64_t i = 0; i < grid.cells(); ++i) {
            if (std::isnan(original[static_cast<std::size_t>(i)])) {
                EXPECT_TRUE(std::isnan(grid.z[i]));
                continue;
            }
            EXPECT_LE(grid.z[i], filled.z[i]) << i;
        }
        const dem::DirectionStats stats = dem::flowDirections(grid, dem::CellSpacing{}, codes);
        EXPECT_EQ(stats.unresolved, 0);
    }
}

}  // namespace
}  // namespace topoprep::testing

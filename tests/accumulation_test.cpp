// Upstream counts and areas: a literal network, random conditioned grids against a trace of
// every cell's path, and a loop refused.
#include "dem/accumulation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dem/fill.h"
#include "dem/flow_directions.h"
#include "dem_fixture.h"

namespace topoprep::testing {
namespace {

// The nine inner cells and the outlet form one basin, while the other cells of the rim keep a
// count of 1 and add nothing to it.
TEST(Accumulation, ALiteralNetwork) {
    // A valley down the middle column to the outlet on the southern edge.
    const dem::DemGrid grid = demOf(
        "9 9 9 9 9\n"
        "9 6 5 6 9\n"
        "9 5 4 5 9\n"
        "9 6 3 6 9\n"
        "9 9 2 9 9\n");
    const dem::CellCodes dirs = directionsOf(grid);
    std::vector<std::int32_t> count(25);
    std::vector<double> area(25);
    // Working space of one byte per cell. The second call gets it as the first left it, so this
    // also covers reuse without clearing.
    std::vector<std::uint8_t> inflows(25);
    std::string error;
    ASSERT_TRUE(
        dem::accumulateCounts(grid.rows, grid.cols, dirs, count.data(), inflows.data(), error))
        << error;
    // One cell area per row, each a different power of two, so a wrong sum hints at the row that
    // was missed or counted twice.
    ASSERT_TRUE(dem::accumulateAreas(grid.rows, grid.cols, dirs, {1, 2, 4, 8, 16}, area.data(),
                                     inflows.data(), error))
        << error;
    // The middle column gathers 3 + 1 = 4 in the third row, then 4 + 2 + 2 + 1 = 9 in the fourth,
    // and 10 at the outlet.
    EXPECT_EQ(count, (std::vector<std::int32_t>{1, 1, 1,  1, 1,  //
                                                1, 1, 1,  1, 1,  //
                                                1, 1, 4,  1, 1,  //
                                                1, 1, 9,  1, 1,  //
                                                1, 1, 10, 1, 1}));
    // Three cells of the second row at 2 each, plus the cell's own 4, make 10.
    EXPECT_EQ(area[12], 3 * 2 + 4);
    // Two neighbours of the third row (4 each), the 10 from above, two neighbours in its own row
    // (8 each) and its own 8 make 42, which the outlet then raises by 16.
    EXPECT_EQ(area[17], 4 + 10 + 4 + 8 + 8 + 8);
    EXPECT_EQ(area[22], 42 + 16);
}

TEST(Accumulation, RandomGridsMatchATraceOfEveryPath) {
    // The fixed seed gives the same sequence of random numbers on each run, so a failing trial
    // number can be reproduced.
    std::mt19937 random(27);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        dem::DemGrid grid = randomDem(random, 4 + trial % 9, 5 + trial % 8, 3 + trial % 6,
                                      trial % 2 == 0 ? 0.05 : 0.0);
        // The order matters: all three calls share dirs, and the depressions are filled before
        // directions are derived from the grid.
        dem::CellCodes dirs = dem::classifyCells(grid, std::nullopt);
        dem::fillDepressions(grid, dirs);
        dem::flowDirections(grid, dem::CellSpacing{}, dirs);
        const auto cells = static_cast<std::size_t>(grid.cells());
        std::vector<std::int32_t> traced(cells, 0);
        for (std::int64_t i = 0; i < grid.cells(); ++i) {
            if (!grid.hasData(i)) continue;
            // Walks downstream from cell i, adding one to each cell passed, itself included. A
            // cell's total is thus the number of cells draining through it. There is no guard
            // against loops: the walk ends only because it meets a cell without a flow direction
            // or a step onto missing data.
            for (std::int64_t cell = i;;) {
                ++traced[static_cast<std::size_t>(cell)];
                const std::uint8_t d = dirs[static_cast<std::size_t>(cell)];
                // Has to precede the step tables, since they are indexed by d - 1 and hold entries
                // for flow directions only.
                if (!dem::isDemFlow(d)) break;
                const std::int64_t next = grid.index(cell / grid.cols + kRowStep[d - 1],
                                                     cell % grid.cols + kColStep[d - 1]);
                if (!grid.hasData(next)) break;
                cell = next;
            }
        }
        std::vector<std::int32_t> count(cells);
        std::vector<double> area(cells);
        std::vector<std::uint8_t> inflows(cells);
        std::string error;
        ASSERT_TRUE(
            dem::accumulateCounts(grid.rows, grid.cols, dirs, count.data(), inflows.data(), error))
            << error;
        // With an area of 1 in each row the sums are small whole numbers, which doubles hold
        // exactly, so they can be compared with the counts for equality.
        ASSERT_TRUE(dem::accumulateAreas(grid.rows, grid.cols, dirs,
                                         std::vector<double>(grid.rows, 1.0), area.data(),
                                         inflows.data(), error))
            << error;
        // Covers cells without data too: no walk starts on or enters them, so their count must be
        // 0.
        EXPECT_EQ(count, traced);
        for (std::size_t i = 0; i < traced.size(); ++i) {
            // Areas are compared only where a path passed; the value in other cells is left open.
            if (traced[i] > 0) {
                EXPECT_EQ(area[i], traced[i]) << i;
            }
        }
    }
}

// Directions that point off the grid (an edge cell's) end the flow there, after what
// drains into that cell has come.
TEST(Accumulation, AFlowOffTheGridEndsThere) {
    const dem::DemGrid grid = demOf("5 5 5\n");
    const dem::CellCodes dirs = {7, 7, 7};  // all west
    std::vector<std::int32_t> count(3);
    std::vector<std::uint8_t> inflows(3);
    std::string error;
    ASSERT_TRUE(
        dem::accumulateCounts(grid.rows, grid.cols, dirs, count.data(), inflows.data(), error))
        << error;
    // The eastern cell passes its 1 on, the middle one becomes 2 and the western one 3, although
    // its own direction leaves the grid.
    EXPECT_EQ(count, (std::vector<std::int32_t>{3, 2, 1}));
}

TEST(Accumulation, ALoopIsRefused) {
    const dem::DemGrid grid = demOf("5 5\n5 5\n");
    // The two upper cells point at each other, 3 being east and 7 west; the lower two are outlets
    // and stay outside the loop.
    const dem::CellCodes dirs = {3, 7, dem::kDemOutlet, dem::kDemOutlet};
    std::vector<std::int32_t> count(4);
    std::vector<double> area(4);
    std::vector<std::uint8_t> inflows(4);
    std::string error;
    EXPECT_FALSE(
        dem::accumulateCounts(grid.rows, grid.cols, dirs, count.data(), inflows.data(), error));
    EXPECT_EQ(error, "the directions hold a loop (2 cells in it)");
    // Cleared so that the second check cannot pass on the message left by the first.
    error.clear();
    EXPECT_FALSE(dem::accumulateAreas(grid.rows, grid.cols, dirs, {1.0, 1.0}, area.data(),
                                      inflows.data(), error));
    EXPECT_EQ(error, "the directions hold a loop (2 cells in it)");
}

}  // namespace
}  // namespace topoprep::testing

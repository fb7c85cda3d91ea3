#include "network/build.h"

#include <gtest/gtest.h>

#include "network_fixture.h"

namespace topoprep::testing {
namespace {

// rows x cols codes all `filler` but the listed cells.
std::vector<float> elevationsOf(int rows, int cols,
                                std::initializer_list<std::tuple<int, int, float>> cells) {
    std::vector<float> elevations(static_cast<std::size_t>(rows * cols), 10.0f);
    for (auto [row, col, value] : cells)
        elevations[static_cast<std::size_t>(row * cols + col)] = value;
    return elevations;
}

CellGrid built(int rows, int cols, const std::vector<int>& codes,
               const std::vector<float>& elevations = {}) {
    CellGrid grid = filledGrid(rows, cols, codes, elevations);
    buildNetwork(grid, quietConsole());
    return grid;
}

constexpr std::uint8_t bitOf(int k) {
    return static_cast<std::uint8_t>(1u << k);
}

TEST(BuildNetwork, SingleInteriorCellBecomesAnOutletThenNoData) {
    const CellGrid grid = built(3, 3, codesOf(3, 3, 1, {}));
    EXPECT_EQ(fieldsOf(grid, 1, 1),
              (CellFields{1, 1, kNoData, kNoData, kNoData, kNoData, kNoDataElevation}));
}

TEST(BuildNetwork, SinkThatNothingDrainsIntoBecomesNoData) {
    // 5 x 5: the centre is off the second ring.
    const CellGrid grid = built(5, 5, codesOf(5, 5, 0, {}));
    EXPECT_EQ(fieldsOf(grid, 2, 2),
              (CellFields{2, 2, kNoData, kNoData, kNoData, kNoData, kNoDataElevation}));
}

TEST(BuildNetwork, TwoSeaCellsSideBySideOnlyTheWesternOneActs) {
    // W (3,3) and E (3,4) are -1; H (3,5) drains west into E; the rest drains north.
    const CellGrid grid = built(7, 8, codesOf(7, 8, 64, {{3, 3, -1}, {3, 4, -1}, {3, 5, 16}}));
    const cellObject& west = grid.at(3, 3);
    EXPECT_EQ(west.down, kSeaCode);
    EXPECT_EQ(west.elevation, kNoDataElevation);
    const cellObject& east = grid.at(3, 4);
    EXPECT_EQ(east.down, kOutlet);     // made an outlet by W before its own turn
    EXPECT_EQ(east.elevation, 10.0f);  // so it keeps its elevation
    EXPECT_EQ(east.flowAcc, kNoData);  // and the flowAcc of its -1 code
    EXPECT_EQ(east.distance, 0);       // H drains into it
    EXPECT_EQ(east.up, bitOf(2));      // from the east
    EXPECT_EQ(grid.at(2, 5).down, 1);  // E's neighbours are untouched
    EXPECT_EQ(grid.at(4, 5).down, 1);
    EXPECT_EQ(grid.at(2, 2).down, kNoData);  // W's are outlets, cleared: nothing drains in
    EXPECT_EQ(grid.at(4, 4).down, kNoData);
}

TEST(BuildNetwork, SecondRingSeaCellWithElevationIsJustAnOutlet) {
    const CellGrid grid = built(5, 5, codesOf(5, 5, 64, {{1, 2, -1}, {2, 2, 64}}));
    EXPECT_EQ(grid.at(1, 2).down, kOutlet);
    EXPECT_EQ(grid.at(1, 2).elevation, 10.0f);
    EXPECT_EQ(grid.at(1, 2).flowAcc, kNoData);
    EXPECT_EQ(grid.at(1, 2).distance, 0);
    EXPECT_EQ(grid.at(2, 2).down, 1);  // not made an outlet
    EXPECT_EQ(grid.at(0, 2).down, kEdgeCell);
}

TEST(BuildNetwork, SecondRingCellWithoutElevationKeepsItsDirection) {
    const CellGrid grid =
        built(5, 5, codesOf(5, 5, 1, {{1, 2, 64}}), elevationsOf(5, 5, {{1, 2, -9999.0f}}));
    EXPECT_EQ(grid.at(1, 2).down, 1);       // still drains north, into the edge
    EXPECT_EQ(grid.at(0, 2).up, bitOf(4));  // linked from the south
    EXPECT_EQ(grid.at(0, 2).down, kEdgeCell);
    EXPECT_EQ(grid.at(0, 2).distance, kNoData);
}

TEST(BuildNetwork, SecondRingSeaCellWithoutElevationMakesEdgeOutlets) {
    const CellGrid grid = built(5, 5, codesOf(5, 5, 64, {{1, 2, -1}, {2, 2, 64}}),
                                elevationsOf(5, 5, {{1, 2, -9999.0f}}));
    EXPECT_EQ(grid.at(1, 2).down, kSeaCode);
    for (int col : {1, 2, 3}) {  // edge outlets that nothing drains into
        EXPECT_EQ(fieldsOf(grid, 0, col),
                  (CellFields{0, col, kNoData, kNoData, kNoData, kNoData, kNoDataElevation}));
    }
    EXPECT_EQ(grid.at(0, 0).down, kEdgeCell);
    EXPECT_EQ(grid.at(2, 2).down, kNoData);  // made an outlet before its turn, then cleared
}

TEST(BuildNetwork, OutletTakesAllEightInflows) {
    const CellGrid grid = built(7, 7, sinkWithEightInflows());
    EXPECT_EQ(grid.at(3, 3).up, 0xFF);
    EXPECT_EQ(grid.at(3, 3).distance, 0);
    EXPECT_EQ(grid.downCell(grid.index(4, 4)), grid.index(3, 3));
}

}  // namespace
}  // namespace topoprep::testing

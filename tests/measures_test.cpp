/*
 * Checks the values that buildAndMeasure leaves in a grid's cells, and the loop count it returns,
 * in two ways. Small hand-made networks are compared with literal values for chosen cells; 600
 * pseudo-random ones are compared with referenceNetwork in every cell. Both go through filledGrid,
 * which makes a grid from row-major direction codes, then buildAndMeasure, which changes that grid
 * in place, then fieldsOf, which reads a cell back for comparison.
 */
#include "network/measures.h"

#include <gtest/gtest.h>

#include <random>

#include "network_fixture.h"
#include "network_reference.h"
#include "test_support.h"

namespace topoprep::testing {
namespace {

// An outlet that nothing flows into loses even its elevation, unlike a cell in a loop, which keeps
// it. Cells of the second ring, such as (1, 1), are expected in this state too.
constexpr CellFields kClearedOutlet(int row, int col) {
    return {row, col, kNoData, kNoData, kNoData, kNoData, kNoDataElevation};
}

// `codes` needs rows x cols entries, as filledGrid indexes it by row * cols + col. `expected`
// lists just the cells worth checking, with `down` in the network's own numbering, clockwise from
// 1 for north: direction code 1 (east) becomes 3, and 16 (west) becomes 7. `cellsInLoops` comes
// last so that cases without loops can leave it out.
struct MeasureCase {
    const char* name;
    int rows;
    int cols;
    std::vector<int> codes;
    std::vector<CellFields> expected;
    std::int64_t cellsInLoops = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MeasureCase; without it a failing case would be printed as raw bytes.
void PrintTo(const MeasureCase& c, std::ostream* out) {
    *out << c.name;
}

class MeasuresTable : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(MeasuresTable, GivesTheScannedValues) {
    const MeasureCase& c = GetParam();
    CellGrid grid = filledGrid(c.rows, c.cols, c.codes);
    EXPECT_EQ(buildAndMeasure(grid), c.cellsInLoops);
    for (const CellFields& expected : c.expected)
        EXPECT_EQ(fieldsOf(grid, expected.row, expected.col), expected);
}

// An outlet's flowAcc is its starting value plus what flows in: the sink starts at 1 and takes
// eight cells, giving 9, while the sea outlet starts at -9999 and takes one, giving -9998. Cleared
// outlets use up no river number: (2, 2) comes before the sea outlet in row order, yet that outlet
// is river 1. The loop count includes feeders, so two cells draining into each other and one
// feeder make 3, whereas cells that end in a no-data cell count as 0. Case names must stay
// distinct, since test names are made from them.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasuresTable,
    ::testing::Values(MeasureCase{"chain of three into an outlet",
                                  5,
                                  8,
                                  codesOf(5, 8, 1, {{2, 5, 0}}),
                                  {{2, 2, 3, 3, 1, 1, 10},
                                   {2, 3, 3, 2, 2, 1, 10},
                                   {2, 4, 3, 1, 3, 1, 10},
                                   {2, 5, kOutlet, 0, 4, 1, 10},
                                   kClearedOutlet(1, 1),
                                   kClearedOutlet(2, 6),
                                   {0, 0, kEdgeCell, kNoData, 1, kNoData, kNoDataElevation}}},
                      MeasureCase{"sea outlet counts up from -9999",
                                  7,
                                  8,
                                  codesOf(7, 8, 0, {{3, 3, -1}, {3, 4, -1}, {3, 5, 16}}),
                                  {{3, 3, kSeaCode, kNoData, kNoData, kNoData, kNoDataElevation},
                                   {3, 4, kOutlet, 0, -9998, 1, 10},
                                   {3, 5, 7, 1, 1, 1, 10},
                                   kClearedOutlet(2, 2)}},
                      MeasureCase{"sink with eight inflows",
                                  7,
                                  7,
                                  sinkWithEightInflows(),
                                  {{3, 3, kOutlet, 0, 9, 1, 10},
                                   {2, 2, 4, 1, 1, 1, 10},
                                   {4, 3, 1, 1, 1, 1, 10},
                                   {4, 4, 8, 1, 1, 1, 10}}},
                      MeasureCase{"no outlet survives",
                                  3,
                                  3,
                                  codesOf(3, 3, -9999, {}),
                                  {kClearedOutlet(1, 1),
                                   {0, 1, kEdgeCell, kNoData, kNoData, kNoData, kNoDataElevation}}},
                      MeasureCase{"two outlets in a row are numbered west to east",
                                  5,
                                  8,
                                  codesOf(5, 8, 1, {{2, 3, 0}, {2, 5, 0}}),
                                  {{2, 2, 3, 1, 1, 1, 10},
                                   {2, 3, kOutlet, 0, 2, 1, 10},
                                   {2, 4, 3, 1, 1, 2, 10},
                                   {2, 5, kOutlet, 0, 2, 2, 10}}},
                      MeasureCase{"closed loop and its feeder",
                                  7,
                                  7,
                                  codesOf(7, 7, 0, {{3, 2, 1}, {3, 3, 16}, {3, 4, 16}}),
                                  {{3, 2, 3, kNoData, 1, kNoData, 10},
                                   {3, 3, 7, kNoData, 1, kNoData, 10},
                                   {3, 4, 7, kNoData, 1, kNoData, 10}},
                                  3},
                      MeasureCase{"flow into a no-data cell reaches no outlet",
                                  7,
                                  7,
                                  codesOf(7, 7, 0, {{3, 3, -9999}, {3, 4, 16}, {2, 4, 4}}),
                                  {{3, 3, kNoData, kNoData, kNoData, kNoData, 10},
                                   {3, 4, 7, kNoData, 1, kNoData, 10},
                                   {2, 4, 5, kNoData, 1, kNoData, 10}}}),
    [](const ::testing::TestParamInfo<MeasureCase>& info) { return testName(info.param.name); });

TEST(Measures, EmptyAndOneCellGridsHaveNothingToDo) {
    // None of these sizes has a cell away from the edge, and the first two have no cells at all.
    for (auto [rows, cols] : {std::pair{0, 0}, {0, 5}, {1, 1}, {2, 2}}) {
        CellGrid grid =
            filledGrid(rows, cols, std::vector<int>(static_cast<std::size_t>(rows * cols), 1));
        EXPECT_EQ(buildAndMeasure(grid), 0);
    }
}

// Random direction grids with the shapes that matter: -1 clusters, no-data cells, sinks
// with eight inflows, closed loops, second-ring cells without elevation.
CellGrid randomFilledGrid(std::mt19937& random) {
    // With 3 rows and 3 columns, the smallest size, a single cell lies off the edge.
    std::uniform_int_distribution<int> size(3, 14);
    const int rows = size(random);
    const int cols = size(random);
    const int esri[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    std::uniform_int_distribution<int> percent(0, 99);
    const bool biased = percent(random) < 50;  // long rivers toward the south-east
    std::vector<int> codes(static_cast<std::size_t>(rows * cols));
    std::vector<float> elevations(codes.size(), 10.0f);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // One draw settles the code: 6% sinks, 6% -1, 4% no-data, the rest directions. A draw of
        // 21 gives 2 (south-east) in a biased grid, but esri[21 % 8] = 32 in an unbiased one.
        const int p = percent(random);
        if (p < 6)
            codes[i] = 0;
        else if (p < 12)
            codes[i] = -1;
        else if (p < 16)
            codes[i] = -9999;
        else if (biased && p < 70)
            codes[i] = p % 2 == 0 ? 1 : 2;
        else
            codes[i] = esri[p % 8];
        // A separate draw, so a missing elevation can fall on a cell with any code.
        if (percent(random) < 8) elevations[i] = -9999.0f;
    }
    // Cells outside the grid are skipped, so a shape placed near the edge is cut off there, and a
    // later shape overwrites an earlier one.
    auto set = [&](int row, int col, int code) {
        if (row >= 0 && row < rows && col >= 0 && col < cols)
            codes[static_cast<std::size_t>(row * cols + col)] = code;
    };
    std::uniform_int_distribution<int> rowOf(0, rows - 1), colOf(0, cols - 1);
    // Zero to four shapes, laid over the random codes. (r, c) is the centre of the sink but the
    // top left cell of the other shapes.
    for (int feature = percent(random) % 5; feature > 0; --feature) {
        const int r = rowOf(random), c = colOf(random);
        switch (percent(random) % 4) {
            case 0:  // a sink with eight inflows
                set(r, c, 0);
                set(r - 1, c - 1, 2), set(r - 1, c, 4), set(r - 1, c + 1, 8), set(r, c - 1, 1);
                set(r, c + 1, 16), set(r + 1, c - 1, 128), set(r + 1, c, 64), set(r + 1, c + 1, 32);
                break;
            // East, south, west, north: each cell drains into the next and the last back into (r,
            // c).
            case 1:  // a 2 x 2 loop
                set(r, c, 1), set(r, c + 1, 4), set(r + 1, c + 1, 16), set(r + 1, c, 64);
                break;
            case 2:  // two cells draining into each other, and a feeder
                set(r, c, 1), set(r, c + 1, 16), set(r + 1, c, 64);
                break;
            default:  // a -1 cluster
                for (int dr = 0; dr < 3; ++dr)
                    for (int dc = 0; dc < 2; ++dc)
                        set(r + dr, c + dc, -1);
        }
    }
    return filledGrid(rows, cols, codes, elevations);
}

TEST(Measures, MatchTheLiteralScansOnRandomNetworks) {
    // The fixed seed repeats the same networks on each run, but the standard leaves the
    // distributions' algorithm open, so another standard library may draw different ones. Adding
    // or removing a draw in the generator changes all the networks after it.
    std::mt19937 random(2026);
    std::int64_t networksWithLoops = 0;
    std::int64_t reachedCells = 0;
    for (int network = 0; network < 600; ++network) {
        CellGrid grid = randomFilledGrid(random);
        // Must come before buildAndMeasure, which overwrites the grid that the reference is worked
        // out from.
        const ReferenceNetwork reference = referenceNetwork(grid);
        const int threads = network % 3 + 1;  // basins shared out among 1, 2 or 3 threads
        const std::int64_t inLoops = buildAndMeasure(grid, threads);
        ASSERT_EQ(inLoops, reference.cellsInLoops) << "network " << network;
        networksWithLoops += inLoops > 0;
        for (int row = 0; row < grid.rows; ++row) {
            for (int col = 0; col < grid.cols; ++col) {
                const ReferenceCell& r =
                    reference.cells[static_cast<std::size_t>(row * grid.cols + col)];
                // The extra parentheses keep the macro from splitting the braced list at its
                // commas.
                ASSERT_EQ(
                    fieldsOf(grid, row, col),
                    (CellFields{row, col, r.down, r.distance, r.flowAcc, r.riverNum, r.elevation}))
                    << "network " << network;
                // Outlets, at distance 0, are not counted, so this total shows that the networks
                // hold real flow paths.
                reachedCells += r.distance > 0;
            }
        }
    }
    // The generator must produce the shapes it is meant to.
    EXPECT_GT(networksWithLoops, 50);
    EXPECT_GT(reachedCells, 5000);
}

}  // namespace
}  // namespace topoprep::testing

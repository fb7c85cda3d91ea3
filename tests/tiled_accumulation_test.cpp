// Upstream counts and areas in tiles: the whole grid's, bit for bit, however the grid is cut,
// on random conditioned grids and on the sample's relief (rivers crossing many tiles, flows
// leaving one tile and coming back).
#include "dem/tiles/tiled_accumulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dem/accumulation.h"
#include "dem/fill.h"
#include "dem/flow_directions.h"
#include "dem/tiles/tiled_fill.h"
#include "dem_fixture.h"

namespace topoprep::testing {
namespace {

// Both vectors hold one entry per grid cell, row by row, so tiled and whole results compare
// element by element.
struct Accumulated {
    std::vector<std::int32_t> count;
    std::vector<double> area;
};

// The grid's directions cut into `tileRows` x `tileCols` tiles, accumulated in the three
// steps and put together.
Accumulated tiledAccumulation(const dem::DemGrid& grid, const dem::CellCodes& dirs,
                              const std::vector<double>& rowArea, std::int64_t tileRows,
                              std::int64_t tileCols) {
    // The unit comes from the rows of the whole grid, not from a tile's own. Amounts handed over
    // an edge add up only if both tiles measure in the same unit, and the last step needs the same
    // unit again to turn them back into areas.
    const double unit = dem::areaUnit(rowArea);
    const auto layout = dem::TileLayout::even(grid.rows, grid.cols, tileRows, tileCols);
    std::vector<dem::FlowTile> tiles(layout.tiles());
    std::vector<dem::TileFlows> flows(tiles.size());
    std::string error;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        tiles[t].rows = layout.rowsOf(t);
        tiles[t].cols = layout.colsOf(t);
        // Flow needs the codes alone, so nullptr stands where other callers pass a buffer for
        // heights. The ring of one cell shows a tile what lies just across its edges.
        cutWithRing(grid, dirs, layout, t, 1, nullptr, &tiles[t].codes);
        // The tile's areas are indexed by its own rows from 0, while rowArea counts the grid's
        // rows, hence the start at row0. The ring's rows get no area.
        for (std::int64_t r = layout.row0(t); r < layout.row0(t) + tiles[t].rows; ++r)
            tiles[t].rowArea.push_back(
                dem::areaInUnits(rowArea[static_cast<std::size_t>(r)], unit));
        EXPECT_TRUE(dem::tileFlows(tiles[t], flows[t], error)) << error;
    }
    // What enters a tile may have passed through several others, so this step needs the flows of
    // all tiles at once. That is why the loop before it must be finished and the accumulation runs
    // in a second loop.
    std::vector<std::vector<dem::FlowInflow>> inflows;
    EXPECT_TRUE(dem::flowInflows(flows, tileRows, tileCols, inflows, error)) << error;
    const auto cells = static_cast<std::size_t>(grid.cells());
    Accumulated result{std::vector<std::int32_t>(cells), std::vector<double>(cells)};
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        // The results cover the tile's own cells without the ring, so putBack can lay the tiles
        // side by side without overlap.
        const auto own = static_cast<std::size_t>(tiles[t].rows * tiles[t].cols);
        std::vector<std::int32_t> count(own);
        std::vector<double> area(own);
        EXPECT_TRUE(
            dem::accumulateTile(tiles[t], inflows[t], unit, count.data(), area.data(), error))
            << error;
        putBack(layout, t, grid.cols, count, result.count);
        putBack(layout, t, grid.cols, area, result.area);
    }
    return result;
}

// Accumulates the undivided grid once as the reference, then holds each layout of (tile rows, tile
// columns) against it. It returns void because the ASSERT macros need that. They end this function
// but not the calling test.
void expectSameAccumulation(const dem::DemGrid& grid, const dem::CellCodes& dirs,
                            const std::vector<double>& rowArea,
                            const std::vector<std::pair<int, int>>& layouts) {
    const std::int64_t rows = grid.rows, cols = grid.cols;
    const auto cells = static_cast<std::size_t>(rows * cols);
    Accumulated whole{std::vector<std::int32_t>(cells), std::vector<double>(cells)};
    std::vector<std::uint8_t> inflows(cells);
    std::string error;
    ASSERT_TRUE(dem::accumulateCounts(rows, cols, dirs, whole.count.data(), inflows.data(), error));
    ASSERT_TRUE(
        dem::accumulateAreas(rows, cols, dirs, rowArea, whole.area.data(), inflows.data(), error));
    for (const auto& [tileRows, tileCols] : layouts) {
        SCOPED_TRACE(std::to_string(tileRows) + " x " + std::to_string(tileCols));
        const Accumulated tiled = tiledAccumulation(grid, dirs, rowArea, tileRows, tileCols);
        EXPECT_EQ(tiled.count, whole.count);
        // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 for equal. The sums must
        // agree to the last bit, so adding in another order may not show.
        EXPECT_EQ(std::memcmp(tiled.area.data(), whole.area.data(), cells * sizeof(double)), 0);
    }
}

// Cells' areas shrinking northwards as on geographic cells, irregular in their last bits.
std::vector<double> rowAreas(std::int64_t rows) {
    // The angle falls by 0.001 a row and its cosine grows, so row 0 has the smallest area, about
    // 0.000631. Neighbouring rows differ slightly, which makes a sum sensitive to a row taken
    // wrongly.
    std::vector<double> areas;
    for (std::int64_t r = 0; r < rows; ++r)
        areas.push_back(0.000771 * std::cos((35.1 - 0.001 * static_cast<double>(r)) * 0.0174533));
    return areas;
}

// Grids run from 7 x 8 to 19 x 18 cells, so the 7 x 7 layout cuts the smallest into tiles of a
// single row. The generator runs on from trial to trial: repeating one trial alone needs the draws
// of those before it.
TEST(TiledAccumulation, RandomGridsAccumulateAsAWhole) {
    std::mt19937 random(37);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        dem::DemGrid grid = randomDem(random, 7 + trial % 13, 8 + trial % 11, 3 + trial % 6,
                                      trial % 2 == 0 ? 0.05 : 0.0);
        dem::CellCodes dirs = dem::classifyCells(grid, std::nullopt);
        dem::fillDepressions(grid, dirs);
        // dirs holds cell classes up to here and flow directions afterwards. The fill must come
        // first, since directions taken from unfilled ground would end in its depressions.
        dem::flowDirections(grid, dem::CellSpacing{}, dirs);
        expectSameAccumulation(grid, dirs, rowAreas(grid.rows),
                               {{1, 1}, {2, 2}, {3, 5}, {7, 7}, {1, 4}, {5, 1}});
    }
}

TEST(TiledAccumulation, TheSamplesRiversAccumulateAsAWhole) {
    dem::DemGrid grid = sampleRelief();
    // Without this check an empty relief would compare nothing and pass.
    ASSERT_GT(grid.cells(), 0);
    dem::CellCodes dirs = dem::classifyCells(grid, 0.0f);
    dem::fillDepressions(grid, dirs);
    dem::flowDirections(grid, dem::CellSpacing{}, dirs);
    expectSameAccumulation(grid, dirs, rowAreas(grid.rows), {{2, 2}, {3, 5}, {7, 7}});
}

// Summaries that do not hold together across tiles (read from damaged or mixed-up files) are
// refused by the steps over the edges, not followed out of bounds.
TEST(TiledAccumulation, SummariesOfNoOneLayoutAreRefused) {
    dem::TileFlows lone;
    lone.rows = lone.cols = 3;
    lone.exits.push_back({2, 2, 1, 1});  // east, off the only tile
    lone.edgeCells = {2};
    lone.leavesBy = {0};
    std::vector<std::vector<dem::FlowInflow>> inflows;
    std::string error;
    EXPECT_FALSE(dem::flowInflows({lone}, 1, 1, inflows, error));
    EXPECT_EQ(error, "a tile's flow leaves the grid where its summary says it goes on");
    dem::TileFlows narrow = lone;
    narrow.exits.clear();
    // With the exit gone the edge cell no longer refers to it, which leaves the differing widths
    // as the thing to refuse.
    narrow.leavesBy = {-1};
    narrow.cols = 2;  // the first tile of its column says 3
    dem::TileFlows first = narrow;
    first.cols = 3;
    EXPECT_FALSE(dem::flowInflows({first, narrow}, 2, 1, inflows, error));
    EXPECT_EQ(error, "the tiles' summaries are not of one layout");
    dem::TileSpills a, b;
    a.rows = b.rows = 2;
    a.cols = 2;
    b.cols = 3;
    // Sides 0 and 1 are as long as the tile is wide, sides 2 and 3 as long as it is high. Each
    // summary thus agrees with its own size, and the mismatch lies between them: widths 2 and 3 in
    // one column of tiles. The refusal is an empty result, without an error text.
    for (int s = 0; s < 4; ++s) {
        a.sideLabels[s].assign(2, 0);
        a.sideZ[s].assign(2, 0);
        b.sideLabels[s].assign(s < 2 ? 3 : 2, 0);
        b.sideZ[s].assign(s < 2 ? 3 : 2, 0);
    }
    EXPECT_TRUE(dem::spillLevels({a, b}, 2, 1).empty());
}

}  // namespace
}  // namespace topoprep::testing

// Directions in tiles: the whole grid's, code for code (and its counts), however the grid is cut,
// flats crossing the tiles' edges and corners included, on random filled grids and on the sample's
// relief.
#include "dem/tiles/tiled_directions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dem/fill.h"
#include "dem/flow_directions.h"
#include "dem_fixture.h"

namespace topoprep::testing {
namespace {

dem::CellSpacing spacingOf(std::int64_t rows) {
    dem::CellSpacing spacing;
    spacing.northSouth = 30.87;
    for (std::int64_t r = 0; r < rows; ++r)
        spacing.eastWest.push_back(
            30.87 * std::cos((35.1 - 0.0003 * static_cast<double>(r)) * 0.017453292519943295));
    return spacing;
}

// The filled grid cut into tiles with their rings, their directions put together.
std::vector<std::uint8_t> tiledCodes(const dem::DemGrid& grid, const dem::CellCodes& codes,
                                     const dem::CellSpacing& spacing, std::int64_t tileRows,
                                     std::int64_t tileCols, int& rounds,
                                     dem::DirectionStats& stats) {
    const auto layout = dem::TileLayout::even(grid.rows, grid.cols, tileRows, tileCols);
    std::vector<dem::DirectionTile> tiles(layout.tiles());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        dem::DirectionTile& d = tiles[t];
        d.rows = layout.rowsOf(t);
        d.cols = layout.colsOf(t);
        d.row0 = layout.row0(t);
        d.col0 = layout.col0(t);
        d.gridRows = grid.rows;
        d.gridCols = grid.cols;
        d.northSouth = spacing.northSouth;
        for (std::int64_t r = d.row0 - 2; r < d.row0 + d.rows + 2; ++r)
            d.eastWest.push_back(spacing.eastWestOf(std::clamp<std::int64_t>(r, 0, grid.rows - 1)));
        cutWithRing(grid, codes, layout, t, 2, &d.z, &d.codes);
    }
    const auto parts = dem::tiledDirections(tiles, tileRows, tileCols, rounds, &stats);
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(grid.cells()));
    for (std::size_t t = 0; t < tiles.size(); ++t)
        putBack(layout, t, grid.cols, parts[t], whole);
    return whole;
}

// Fills the grid, then compares the whole grid's directions with the tiled ones; the most
// rounds any layout took.
int expectSameDirections(dem::DemGrid& grid, std::optional<float> seaLevel,
                         const std::vector<std::pair<int, int>>& layouts) {
    dem::CellCodes codes = dem::classifyCells(grid, seaLevel);
    dem::fillDepressions(grid, codes);
    const dem::CellSpacing spacing = spacingOf(grid.rows);
    dem::CellCodes whole = codes;
    const dem::DirectionStats wholeStats = dem::flowDirections(grid, spacing, whole);
    const std::vector<std::uint8_t> expected(whole.begin(), whole.end());
    int most = 0;
    for (const auto& [tileRows, tileCols] : layouts) {
        SCOPED_TRACE(std::to_string(tileRows) + " x " + std::to_string(tileCols));
        int rounds = 0;
        dem::DirectionStats stats;
        EXPECT_EQ(tiledCodes(grid, codes, spacing, tileRows, tileCols, rounds, stats), expected);
        // The summary's counts too: flats joined across the edges count once.
        EXPECT_EQ(stats.outlets, wholeStats.outlets);
        EXPECT_EQ(stats.flats, wholeStats.flats);
        EXPECT_EQ(stats.flatCells, wholeStats.flatCells);
        EXPECT_EQ(stats.unresolved, wholeStats.unresolved);
        most = std::max(most, rounds);
    }
    return most;
}

TEST(TiledDirections, RandomFilledGridsDrainAsAWhole) {
    std::mt19937 random(43);
    int most = 0;
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        dem::DemGrid grid = randomDem(random, 7 + trial % 13, 8 + trial % 11, 2 + trial % 5,
                                      trial % 3 == 0 ? 0.1 : 0.0);
        most = std::max(most, expectSameDirections(
                                  grid, trial % 4 == 1 ? std::optional<float>(0.0f) : std::nullopt,
                                  {{1, 1}, {2, 2}, {3, 5}, {7, 7}, {1, 4}, {5, 1}}));
    }
    // Flats crossed many tiles: the steps took rounds to settle.
    EXPECT_GT(most, 3);
}

TEST(TiledDirections, TheSamplesFlatsDrainAsAWhole) {
    dem::DemGrid grid = sampleRelief();
    ASSERT_GT(grid.cells(), 0);
    // Its filled valleys' flats cross tiles too.
    EXPECT_GT(expectSameDirections(grid, 330.0f, {{2, 2}, {3, 5}, {7, 7}}), 2);
}

}  // namespace
}  // namespace topoprep::testing

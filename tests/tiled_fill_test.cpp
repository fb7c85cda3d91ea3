// Depression filling in tiles: the surface of the whole grid's fill, cell for cell, however
// the grid is cut (tiles of one row or column, tiles meeting at depressions, flats and sea),
// on random grids and on the sample's relief.
#include "dem/tiles/tiled_fill.h"
#include "dem/tiles/tiled_sea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dem/fill.h"
#include "dem/tiles/tile_groups.h"
#include "dem_fixture.h"

namespace topoprep::testing {
namespace {

// Cuts the grid into `tileRows` x `tileCols` tiles as even as they come, fills them in the
// three steps and puts the result together.
// With `alone`, each tile is filled as if its edge drained (the spill levels left out): what
// the step over the edges mends.
// `depressions`: the raised cells' groups, joined over the tiles' edges.
std::vector<float> tiledFill(const dem::DemGrid& grid, const dem::CellCodes& codes,
                             std::int64_t tileRows, std::int64_t tileCols, bool alone = false,
                             std::int64_t* depressions = nullptr) {
    const auto layout = dem::TileLayout::even(grid.rows, grid.cols, tileRows, tileCols);
    std::vector<dem::HaloTile> tiles(layout.tiles());
    std::vector<dem::TileSpills> spills;
    std::vector<dem::TileFlood> floods(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        tiles[t].rows = layout.rowsOf(t);
        tiles[t].cols = layout.colsOf(t);
        cutWithRing(grid, codes, layout, t, 1, &tiles[t].z, &tiles[t].codes);
        spills.push_back(dem::tileSpills(tiles[t], floods[t]));
    }
    std::vector<std::vector<float>> levels = dem::spillLevels(spills, tileRows, tileCols);
    if (alone)
        for (std::vector<float>& tile : levels)
            std::fill(tile.begin(), tile.end(), -std::numeric_limits<float>::infinity());
    std::vector<float> filled(static_cast<std::size_t>(grid.cells()));
    std::vector<dem::TileGroups> raised;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        const dem::HaloTile& tile = tiles[t];
        std::vector<float> out(static_cast<std::size_t>(tile.rows * tile.cols));
        EXPECT_TRUE(dem::fillTile(tile, floods[t], levels[t], out.data()));
        // Another tile's flood or levels are refused.
        if (tiles.size() > 1) {
            const std::size_t u = (t + 1) % tiles.size();
            std::vector<float> other(static_cast<std::size_t>(tile.rows * tile.cols));
            if (tiles[u].rows != tile.rows || tiles[u].cols != tile.cols ||
                floods[u].labels != floods[t].labels) {
                EXPECT_FALSE(dem::fillTile(tile, floods[u], levels[t], other.data()));
            }
            if (levels[u].size() != levels[t].size()) {
                EXPECT_FALSE(dem::fillTile(tile, floods[t], levels[u], other.data()));
            }
        }
        raised.push_back(dem::groupTileCells(tile.rows, tile.cols, [&](std::int64_t cell) {
            const auto own = static_cast<std::size_t>((cell / tile.cols + 1) * (tile.cols + 2) +
                                                      cell % tile.cols + 1);
            return out[static_cast<std::size_t>(cell)] > tile.z[own];
        }));
        putBack(layout, t, grid.cols, out, filled);
    }
    if (depressions != nullptr) *depressions = dem::joinedGroupCount(raised, layout);
    return filled;
}

// The whole grid's fill and the tiled ones, compared bit for bit (no data alike).
void expectSameFill(dem::DemGrid& grid, dem::CellCodes codes,
                    const std::vector<std::pair<int, int>>& layouts) {
    std::vector<std::vector<float>> tiled;
    std::vector<std::int64_t> depressions(layouts.size());
    for (std::size_t l = 0; l < layouts.size(); ++l)
        tiled.push_back(
            tiledFill(grid, codes, layouts[l].first, layouts[l].second, false, &depressions[l]));
    const dem::FillStats stats = dem::fillDepressions(grid, codes);
    for (std::size_t l = 0; l < layouts.size(); ++l) {
        SCOPED_TRACE(std::to_string(layouts[l].first) + " x " + std::to_string(layouts[l].second));
        EXPECT_EQ(std::memcmp(tiled[l].data(), grid.z, tiled[l].size() * sizeof(float)), 0);
        std::int64_t differ = 0;
        for (std::int64_t i = 0; i < grid.cells(); ++i)
            differ +=
                std::memcmp(&tiled[l][static_cast<std::size_t>(i)], &grid.z[i], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0);
        // Depressions across the edges count once, as the summary tells them.
        EXPECT_EQ(depressions[l], stats.depressions);
    }
}

TEST(TiledFill, RandomGridsFillAsAWhole) {
    std::mt19937 random(31);
    for (int trial = 0; trial < 80; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        dem::DemGrid grid = randomDem(random, 7 + trial % 13, 8 + trial % 11, 2 + trial % 9,
                                      trial % 3 == 0 ? 0.1 : 0.0);
        const dem::CellCodes codes =
            dem::classifyCells(grid, trial % 4 == 1 ? std::optional<float>(0.0f) : std::nullopt);
        expectSameFill(grid, codes, {{1, 1}, {2, 2}, {3, 5}, {7, 7}, {1, 4}, {5, 1}});
    }
}

TEST(TiledFill, TheSamplesReliefFillsAsAWhole) {
    dem::DemGrid grid = sampleRelief();
    const dem::CellCodes codes = dem::classifyCells(grid, 0.0f);
    // Depressions cross the tiles' edges: filled alone, the tiles would differ.
    const std::vector<float> alone = tiledFill(grid, codes, 7, 7, true);
    dem::DemGrid whole = sampleRelief();
    dem::CellCodes wholeCodes = codes;
    dem::fillDepressions(whole, wholeCodes);
    std::int64_t differ = 0;
    for (std::int64_t i = 0; i < whole.cells(); ++i)
        differ += alone[static_cast<std::size_t>(i)] != whole.z[i];
    EXPECT_GT(differ, 100);
    expectSameFill(grid, codes, {{2, 2}, {3, 5}, {7, 7}});
}

// The sea of a level, found in tiles: the whole grid's.
dem::CellCodes tiledSea(const dem::DemGrid& grid, float level, std::int64_t tileRows,
                        std::int64_t tileCols) {
    const dem::CellCodes plain = dem::classifyCells(grid, std::nullopt);
    const auto layout = dem::TileLayout::even(grid.rows, grid.cols, tileRows, tileCols);
    std::vector<dem::HaloTile> tiles(layout.tiles());
    std::vector<dem::TileLows> lows;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        tiles[t].rows = layout.rowsOf(t);
        tiles[t].cols = layout.colsOf(t);
        cutWithRing(grid, plain, layout, t, 1, &tiles[t].z, &tiles[t].codes);
        lows.push_back(dem::tileLows(tiles[t], level));
    }
    const std::vector<std::vector<char>> sea = dem::seaGroups(lows, tileRows, tileCols);
    dem::CellCodes codes = plain;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        EXPECT_TRUE(dem::markSea(tiles[t], level, sea[t]));
        std::vector<std::uint8_t> own;
        for (std::int64_t r = 0; r < tiles[t].rows; ++r)
            for (std::int64_t c = 0; c < tiles[t].cols; ++c)
                own.push_back(
                    tiles[t]
                        .codes[static_cast<std::size_t>((r + 1) * (tiles[t].cols + 2) + c + 1)]);
        putBack(layout, t, grid.cols, own, codes);
    }
    return codes;
}

TEST(TiledFill, TheSeaIsFoundInTilesAsOnTheWholeGrid) {
    std::mt19937 random(41);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const dem::DemGrid grid = randomDem(random, 7 + trial % 13, 8 + trial % 11, 2 + trial % 5,
                                            trial % 3 == 0 ? 0.1 : 0.0);
        const dem::CellCodes whole = dem::classifyCells(grid, 0.0f);
        for (const auto& [tileRows, tileCols] : {std::pair{2, 2}, {3, 5}, {7, 7}, {1, 4}})
            EXPECT_EQ(tiledSea(grid, 0.0f, tileRows, tileCols), whole);
    }
    // The sample's valleys below 330 m: a sea where they reach the edge, lakes inland.
    const dem::DemGrid relief = sampleRelief();
    const dem::CellCodes whole = dem::classifyCells(relief, 330.0f);
    EXPECT_GT(std::count(whole.begin(), whole.end(), dem::kDemSea), 0);
    std::int64_t lakes = 0;
    for (std::int64_t i = 0; i < relief.cells(); ++i)
        lakes += relief.at(i) <= 330 && whole[static_cast<std::size_t>(i)] == dem::kDemLand;
    EXPECT_GT(lakes, 0);
    for (const auto& [tileRows, tileCols] : {std::pair{2, 2}, {3, 5}, {7, 7}})
        EXPECT_EQ(tiledSea(relief, 330.0f, tileRows, tileCols), whole);
}

}  // namespace
}  // namespace topoprep::testing

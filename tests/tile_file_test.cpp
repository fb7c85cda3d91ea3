// The files the steps in tiles hand on: named arrays read back as written, every file that
// is not one (another kind, cut short, too large, a link) refused naming it, and the tiles'
// summaries taken back only whole and consistent.
#include "dem/tiles/tile_file.h"
#include "dem/tiles/tile_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "dem/fill.h"
#include "dem/flow_directions.h"
#include "dem_fixture.h"
#include "test_support.h"

namespace topoprep::testing {
namespace {

struct TileFolder {
    TempDir dir;
    OwnedFolder folder;
    TileFolder() {
        std::vector<std::string> created;
        std::string error;
        EXPECT_TRUE(openNamedFolder(dir.path.string(), false, folder, created, error)) << error;
    }
};

TEST(TileFile, ArraysComeBackAsWritten) {
    TileFolder t;
    dem::TileFile out;
    out.put("z", std::vector<float>{1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN()});
    out.put("labels", std::vector<std::uint32_t>{0, 1, 4000000000u});
    out.put("none", std::vector<std::int64_t>{});
    out.put("area", std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(), -3});
    std::string error;
    ASSERT_TRUE(dem::saveTileFile(t.folder, "t_0_0.fill", out, error)) << error;
    // Saved again over itself, as a job run a second time does.
    ASSERT_TRUE(dem::saveTileFile(t.folder, "t_0_0.fill", out, error)) << error;
    EXPECT_FALSE(fs::exists(t.dir.path / ".t_0_0.fill.tmp"));

    dem::TileFile in;
    ASSERT_TRUE(dem::loadTileFile(t.folder, "t_0_0.fill", 1 << 20, in, error)) << error;
    std::vector<float> z;
    std::vector<std::uint32_t> labels;
    std::vector<std::int64_t> none, area;
    ASSERT_TRUE(in.get("f", "z", z, error)) << error;
    ASSERT_TRUE(in.get("f", "labels", labels, error)) << error;
    ASSERT_TRUE(in.get("f", "none", none, error)) << error;
    ASSERT_TRUE(in.get("f", "area", area, error)) << error;
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0], 1.5f);
    EXPECT_TRUE(std::isnan(z[2]));
    EXPECT_EQ(labels, (std::vector<std::uint32_t>{0, 1, 4000000000u}));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(area, (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(), -3}));
    EXPECT_FALSE(in.get("f", "missing", z, error));
    EXPECT_EQ(error, "f has no array missing.");
    EXPECT_FALSE(in.get("f", "z", area, error));
    EXPECT_EQ(error, "f: the array z holds values of another size.");
}

TEST(TileFile, WhatIsNotOneIsRefused) {
    TileFolder t;
    dem::TileFile out;
    out.put("z", std::vector<float>(100, 1.0f));
    std::string error;
    ASSERT_TRUE(dem::saveTileFile(t.folder, "good", out, error)) << error;
    const std::string good = readFile(t.dir.path / "good");
    writeFile(t.dir.path / "short", good.substr(0, good.size() - 1));
    writeFile(t.dir.path / "longer", good + "x");
    writeFile(t.dir.path / "tiny", good.substr(0, 12));
    writeFile(t.dir.path / "other", "P5\n3 3\n255\n");
    // One bit flipped anywhere: in the middle of the values, in a header, in the checksum.
    for (const std::size_t at : {good.size() / 2, std::size_t{9}, good.size() - 1}) {
        std::string flipped = good;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
        writeFile(t.dir.path / ("flipped" + std::to_string(at)), flipped);
    }
    // Another tile's file, whole, in this one's place.
    ASSERT_TRUE(dem::saveTileFile(t.folder, "dir_1_0.tpt", out, error)) << error;
    fs::copy_file(t.dir.path / "dir_1_0.tpt", t.dir.path / "dir_0_1.tpt");
    fs::create_symlink(t.dir.path / "good", t.dir.path / "link");
    fs::create_directory(t.dir.path / "folder");
    const struct {
        const char* name;
        std::size_t limit;
        std::string message;
    } cases[] = {
        {"short", 1 << 20,
         t.folder.pathOf("short") + " is damaged: its content does not match its checksum."},
        {"longer", 1 << 20,
         t.folder.pathOf("longer") + " is damaged: its content does not match its checksum."},
        {"tiny", 1 << 20, t.folder.pathOf("tiny") + " is cut short."},
        {"dir_0_1.tpt", 1 << 20,
         t.folder.pathOf("dir_0_1.tpt") +
             " was written as dir_1_0.tpt, a file of another tile or step."},
        {"other", 1 << 20,
         t.folder.pathOf("other") +
             " is not a file of topoprep-dem's tiles (or of another version)."},
        {"good", 100, t.folder.pathOf("good") + " is larger than a tile's file can be."},
        {"link", 1 << 20, t.folder.pathOf("link") + " cannot be read (a symbolic link)."},
        {"folder", 1 << 20, t.folder.pathOf("folder") + " is not a regular file."},
        {"absent", 1 << 20,
         t.folder.pathOf("absent") + " cannot be read (No such file or directory)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dem::TileFile in;
        EXPECT_FALSE(dem::loadTileFile(t.folder, c.name, c.limit, in, error));
        EXPECT_EQ(error, c.message);
    }
    for (const std::size_t at : {good.size() / 2, std::size_t{9}, good.size() - 1}) {
        const std::string name = "flipped" + std::to_string(at);
        SCOPED_TRACE(name);
        dem::TileFile in;
        EXPECT_FALSE(dem::loadTileFile(t.folder, name, 1 << 20, in, error));
        EXPECT_EQ(error,
                  t.folder.pathOf(name) + " is damaged: its content does not match its checksum.");
    }
}

// The summaries of a tile of the sample (the middle one of 3 x 5) through a file and back,
// and a damaged one refused before any step could read out of bounds.
TEST(TileRecords, SummariesComeBackWholeAndDamageIsRefused) {
    dem::DemGrid grid = sampleRelief();
    ASSERT_GT(grid.cells(), 0);
    const dem::CellCodes plain = dem::classifyCells(grid, std::nullopt);
    const auto layout = dem::TileLayout::even(grid.rows, grid.cols, 3, 5);
    const std::size_t t = 7;
    dem::HaloTile tile;
    tile.rows = layout.rowsOf(t);
    tile.cols = layout.colsOf(t);
    cutWithRing(grid, plain, layout, t, 1, &tile.z, &tile.codes);
    dem::TileFlood flood;
    const dem::TileSpills spills = dem::tileSpills(tile, flood);
    const dem::TileLows lows = dem::tileLows(tile, 400.0f);
    dem::CellCodes dirs = plain;
    dem::fillDepressions(grid, dirs);
    dem::flowDirections(grid, dem::CellSpacing{}, dirs);
    dem::FlowTile flowTile;
    flowTile.rows = tile.rows;
    flowTile.cols = tile.cols;
    cutWithRing(grid, dirs, layout, t, 1, nullptr, &flowTile.codes);
    flowTile.rowArea.assign(static_cast<std::size_t>(tile.rows), 1);
    dem::TileFlows flows;
    std::string error;
    ASSERT_TRUE(dem::tileFlows(flowTile, flows, error)) << error;
    ASSERT_FALSE(spills.edges.empty());
    ASSERT_FALSE(flows.exits.empty());

    TileFolder folder;
    auto through = [&](const dem::TileFile& file) {
        dem::TileFile back;
        EXPECT_TRUE(dem::saveTileFile(folder.folder, "f", file, error)) << error;
        EXPECT_TRUE(dem::loadTileFile(folder.folder, "f", 64 << 20, back, error)) << error;
        return back;
    };
    dem::TileSpills spillsBack;
    ASSERT_TRUE(dem::spillsOf(through(dem::spillsFile(spills)), "f", spillsBack, error)) << error;
    EXPECT_EQ(spillsBack.labels, spills.labels);
    ASSERT_EQ(spillsBack.edges.size(), spills.edges.size());
    EXPECT_EQ(spillsBack.edges.back().level, spills.edges.back().level);
    EXPECT_EQ(spillsBack.sideLabels[dem::kEast], spills.sideLabels[dem::kEast]);
    EXPECT_EQ(spillsBack.sideZ[dem::kSouth], spills.sideZ[dem::kSouth]);
    dem::TileFlood floodBack;
    ASSERT_TRUE(dem::floodOf(through(dem::floodFile(flood)), "f", floodBack, error)) << error;
    EXPECT_EQ(floodBack.labels, flood.labels);
    EXPECT_EQ(floodBack.label, flood.label);
    EXPECT_EQ(floodBack.level, flood.level);
    dem::TileLows lowsBack;
    ASSERT_TRUE(dem::lowsOf(through(dem::lowsFile(lows)), "f", lowsBack, error)) << error;
    EXPECT_EQ(lowsBack.groups, lows.groups);
    EXPECT_EQ(lowsBack.sideGroups[dem::kNorth], lows.sideGroups[dem::kNorth]);
    dem::TileFlows flowsBack;
    ASSERT_TRUE(dem::flowsOf(through(dem::flowsFile(flows)), "f", flowsBack, error)) << error;
    EXPECT_EQ(flowsBack.edgeCells, flows.edgeCells);
    EXPECT_EQ(flowsBack.leavesBy, flows.leavesBy);
    ASSERT_EQ(flowsBack.exits.size(), flows.exits.size());
    EXPECT_EQ(flowsBack.exits[0].count, flows.exits[0].count);
    std::vector<dem::FlowInflow> inflows{{0, 5, 7}, {tile.cols - 1, 1, 2}}, inflowsBack;
    ASSERT_TRUE(dem::inflowsOf(through(dem::inflowsFile(inflows)), "f", tile.rows * tile.cols,
                               inflowsBack, error))
        << error;
    EXPECT_EQ(inflowsBack.size(), 2u);

    // Damage: each refused with what is wrong.
    dem::TileSpills badSpills = spills;
    badSpills.edges[0].b = spills.labels + 2;
    EXPECT_FALSE(dem::spillsOf(dem::spillsFile(badSpills), "f", spillsBack, error));
    EXPECT_EQ(error, "f: a meeting names a label the tile has not.");
    badSpills = spills;
    badSpills.sideZ[dem::kWest].pop_back();
    EXPECT_FALSE(dem::spillsOf(dem::spillsFile(badSpills), "f", spillsBack, error));
    EXPECT_EQ(error, "f: the array z.west does not fit the tile.");
    dem::TileFlood badFlood = flood;
    badFlood.level.pop_back();
    EXPECT_FALSE(dem::floodOf(dem::floodFile(badFlood), "f", floodBack, error));
    EXPECT_EQ(error, "f: its arrays do not fit the tile.");
    dem::TileFlows badFlows = flows;
    badFlows.leavesBy.back() = static_cast<std::int64_t>(flows.exits.size());
    EXPECT_FALSE(dem::flowsOf(dem::flowsFile(badFlows), "f", flowsBack, error));
    EXPECT_EQ(error, "f: an edge cell leaves by an exit the tile has not.");
    badFlows = flows;
    badFlows.exits[0].cell = tile.cols + 1;  // inside, not on the edge
    EXPECT_FALSE(dem::flowsOf(dem::flowsFile(badFlows), "f", flowsBack, error));
    EXPECT_EQ(error, "f: an exit is not one of the tile's edge cells.");
    dem::TileLows badLows = lows;
    badLows.sideGroups[dem::kEast].assign(badLows.sideGroups[dem::kEast].size(), lows.groups + 1);
    EXPECT_FALSE(dem::lowsOf(dem::lowsFile(badLows), "f", lowsBack, error));
    EXPECT_EQ(error, "f: an edge cell names a group the tile has not.");
    EXPECT_FALSE(dem::inflowsOf(dem::inflowsFile({{tile.rows * tile.cols, 1, 1}}), "f",
                                tile.rows * tile.cols, inflowsBack, error));
    EXPECT_EQ(error, "f: an inflow is not into one of the tile's cells.");
    dem::TileFile noSize = dem::spillsFile(spills);
    noSize.arrays.erase(noSize.arrays.begin());
    EXPECT_FALSE(dem::spillsOf(noSize, "f", spillsBack, error));
    EXPECT_EQ(error, "f has no array size.");
}

}  // namespace
}  // namespace topoprep::testing

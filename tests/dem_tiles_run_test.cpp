// Whole runs of topoprep-dem --tiles: the sample's relief (depressions, flats and a river
// across the tiles' edges and corners, sea at an edge) cut into tiles gives the single run's
// rasters cell for cell, in one process or step by step as jobs, a killed step run again
// included; what the steps cannot take is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catchment_support.h"
#include "raster/raster.h"
#include "test_support.h"

namespace topoprep::testing {

using rasters::openRaster;
using rasters::Raster;
using rasters::RasterInfo;

namespace {

const char* const kRasters[] = {"elv", "dir", "upa", "upg"};

struct Values {
    RasterInfo info;
    std::vector<double> cells;
};

Values rasterValues(const fs::path& path) {
    Values v;
    Raster raster;
    std::string error;
    EXPECT_TRUE(openRaster(path.string(), kElevationTile, raster, error)) << error;
    if (!error.empty()) return v;
    v.info = raster.info;
    const auto& g = raster.info.geometry;
    v.cells.resize(static_cast<std::size_t>(g.nrows) * static_cast<std::size_t>(g.ncols));
    EXPECT_TRUE(raster.read(0, g.nrows, 0, g.ncols, v.cells.data(), error)) << error;
    return v;
}

// Whether two grids hold the same cells on the same place (no data alike).
void expectSameRaster(const fs::path& expected, const fs::path& actual) {
    SCOPED_TRACE(actual.string());
    const Values a = rasterValues(expected), b = rasterValues(actual);
    EXPECT_EQ(a.info.geometry.ncols, b.info.geometry.ncols);
    EXPECT_EQ(a.info.geometry.nrows, b.info.geometry.nrows);
    EXPECT_EQ(a.info.geometry.xllcorner, b.info.geometry.xllcorner);
    EXPECT_EQ(a.info.geometry.yllcorner, b.info.geometry.yllcorner);
    EXPECT_EQ(a.info.geometry.cellsize, b.info.geometry.cellsize);
    ASSERT_EQ(a.cells.size(), b.cells.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.cells.size(); ++i)
        differ += std::memcmp(&a.cells[i], &b.cells[i], sizeof(double)) != 0;
    EXPECT_EQ(differ, 0u);
}

// The summary's counts, which the tiles must give as the whole grid does.
void expectSameCounts(const fs::path& expected, const fs::path& actual) {
    const auto a = nlohmann::json::parse(readFile(expected));
    const auto b = nlohmann::json::parse(readFile(actual));
    for (const char* key : {"cols", "rows", "west", "south", "cellsize", "input", "land_cells",
                            "sea_level", "sea_cells", "depressions_filled", "cells_raised",
                            "largest_depth_m", "flats_resolved", "flat_cells", "outlets"})
        EXPECT_EQ(a[key], b[key]) << key;
}

struct TilesScene {
    TilesScene() {
        fs::copy_file(kSampleDir / "input/n35e135_elv.asc", dir.path / "dem.asc");
        const CommandRun single = run(demCommand("--sea-level 330 dem.asc one/s"));
        EXPECT_EQ(single.status, 0) << single.err;
    }
    CommandRun run(const std::string& command) const { return runCommand(dir.path, command); }
    fs::path at(const std::string& relative) const { return dir.path / relative; }
    void expectSameAsSingle(const std::string& prefix) const {
        for (const char* raster : kRasters)
            expectSameRaster(at(std::string("one/s_") + raster + ".tif"),
                             at(prefix + "_" + raster + ".vrt"));
        expectSameCounts(at("one/s_dem.json"), at(prefix + "_dem.json"));
    }
    TempDir dir;
};

TEST(DemTiles, EveryCutGivesTheSingleRunsRastersCellForCell) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    TilesScene s;
    for (const char* cut : {"2x2", "3x5", "7x7", "100"}) {
        SCOPED_TRACE(cut);
        const std::string prefix = std::string("t") + cut + "/s";
        const CommandRun tiled =
            s.run(demCommand(std::string("--sea-level 330 --tiles ") + cut + " dem.asc " + prefix));
        ASSERT_EQ(tiled.status, 0) << tiled.err;
        EXPECT_EQ(tiled.err, "");
        s.expectSameAsSingle(prefix);
        // What the steps handed on is gone; the tiles stay in their run's folder, which the
        // summary and the mosaics name.
        EXPECT_FALSE(fs::exists(s.at(prefix + "_tiles/work")));
        const std::string folder =
            nlohmann::json::parse(readFile(s.at(prefix + "_dem.json")))["tiles"]["folder"];
        EXPECT_EQ(folder.size(), std::string("s_tiles/").size() + 16) << folder;
        EXPECT_TRUE(fs::exists(s.at(prefix).parent_path() / folder / "upa_0_1.tif"));
        EXPECT_NE(readFile(s.at(prefix + "_upa.vrt")).find(folder + "/upa_0_1.tif"),
                  std::string::npos);
    }
    const std::string out =
        s.run(demCommand("--sea-level 330 --tiles 3x5 --force dem.asc t3x5/s")).out;
    // The earlier run's tiles went once the new run stood: one run's folder is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.at("t3x5/s_tiles")), fs::directory_iterator()),
              1);
    EXPECT_NE(out.find("land cells; in 3 x 5 tiles.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nWrote t3x5/s_{elv,dir,upa,upg}.vrt (their tiles in t3x5/s_tiles/) and "
                       "t3x5/s_dem.json in "),
              std::string::npos)
        << out;

    // topoprep-catchment takes the mosaics as it takes the single run's GeoTIFFs.
    for (const char* prefix : {"one/s", "t3x5/s"}) {
        const std::string work = std::string("w_") + prefix[0];
        const CommandRun gauge = s.run(catchmentCommand(std::string("--tile ") + prefix +
                                                        " --gauge 135.0907 35.0762 " + work));
        ASSERT_EQ(gauge.status, 0) << gauge.err;
    }
    EXPECT_EQ(readFile(s.at("w_o/input/n35e135_upa.asc")),
              readFile(s.at("w_t/input/n35e135_upa.asc")));
}

// A DEM in pieces that must be warped: every piece in the tiles, as in the single run, and
// the same cells whatever the cut.
TEST(DemTiles, WarpedPiecesGiveTheSingleRunsRasters) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    TilesScene s;
    ASSERT_EQ(s.run("gdal_translate -q -a_srs EPSG:4326 dem.asc d.tif && "
                    "gdalwarp -q -t_srs EPSG:32653 -tr 30 30 d.tif utm.tif && "
                    "gdal_translate -q -srcwin 0 0 180 190 utm.tif p0.tif && "
                    "gdal_translate -q -srcwin 170 0 171 190 utm.tif p1.tif && "
                    "gdal_translate -q -srcwin 0 180 180 174 utm.tif p2.tif && "
                    "gdal_translate -q -srcwin 170 180 171 174 utm.tif p3.tif")
                  .status,
              0);
    const std::string pieces = " p0.tif p1.tif p2.tif p3.tif ";
    const CommandRun single = s.run(demCommand(pieces + "w/s"));
    ASSERT_EQ(single.status, 0) << single.err;
    for (const char* cut : {"2x3", "5x4"}) {
        SCOPED_TRACE(cut);
        const std::string prefix = std::string("w") + cut + "/s";
        const CommandRun tiled = s.run(demCommand(std::string("--tiles ") + cut + pieces + prefix));
        ASSERT_EQ(tiled.status, 0) << tiled.err;
        for (const char* raster : kRasters)
            expectSameRaster(s.at(std::string("w/s_") + raster + ".tif"),
                             s.at(prefix + "_" + raster + ".vrt"));
        expectSameCounts(s.at("w/s_dem.json"), s.at(prefix + "_dem.json"));
    }
}

// The steps in their order, as a workflow's jobs run them.
const char* const kStepOrder[] = {"lows",  "sea",   "spills",     "levels",  "fill",
                                  "flats", "steps", "directions", "inflows", "finish"};
bool perTile(const std::string& step) {
    return step != "sea" && step != "levels" && step != "steps" && step != "inflows";
}

TEST(DemTiles, TheStepsAsJobsGiveTheSameAndAKilledStepIsRunAgain) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    TilesScene s;
    const std::string options = "--sea-level 330 --tiles 2x3 ";
    const CommandRun plan = s.run(demCommand(options + "--step plan dem.asc j/s"));
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(plan.out, "Planned 2 x 3 tiles of 403 x 344 cells in j/s_tiles/work/.\n");
    // The same plan asked again is the same plan (and keeps what its steps made).
    const std::string planned = readFile(s.at("j/s_tiles/work/plan.json"));
    ASSERT_EQ(s.run(demCommand(options + "--step plan dem.asc j/s")).status, 0);
    EXPECT_EQ(readFile(s.at("j/s_tiles/work/plan.json")), planned);
    for (const std::string step : kStepOrder) {
        SCOPED_TRACE(step);
        std::vector<std::string> tiles{""};
        if (perTile(step)) tiles = {"0_0", "0_1", "0_2", "1_0", "1_1", "1_2"};
        for (const std::string& tile : tiles) {
            const std::string command = options + "--step " + step +
                                        (tile.empty() ? "" : " --tile " + tile) + " dem.asc j/s";
            if (tile == "1_1" && (step == "fill" || step == "finish")) {
                // Killed once its first file is in place: the step runs again whole.
                const CommandRun killed =
                    s.run("TOPOPREP_TEST_FAULT=kill:1 " + demCommand(command));
                EXPECT_NE(killed.status, 0);
            }
            const CommandRun done = s.run(demCommand(command));
            ASSERT_EQ(done.status, 0) << done.err;
            EXPECT_EQ(
                done.out.rfind(
                    "Step " + step + (tile.empty() ? "" : " of tile " + tile) + " done in ", 0),
                0u)
                << done.out;
        }
    }
    const CommandRun mosaic = s.run(demCommand(options + "--step mosaic dem.asc j/s"));
    ASSERT_EQ(mosaic.status, 0) << mosaic.err;
    EXPECT_NE(mosaic.out.find("\nWrote j/s_{elv,dir,upa,upg}.vrt (their tiles in j/s_tiles/) and "
                              "j/s_dem.json.\n"),
              std::string::npos)
        << mosaic.out;
    s.expectSameAsSingle("j/s");
    // The outputs stand: the plan is not made again without --force; a new plan makes the
    // steps' files another plan's.
    EXPECT_EQ(s.run(demCommand(options + "--step plan dem.asc j/s")).err,
              "j/s_elv.vrt exists (--force replaces it).\n");
    ASSERT_EQ(s.run(demCommand(options + "--force --step plan dem.asc j/s")).status, 0);
    const CommandRun stale = s.run(demCommand(options + "--step mosaic dem.asc j/s"));
    EXPECT_EQ(stale.status, 1);
    EXPECT_NE(stale.err.find("is of another plan than j/s_tiles/work/plan.json."),
              std::string::npos)
        << stale.err;
    // The steps' files stay for the workflow to judge; none is left half-written.
    EXPECT_TRUE(fs::exists(s.at("j/s_tiles/work/flows_1_2.tpt")));
    for (const auto& entry : fs::directory_iterator(s.at("j/s_tiles/work")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(DemTiles, WhatTheStepsCannotTakeIsRefused) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    TilesScene s;
    struct Case {
        const char* args;
        int status;
        const char* message;
    };
    const Case usage[] = {
        {"--tiles 2x2 --breach dem.asc b/s", 2, "--tiles does not take --breach or --burn yet"},
        {"--tiles 0x2 dem.asc b/s", 2, "--tiles takes ROWSxCOLS of tiles"},
        {"--tiles 1 dem.asc b/s", 2, "--tiles takes ROWSxCOLS of tiles"},
        {"--tiles 3 dem.asc b/s", 2,
         "--tiles 3 asks for tiles of 3 x 3 cells; a tile's size is at least 64 cells: for 3 "
         "rows and columns of tiles give --tiles 3x3."},
        {"--step fill dem.asc b/s", 2, "--step and --tile go with --tiles."},
        {"--tiles 2x2 --step fill dem.asc b/s", 2, "--step fill works on one tile"},
        {"--tiles 2x2 --step sea --tile 0_0 dem.asc b/s", 2, "--step sea works on all tiles"},
        {"--tiles 2x2 --step grow dem.asc b/s", 2, "--step takes one of plan, lows"},
        {"--tiles 2x2 --tile 1-1 --step fill dem.asc b/s", 2, "--tile takes ROW_COL"},
        {"--tiles 200x2 dem.asc b/s", 1, "into tiles of fewer than 2 cells a side"},
        {"--tiles 64 one.asc b/s", 1,
         "--tiles 64 (1 x 1 tiles) cuts 1 x 2 cells into tiles of fewer than 2 cells a side"},
        {"--tiles 2x2 --step lows --tile 0_0 dem.asc b/s", 1, "b/s_tiles/work holds no plan."},
    };
    writeFile(s.at("one.asc"),
              "ncols 1\nnrows 2\nxllcorner 135\nyllcorner 35\ncellsize 0.000277777777777778\n"
              "NODATA_value -9999\n5\n4\n");
    for (const Case& c : usage) {
        SCOPED_TRACE(c.args);
        const CommandRun run = s.run(demCommand(c.args));
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(s.at("b")));
    }

    ASSERT_EQ(s.run(demCommand("--tiles 2x2 --step plan dem.asc p/s")).status, 0);
    const Case after[] = {
        // Every step must be asked what the plan was made for.
        {"--tiles 2x2 --sea-level 5 --step lows --tile 0_0 dem.asc p/s", 1,
         "was made for other DEMs or options than this step's."},
        {"--tiles 3x3 --step plan dem.asc p/s", 1, "is the plan of another run (--force"},
        {"--tiles 2x2 --step lows --tile 2_0 dem.asc p/s", 1,
         "--tile 2_0 is not one of the 2x2 tiles."},
        // A step whose inputs are not made yet names the file.
        {"--tiles 2x2 --step sea dem.asc p/s", 1, "p/s_tiles/work/lows_0_0.tpt cannot be read"},
    };
    for (const Case& c : after) {
        SCOPED_TRACE(c.args);
        const CommandRun run = s.run(demCommand(c.args));
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A file that cannot be written says why.
    const CommandRun full = s.run("TOPOPREP_TEST_FAULT=write:1 " +
                                  demCommand("--tiles 2x2 --step lows --tile 0_0 dem.asc p/s"));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "p/s_tiles/work/lows_0_0.tpt cannot be written.\n  "
              "p/s_tiles/work/lows_0_0.tpt: No space left on device\n");
    // A damaged file is refused, naming it, not read out of bounds.
    for (const char* tile : {"0_0", "0_1", "1_0", "1_1"})
        ASSERT_EQ(s.run(demCommand(std::string("--tiles 2x2 --step lows --tile ") + tile +
                                   " dem.asc p/s"))
                      .status,
                  0);
    const std::string lows = readFile(s.at("p/s_tiles/work/lows_1_0.tpt"));
    writeFile(s.at("p/s_tiles/work/lows_1_0.tpt"), lows.substr(0, lows.size() - 3));
    const CommandRun damaged = s.run(demCommand("--tiles 2x2 --step sea dem.asc p/s"));
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("p/s_tiles/work/lows_1_0.tpt"), std::string::npos) << damaged.err;
    // The plan again with --force starts another run: the earlier steps' files are not
    // taken for its own.
    EXPECT_EQ(s.run(demCommand("--tiles 3x3 --force --step plan dem.asc p/s")).status, 0);
    const CommandRun stale = s.run(demCommand("--tiles 3x3 --step sea dem.asc p/s"));
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(stale.err.rfind("p/s_tiles/work/lows_0_0.tpt is of another plan than "
                              "p/s_tiles/work/plan.json.\n",
                              0),
              0u)
        << stale.err;
    // A finished run's outputs are not replaced without --force.
    const CommandRun first = s.run(demCommand("--tiles 2x2 dem.asc again/s"));
    EXPECT_EQ(first.status, 0) << first.err;
    const CommandRun twice = s.run(demCommand("--tiles 2x2 dem.asc again/s"));
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err, "again/s_elv.vrt exists (--force replaces it).\n");
    // The single run's summary has the same name: one PREFIX holds one run.
    const CommandRun single = s.run(demCommand("--tiles 2x2 dem.asc one/s"));
    EXPECT_EQ(single.status, 1);
    EXPECT_EQ(single.err, "one/s_dem.json exists (--force replaces it).\n");
}

// Which of two runs' results the four rasters beside `prefix` are: 'a', 'b', or 'x' for
// none (a mix, or a raster missing).
char whichRun(const TilesScene& s, const std::string& prefix, const std::string& a,
              const std::string& b) {
    char seen = 0;
    for (const char* raster : kRasters) {
        const std::string suffix = std::string("_") + raster + ".vrt";
        if (!fs::exists(s.at(prefix + suffix))) return 'x';
        const std::vector<double> cells = rasterValues(s.at(prefix + suffix)).cells;
        const auto same = [&](const std::string& other) {
            const std::vector<double> want = rasterValues(s.at(other + suffix)).cells;
            return want.size() == cells.size() &&
                   std::memcmp(want.data(), cells.data(), cells.size() * sizeof(double)) == 0;
        };
        const char run = same(a) ? 'a' : same(b) ? 'b' : 'x';
        if (run == 'x' || (seen != 0 && run != seen)) return 'x';
        seen = run;
    }
    // The summary is the same run's.
    const auto land = [&](const std::string& p) {
        return nlohmann::json::parse(readFile(s.at(p + "_dem.json")))["land_cells"];
    };
    if (!fs::exists(s.at(prefix + "_dem.json")) || land(prefix) != land(seen == 'a' ? a : b))
        return 'x';
    return seen;
}

// A run of all the steps replacing an earlier one with --force, killed at every rename it
// makes and at random moments: what stands is the earlier result, the new one, or marked
// unfinished, which topoprep-catchment refuses and the next run replaces. Never a mix.
TEST(DemTiles, AKillAnywhereLeavesTheEarlierRunTheNewOneOrOneMarkedUnfinished) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    TilesScene s;
    const std::string earlier = "--sea-level 330 --tiles 2x2 dem.asc ";
    const std::string next = "--force --tiles 3x2 dem.asc ";
    ASSERT_EQ(s.run(demCommand(earlier + "a/s")).status, 0);
    ASSERT_EQ(s.run(demCommand(next + "b/s")).status, 0);
    ASSERT_EQ(whichRun(s, "b/s", "a/s", "b/s"), 'b');
    fs::create_directories(s.at("pristine"));
    ASSERT_EQ(s.run(demCommand(earlier + "pristine/s")).status, 0);
    int counts[3] = {0, 0, 0};  // earlier, new, unfinished
    auto judge = [&](const std::string& how) {
        SCOPED_TRACE(how);
        if (fs::exists(s.at("k/s_dem.unfinished"))) {
            // What a reader makes of it, once (it is the same each time).
            if (counts[2]++ > 0) return;
            const CommandRun gauge =
                s.run(catchmentCommand("--tile k/s --gauge 135.0907 35.0762 w"));
            EXPECT_EQ(gauge.status, 1);
            EXPECT_EQ(gauge.err.rfind("k/s_elv.", 0), 0u) << gauge.err;
            EXPECT_NE(gauge.err.find(" is of a dataset that topoprep-dem has not finished "
                                     "writing (k/s_dem.unfinished stands): its rasters may be "
                                     "of two runs.\n"),
                      std::string::npos)
                << gauge.err;
            EXPECT_FALSE(fs::exists(s.at("w")));
            return;
        }
        const char run = whichRun(s, "k/s", "a/s", "b/s");
        EXPECT_NE(run, 'x');
        ++counts[run == 'a' ? 0 : 1];
    };
    auto fresh = [&] {
        fs::remove_all(s.at("k"));
        fs::copy(s.at("pristine"), s.at("k"), fs::copy_options::recursive);
    };
#ifdef TOPOPREP_SANITIZED
    // The same paths, slower: every rename and 40 random moments are the normal build's.
    const int stride = 7, moments = 10;
#else
    const int stride = 1, moments = 40;
#endif
    auto killAt = [&](int rename) {
        fresh();
        const CommandRun killed = s.run("TOPOPREP_TEST_FAULT=kill:" + std::to_string(rename) + " " +
                                        demCommand(next + "k/s"));
        if (killed.status == 0) return false;  // past its last rename
        EXPECT_EQ(killed.status, 128 + 9) << killed.err;
        judge("killed at rename " + std::to_string(rename));
        return true;
    };
    int last = 1;
    while (killAt(last))
        last += stride;
    // The last renames, every one: the outputs' switch.
    for (int rename = std::max(1, last - stride + 1); rename < last; ++rename)
        killAt(rename);
    EXPECT_GT(counts[0], 0);
    EXPECT_GT(counts[2], 0);
    std::mt19937 random(38);
    for (int kill = 0; kill < moments; ++kill) {
        fresh();
        const int ms = std::uniform_int_distribution<int>(0, 150)(random);
        s.run("timeout -s KILL 0." + std::to_string(1000 + ms).substr(1) + " " +
              demCommand(next + "k/s"));
        judge("killed after " + std::to_string(ms) + " ms");
    }
    // An interrupted switch is replaced by the next run, without --force.
    for (int rename = 1;; ++rename) {
        fresh();
        s.run("TOPOPREP_TEST_FAULT=kill:" + std::to_string(rename) + " " +
              demCommand(next + "k/s"));
        if (fs::exists(s.at("k/s_dem.unfinished"))) break;
    }
    const CommandRun again = s.run(demCommand("--tiles 3x2 dem.asc k/s"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\n  Replaced what an interrupted run left of k/s "
                             "(k/s_dem.unfinished).\nWrote k/s_"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(whichRun(s, "k/s", "a/s", "b/s"), 'b');
    EXPECT_FALSE(fs::exists(s.at("k/s_dem.unfinished")));
    // Only the new run's tiles are left.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.at("k/s_tiles")), fs::directory_iterator()),
              1);
    RecordProperty("earlier", counts[0]);
    RecordProperty("new", counts[1]);
    RecordProperty("unfinished", counts[2]);
}

// A run of all the steps that fails takes its work and its tiles with it: a new PREFIX is
// gone again, an earlier result stays as it was.
TEST(DemTiles, AFailedRunLeavesNoWorkOfItsOwn) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    TilesScene s;
    ASSERT_EQ(s.run(demCommand("--tiles 2x2 dem.asc e/s")).status, 0);
    const auto earlier = filesUnder(s.at("e"));
    for (const int file : {1, 9, 30, 60, 80}) {
        SCOPED_TRACE("file " + std::to_string(file));
        const std::string fault = "TOPOPREP_TEST_FAULT=write:" + std::to_string(file) + " ";
        const CommandRun fresh = s.run(fault + demCommand("--tiles 2x2 dem.asc f/s"));
        EXPECT_EQ(fresh.status, 1);
        EXPECT_NE(fresh.err.find(" cannot be written."), std::string::npos) << fresh.err;
        EXPECT_FALSE(fs::exists(s.at("f")));
        const CommandRun forced = s.run(fault + demCommand("--force --tiles 3x2 dem.asc e/s"));
        EXPECT_EQ(forced.status, 1);
        EXPECT_TRUE(filesUnder(s.at("e")) == earlier);
    }
}

// What a step hands on proves its content: a bit flipped in a tile's file, its plan or its
// counts, or one tile's file swapped for another's, stops the step that reads it, naming the
// file, where it would have gone on to a mosaic unlike the single run's.
TEST(DemTiles, ADamagedOrSwappedHandOnFileIsRefused) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    TilesScene s;
    const std::string options = "--sea-level 330 --tiles 2x2 ";
    auto step = [&](const std::string& name, const std::string& tile) {
        return s.run(demCommand(options + "--step " + name +
                                (tile.empty() ? "" : " --tile " + tile) + " dem.asc d/s"));
    };
    ASSERT_EQ(step("plan", "").status, 0);
    for (const char* name : kStepOrder)
        for (const std::string& tile : perTile(name)
                                           ? std::vector<std::string>{"0_0", "0_1", "1_0", "1_1"}
                                           : std::vector<std::string>{""})
            ASSERT_EQ(step(name, tile).status, 0) << name << " " << tile;
    const fs::path work = s.at("d/s_tiles/work");
    struct Case {
        std::string file, step, tile;
        bool swap = false;  // with the same file of tile 0_1, else a bit flipped in the middle
    };
    const Case cases[] = {
        {"filled_1_1.tpt", "finish", "1_1"},    {"decided_1_1.tpt", "directions", "1_1"},
        {"dir_1_1.tpt", "finish", "1_1"},       {"inflows_1_1.tpt", "finish", "1_1"},
        {"dirstats_1_1.tpt", "mosaic", ""},     {"plan.json", "finish", "1_1"},
        {"dir_1_1.tpt", "finish", "1_1", true}, {"inflows_1_1.tpt", "finish", "1_1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.swap ? " swapped" : " flipped"));
        const std::string good = readFile(work / c.file);
        std::string message;
        if (c.swap) {
            std::string other = c.file;
            other.replace(other.find("1_1"), 3, "0_1");
            writeFile(work / c.file, readFile(work / other));
            message = "d/s_tiles/work/" + c.file + " was written as " + other +
                      ", a file of another tile or step.";
        } else {
            std::string flipped = good;
            // A digit of the plan's grid, else a bit of the values.
            const std::size_t at =
                c.file == "plan.json" ? good.find("\"west\": ") + 10 : good.size() / 2;
            flipped[at] = static_cast<char>(flipped[at] ^ (c.file == "plan.json" ? 0x01 : 0x10));
            writeFile(work / c.file, flipped);
            message = "d/s_tiles/work/" + c.file +
                      " is damaged: its content does not match its checksum.";
        }
        const CommandRun run = step(c.step, c.tile);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), message) << run.err;
        writeFile(work / c.file, good);
    }
    // Whole again, the rest of the run gives the single run's rasters.
    for (const char* tile : {"0_0", "0_1", "1_0", "1_1"})
        ASSERT_EQ(step("finish", tile).status, 0);
    ASSERT_EQ(step("mosaic", "").status, 0);
    s.expectSameAsSingle("d/s");
}

// PREFIX_tiles bound to a folder elsewhere on the same file system is another place: a run
// with --force replaces nothing in it.
TEST(DemTiles, ATilesFolderBoundElsewhereIsRefused) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    TilesScene s;
    ASSERT_EQ(s.run(demCommand("--tiles 2x2 dem.asc b/s")).status, 0);
    fs::copy(s.at("b/s_tiles"), s.at("elsewhere"), fs::copy_options::recursive);
    BindMount bound(s.at("elsewhere"), s.at("b/s_tiles"));
    if (!bound.mounted) GTEST_SKIP() << "a folder cannot be bind-mounted here";
    const auto before = filesUnder(s.at("elsewhere"));
    const CommandRun run = s.run(demCommand("--force --tiles 2x2 dem.asc b/s"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "b/s_tiles is a mount point (a bind mount); the command does not write or delete "
              "across mount points.\n");
    EXPECT_EQ(filesUnder(s.at("elsewhere")), before);
}

}  // namespace
}  // namespace topoprep::testing

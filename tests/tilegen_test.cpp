/*
 * Checks that generated input fits the program that reads it. The clip area and header texts are
 * parsed back and placed on each other, and a small generated tile is run through the whole tool.
 */
#include "tile_generator.h"

#include <gtest/gtest.h>

#include <sstream>

#include "input/tile.h"
#include "test_support.h"

namespace topoprep::testing {
namespace {

TEST(Tilegen, StudyAreaLandsOnTheCentralWindow) {
    for (int n : {203, 1200, 3600, 6000, 40000}) {
        std::istringstream clip(tilegen::clipAreaText(n));
        StudyArea area;
        clip >> area.cols >> area.rows >> area.lonSW >> area.latSW;
        std::istringstream header(tilegen::headerText(n));
        // The header is read as name and value pairs in a fixed order. The names are dropped, so a
        // changed order would put values in the wrong fields.
        TileHeader tile;
        std::string key;
        header >> key >> tile.ncols >> key >> tile.nrows >> key >> tile.xllcorner >> key >>
            tile.yllcorner >> key >> tile.cellsize >> key >> tile.nodata;
        ClipWindow window;
        std::string error;
        ASSERT_TRUE(placeStudyArea(area, tile, window, error)) << n << ": " << error;
        // A margin of 100 cells on each side leaves n - 200: for n = 203 the window is 3 x 3 at
        // offset 100.
        EXPECT_EQ(area.rows, n - 200);
        EXPECT_EQ(area.cols, n - 200);
        EXPECT_EQ(window.rowOffset, 100) << n;
        EXPECT_EQ(window.colOffset, 100) << n;
    }
}

TEST(Tilegen, SmallTileRunsAndIsTheSameForTheSameSeed) {
    TempDir a, b;
    std::string error;
    ASSERT_TRUE(tilegen::generateTile(260, 7, a.path.string(), error)) << error;
    ASSERT_TRUE(tilegen::generateTile(260, 7, b.path.string(), error)) << error;
    for (const char* name : {"input/n35e135_elv.asc", "input/n35e135_dir.asc",
                             "input/n35e135_upa.asc", "input/n35e135_upg.asc", "clipArea.dat"})
        EXPECT_EQ(readFile(a.path / name), readFile(b.path / name)) << name;
    const RunResult result = runTool(a.path);
    EXPECT_EQ(result.status, 0) << result.transcript;
    // Priority-flooded directions have no closed loops.
    EXPECT_EQ(result.transcript.find("Warning"), std::string::npos);
}

}  // namespace
}  // namespace topoprep::testing

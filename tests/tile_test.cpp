#include "input/tile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "test_support.h"

namespace topoprep {
namespace {

using testing::TempDir;
using testing::writeFile;

constexpr double kArcSecond = 1.0 / 3600;

TileHeader tileOf(int ncols, int nrows) {
    return TileHeader{ncols, nrows, 135.0, 35.0, kArcSecond, -9999};
}

struct WindowCase {
    const char* name;
    StudyArea area;
    TileHeader tile;
    bool inside;
    int rowOffset;
    int colOffset;
};

class PlaceStudyAreaTable : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PlaceStudyAreaTable, TruncatesTowardZeroAndChecksTheTile) {
    const WindowCase& c = GetParam();
    ClipWindow window{-7, -7};
    std::string error;
    ASSERT_EQ(placeStudyArea(c.area, c.tile, window, error), c.inside) << c.name << ": " << error;
    if (c.inside) {
        EXPECT_EQ(window.rowOffset, c.rowOffset) << c.name;
        EXPECT_EQ(window.colOffset, c.colOffset) << c.name;
    }
}

// A study area of `rows` whose top lies `cellsBelowTop` cells below the top of a 100-row
// tile and whose west edge lies `cellsEast` cells east of the tile's west edge.
StudyArea areaAt(int cols, int rows, double cellsBelowTop, double cellsEast) {
    const double top = 35.0 + 100 * kArcSecond - cellsBelowTop * kArcSecond;
    return StudyArea{cols, rows, 135.0 + cellsEast * kArcSecond, top - rows / 3600.0};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceStudyAreaTable,
    ::testing::Values(
        WindowCase{"north-west corners coincide", areaAt(10, 10, 0, 0), tileOf(50, 100), true, 0,
                   0},
        WindowCase{"10.9 cells below the top", areaAt(10, 10, 10.9, 3.5), tileOf(50, 100), true, 10,
                   3},
        WindowCase{"half a cell above the top", areaAt(10, 10, -0.5, 0.5), tileOf(50, 100), true, 0,
                   0},
        WindowCase{"the whole tile", areaAt(50, 100, 0.5, 0.5), tileOf(50, 100), true, 0, 0},
        WindowCase{"zero rows and columns", areaAt(0, 0, 99.5, 49.5), tileOf(50, 100), true, 99,
                   49},
        WindowCase{"one and a half cells above", areaAt(10, 10, -1.5, 0), tileOf(50, 100), false, 0,
                   0},
        WindowCase{"west of the tile", areaAt(10, 10, 0, -1.5), tileOf(50, 100), false, 0, 0},
        WindowCase{"beyond the south edge", areaAt(10, 10, 91.5, 0), tileOf(50, 100), false, 0, 0},
        WindowCase{"beyond the east edge", areaAt(10, 10, 0, 41.5), tileOf(50, 100), false, 0, 0},
        WindowCase{"negative columns", StudyArea{-1, 10, 135.0, 35.0}, tileOf(50, 100), false, 0,
                   0},
        WindowCase{"negative rows", StudyArea{10, -1, 135.0, 35.0}, tileOf(50, 100), false, 0, 0},
        WindowCase{"cellsize zero", areaAt(10, 10, 0, 0),
                   TileHeader{50, 100, 135.0, 35.0, 0.0, -9999}, false, 0, 0},
        WindowCase{"absurd longitude", StudyArea{10, 10, 1e300, 35.0}, tileOf(50, 100), false, 0,
                   0},
        WindowCase{"NaN latitude", StudyArea{10, 10, 135.0, std::nan("")}, tileOf(50, 100), false,
                   0, 0},
        WindowCase{"the last row and column", areaAt(10, 10, 90.5, 40.5), tileOf(50, 100), true, 90,
                   40}),
    [](const ::testing::TestParamInfo<WindowCase>& info) {
        return testing::testName(info.param.name);
    });

TEST(PlaceStudyArea, RefusesMoreCellsThanThirtyTwoBitCellNumbers) {
    const TileHeader tile = tileOf(100000, 100000);
    const StudyArea area{50000, 50000, 135.0 + 0.5 * kArcSecond,
                         35.0 + 0.5 * kArcSecond};  // inside, at the south-west corner
    ClipWindow window;
    std::string error;
    EXPECT_FALSE(placeStudyArea(area, tile, window, error));
    EXPECT_EQ(error, "The study area is too large: rows x cols exceeds 2147483647 cells.");
}

TEST(IsOneArcSecond, ToleratesTheUsualPrintedCellsize) {
    EXPECT_TRUE(isOneArcSecond(0.000277777777777778));
    EXPECT_TRUE(isOneArcSecond(0.000277778));
    EXPECT_FALSE(isOneArcSecond(0.00083333333));
    EXPECT_FALSE(isOneArcSecond(0.0));
}

struct HeaderCase {
    const char* text;
    bool ok;
    const char* error;
};

class ReadTileHeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ReadTileHeaderTable, ReadsSixPairsByPosition) {
    TempDir dir;
    writeFile(dir.path / "elv", GetParam().text);
    TokenReader reader;
    ASSERT_TRUE(reader.open((dir.path / "elv").c_str()));
    TileHeader header;
    std::string error;
    EXPECT_EQ(readTileHeader(reader, header, error), GetParam().ok) << error;
    EXPECT_EQ(error, GetParam().error);
    if (GetParam().ok) {
        EXPECT_EQ(header.ncols, 4);
        EXPECT_EQ(header.nrows, 3);
        EXPECT_EQ(header.xllcorner, 135.0);
        EXPECT_EQ(header.yllcorner, 35.5);
        EXPECT_EQ(header.cellsize, 0.25);
        EXPECT_EQ(header.nodata, -9999);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTileHeaderTable,
    ::testing::Values(
        HeaderCase{
            "ncols 4\nnrows 3\nxllcorner 135\nyllcorner 35.5\ncellsize 0.25\nNODATA_value -9999\n",
            true, ""},
        HeaderCase{"NCOLS 4\r\n\r\nA 3\nB 135 C 35.5\n\ncellsize .25\nx -9999.0\n", true, ""},
        HeaderCase{"ncols 4\nnrows 3\nxllcorner 135\nyllcorner 35.5\ncellsize 0.25\nNODATA_value "
                   "-9999.5\n",
                   false, "./input/n35e135_elv.asc: header NODATA_value is not a valid number."},
        HeaderCase{
            "ncols 4\nnrows 3\nxllcorner 135\nyllcorner 35.5\ncellsize 0.25\nNODATA_value 3e9\n",
            false, "./input/n35e135_elv.asc: header NODATA_value is out of range."},
        HeaderCase{"ncols 4.0\n", false,
                   "./input/n35e135_elv.asc: header ncols is not a valid number."},
        HeaderCase{"ncols 4\nnrows 99999999999\n", false,
                   "./input/n35e135_elv.asc: header nrows is out of range."},
        HeaderCase{"ncols 4\nnrows 3\nxllcorner nan\n", false,
                   "./input/n35e135_elv.asc: header xllcorner is not a valid number."},
        HeaderCase{"ncols 4\nnrows 3\nxllcorner 135\nyllcorner 35.5\ncellsize\n", false,
                   "./input/n35e135_elv.asc: header cellsize is missing."},
        HeaderCase{"", false, "./input/n35e135_elv.asc: header ncols is missing."}));

}  // namespace
}  // namespace topoprep

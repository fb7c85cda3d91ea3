// The study area around a catchment: margins at the rasters' edge, and clipArea.dat corners
// that make topoprep's own placement land on the intended window.
#include "catchment/study_window.h"

#include <gtest/gtest.h>

#include <random>

#include "input/tile.h"
#include "input/tokenizer.h"
#include "output/number_format.h"

namespace topoprep::catchment {
namespace {

TileHeader rasterOf(std::int32_t ncols, std::int32_t nrows, double west, double south,
                    double cellsize = 1.0 / 3600) {
    TileHeader g;
    g.ncols = ncols;
    g.nrows = nrows;
    g.xllcorner = west;
    g.yllcorner = south;
    g.cellsize = cellsize;
    return g;
}

Catchment boxOf(std::int64_t minRow, std::int64_t maxRow, std::int64_t minCol,
                std::int64_t maxCol) {
    Catchment c;
    c.minRow = minRow, c.maxRow = maxRow, c.minCol = minCol, c.maxCol = maxCol;
    return c;
}

struct MarginCase {
    const char* name;
    Catchment box;
    bool clamp;
    bool ok;
    bool clamped;
    CellWindow window;
};

class MarginTable : public ::testing::TestWithParam<MarginCase> {};

TEST_P(MarginTable, WidensOrRefuses) {
    const MarginCase& c = GetParam();
    const TileHeader g = rasterOf(20, 10, 135, 35);
    CellWindow window;
    bool clamped = false;
    EXPECT_EQ(widenedWindow(c.box, 2, g, c.clamp, window, clamped), c.ok);
    EXPECT_EQ(clamped, c.clamped);
    if (!c.ok) return;
    EXPECT_EQ(window.row0, c.window.row0);
    EXPECT_EQ(window.col0, c.window.col0);
    EXPECT_EQ(window.rows, c.window.rows);
    EXPECT_EQ(window.cols, c.window.cols);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarginTable,
    ::testing::Values(
        MarginCase{"inside", boxOf(3, 5, 4, 9), false, true, false, {1, 2, 7, 10}},
        MarginCase{"touchesEveryEdge", boxOf(2, 7, 2, 17), false, true, false, {0, 0, 10, 20}},
        MarginCase{"leavesNorth", boxOf(1, 5, 4, 9), false, false, true, {}},
        MarginCase{"leavesEast", boxOf(3, 5, 4, 18), false, false, true, {}},
        MarginCase{"clampedSouthWest", boxOf(3, 9, 0, 9), true, true, true, {1, 0, 9, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

// The corner goes through clipArea.dat as text; topoprep reads it back with the tokenizer.
StudyArea readBack(const StudyArea& area) {
    StudyArea back = area;
    EXPECT_EQ(parseDouble(exactText(area.lonSW), back.lonSW), ParseStatus::ok);
    EXPECT_EQ(parseDouble(exactText(area.latSW), back.latSW), ParseStatus::ok);
    return back;
}

TEST(StudyWindow, CornerLandsOnTheWindowForRandomAreas) {
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<int> size(1, 4000);
    std::uniform_real_distribution<double> degrees(-179, 178);
    std::uniform_real_distribution<double> latitudes(-80, 79);
    // Cellsizes at and about one arc-second, within the tolerance of the cellsize warning.
    const double cellsizes[] = {1.0 / 3600, 0.000277777777777778, 1.0 / 3600 * (1 + 9e-7),
                                1.0 / 3600 * (1 - 9e-7)};
    for (int i = 0; i < 4000; ++i) {
        const double cellsize = cellsizes[i % 4];
        ASSERT_TRUE(isOneArcSecond(cellsize));
        const std::int32_t ncols = size(random), nrows = size(random);
        // Tile corners east and west, north and south of zero, some on whole degrees.
        double west = degrees(random), south = latitudes(random);
        if (i % 3 == 0) west = std::round(west), south = std::round(south);
        const TileHeader g = rasterOf(ncols, nrows, west, south, cellsize);
        std::uniform_int_distribution<std::int64_t> row(0, nrows - 1), col(0, ncols - 1);
        std::int64_t r0 = row(random), r1 = row(random), c0 = col(random), c1 = col(random);
        if (r0 > r1) std::swap(r0, r1);
        if (c0 > c1) std::swap(c0, c1);
        const CellWindow window{r0, c0, r1 - r0 + 1, c1 - c0 + 1};
        const StudyArea area = readBack(studyAreaOf(g, window));
        std::string error;
        ASSERT_TRUE(checkPlacement(area, g, window, error)) << error << " (case " << i << ")";
        // The corner stays within a thousandth of a cell, plus the cellsize's drift.
        const TileHeader cut = cutGeometry(g, window);
        EXPECT_NEAR(area.lonSW, cut.xllcorner, cellsize * 0.0011);
        EXPECT_NEAR(area.latSW, cut.yllcorner,
                    cellsize * 0.0011 + static_cast<double>(window.rows) * cellsize * 1e-6);
    }
}

TEST(StudyWindow, NaiveCornersLandOffByARow) {
    // The window's own corner, or one half a cell in, is what a user types; topoprep then
    // lands a row off. The computed corner does not.
    const TileHeader g = rasterOf(403, 344, 135, 35, 0.000277777777777778);
    const CellWindow window{10, 100, 320, 296};
    const TileHeader cut = cutGeometry(g, window);
    StudyArea halfIn{296, 320, cut.xllcorner + g.cellsize / 2, cut.yllcorner + g.cellsize / 2};
    std::string error;
    EXPECT_FALSE(checkPlacement(halfIn, g, window, error));
    EXPECT_EQ(error,
              "The study area lands at row 9 col 100 of the rasters, not at row 10 col 100.");
    EXPECT_TRUE(checkPlacement(readBack(studyAreaOf(g, window)), g, window, error));
}

// A point typed as an edge's shortest decimal lies in the cell east (or south) of the edge;
// the double just before it in the cell west (or north). The naive division by the
// cellsize puts some of these edges in the wrong cell.
TEST(CellOfPoint, EdgePointsBelongToTheCellEastOrSouth) {
    const TileHeader geometries[] = {
        rasterOf(403, 344, 135, 35, 0.000277777777777778),  // the sample tile's header
        rasterOf(3600, 3600, -112, 41),                     // a 1-degree tile, west, north
        rasterOf(3600, 3600, -180, -90),                    // far from zero both ways
    };
    for (const TileHeader& g : geometries) {
        SCOPED_TRACE(exactText(g.xllcorner) + " " + exactText(g.yllcorner));
        const double north = g.yllcorner + g.nrows * g.cellsize;
        for (std::int64_t k = 1; k < std::min<std::int64_t>(g.ncols, g.nrows); k += 7) {
            // Typed as text and read back, as --gauge reads it.
            double lon = 0, lat = 0;
            ASSERT_EQ(
                parseDouble(exactText(std::fma(static_cast<double>(k), g.cellsize, g.xllcorner)),
                            lon),
                ParseStatus::ok);
            ASSERT_EQ(parseDouble(exactText(std::fma(static_cast<double>(g.nrows - k), g.cellsize,
                                                     g.yllcorner)),
                                  lat),
                      ParseStatus::ok);
            const double inside = north - (static_cast<double>(k) - 0.5) * g.cellsize;
            EXPECT_EQ(cellOfPoint(g, lon, inside).col, k) << k;
            EXPECT_EQ(cellOfPoint(g, std::nextafter(lon, -1e9), inside).col, k - 1) << k;
            EXPECT_EQ(cellOfPoint(g, g.xllcorner + 0.5 * g.cellsize, lat).row, k) << k;
            EXPECT_EQ(cellOfPoint(g, g.xllcorner + 0.5 * g.cellsize, std::nextafter(lat, 1e9)).row,
                      k - 1)
                << k;
        }
        // The west and north edges are inside, the east and south ones outside.
        EXPECT_TRUE(insideGrid(g, cellOfPoint(g, g.xllcorner, north)));
        EXPECT_FALSE(insideGrid(g, cellOfPoint(g, g.xllcorner + g.ncols * g.cellsize, north)));
        EXPECT_FALSE(insideGrid(g, cellOfPoint(g, g.xllcorner, g.yllcorner)));
        EXPECT_FALSE(insideGrid(g, cellOfPoint(g, std::nextafter(g.xllcorner, -1e9), north)));
    }
}

}  // namespace
}  // namespace topoprep::catchment

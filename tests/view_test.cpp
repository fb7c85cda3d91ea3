// topoprep-view: the pictures of a small hand-made run, the palette, the reduction of
// large grids, and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "view/picture.h"
#include "view/png_file.h"
#include "view/view.h"

namespace topoprep::testing {
namespace {

using view::Picture;
using view::Rgb;

// A 12 x 12 tile, flat, whose 10 x 10 study area (tile rows and columns 1..10) holds a
// river in study column 4 running south to its outlet in the second ring, fed from the
// west; east of it every row drains east to an outlet of its own; one no-data cell.
struct SmallRun {
    SmallRun() : work(tile(), "10 10 135.000416666667 35.000138888889\n") { ran = work.run(); }
    static TextTile tile() {
        TextTile t;
        t.ncols = 12;
        t.nrows = 12;
        for (int row = 0; row < 12; ++row) {
            for (int col = 0; col < 12; ++col) {
                const int r = row - 1, c = col - 1;  // study-area row and column
                std::string code = "1";
                if (c == 4) code = "4";  // south
                if (c < 4) code = "1";   // east, into the river
                if (r == 2 && c == 7) code = "-9999";
                t.elevation.push_back(r == 2 && c == 7 ? "-9999" : "100");
                t.direction.push_back(code);
                t.area.push_back("1");
                t.count.push_back("1");
            }
        }
        return t;
    }
    Picture picture(const char* name) const {
        Picture p(0, 0);
        EXPECT_TRUE(view::readPng(work.at(std::string("output/quicklook/") + name).string(), p))
            << name;
        return p;
    }
    int view() const {
        std::FILE* sink = std::fopen("/dev/null", "w");
        const int status = view::runView({work.path().string(), false}, Console{sink});
        std::fclose(sink);
        return status;
    }
    Workspace work;
    RunResult ran;
};

bool isBlue(Rgb c) {
    return c.b > c.r + 60;
}

// The colour of cell (x, y) of a picture drawn cell by cell, enlarged or not.
Rgb cellColour(const Picture& p, int cols, int x, int y) {
    const int zoom = p.width / cols;
    return p.at(x * zoom + zoom / 2, y * zoom + zoom / 2);
}

double distance(Rgb a, Rgb b) {
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

TEST(View, SmallRunPicturesShowRiverBasinsAndNoData) {
    SmallRun run;
    ASSERT_EQ(run.ran.status, 0) << run.ran.transcript;
    ASSERT_EQ(run.view(), 0);
    const Picture rivers = run.picture("rivers.png");
    const Picture basins = run.picture("basins.png");
    const Picture terrain = run.picture("terrain.png");
    // 10 x 10 cells, enlarged to 60 x 60 pixels a cell.
    for (const Picture* p : {&rivers, &basins, &terrain}) {
        EXPECT_EQ(p->width, 600);
        EXPECT_EQ(p->height, 600);
    }
    auto at = [](const Picture& p, int x, int y) { return cellColour(p, 10, x, y); };
    // x is the study-area column, y the row.
    EXPECT_TRUE(isBlue(at(rivers, 4, 7))) << "the river near its outlet";
    const Rgb hillside = at(rivers, 6, 5);
    EXPECT_FALSE(isBlue(hillside));
    EXPECT_GT(hillside.r, hillside.b) << "light ground";
    EXPECT_EQ(at(rivers, 0, 0), view::kNoDataGrey) << "masked edge";
    EXPECT_EQ(at(rivers, 7, 2), view::kNoDataGrey) << "no-data cell";
    EXPECT_EQ(at(terrain, 7, 2), view::kNoDataGrey);
    // A cell is a whole square of one colour.
    EXPECT_EQ(rivers.at(4 * 60, 7 * 60), rivers.at(4 * 60 + 59, 7 * 60 + 59));

    const Rgb river = at(basins, 3, 5), east = at(basins, 6, 5);
    EXPECT_GE(distance(river, east), view::kBasinColourDistance) << "two basins side by side";
    EXPECT_NE(river, view::kNoDataGrey);
    EXPECT_NE(east, view::kNoDataGrey);
    EXPECT_EQ(at(basins, 4, 8), view::kOutletMark) << "the river's outlet";
    EXPECT_EQ(at(basins, 0, 0), view::kNoDataGrey);
}

TEST(View, PicturesAreTheSameOnEveryRunAndNeighbouringBasinsDiffer) {
    SmallRun run;
    ASSERT_EQ(run.view(), 0);
    const std::string first = readFile(run.work.at("output/quicklook/basins.png"));
    ASSERT_EQ(run.view(), 0);
    EXPECT_EQ(readFile(run.work.at("output/quicklook/basins.png")), first);
    const std::vector<Rgb>& palette = view::basinPalette();
    ASSERT_GE(palette.size(), 8u);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        EXPECT_GE(distance(palette[i], view::kNoDataGrey), view::kBasinColourDistance);
        EXPECT_GE(distance(palette[i], view::kOutletMark), view::kBasinColourDistance);
        EXPECT_GE(distance(palette[i], view::kCatchmentMark), view::kBasinColourDistance);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_GE(distance(palette[i], palette[j]), view::kBasinColourDistance) << i << j;
    }
    // Every pair of cells side by side or corner to corner in different basins.
    const Picture basins = run.picture("basins.png");
    view::ResultGrid<std::int32_t> numbers;
    ASSERT_TRUE(view::readResultRows(
        run.work.at("output/arcgis/riverNum.asc").string(),
        [&](const TileHeader& h) { numbers.header = h; },
        std::function<void(std::int32_t, const std::int32_t*)>(
            [&](std::int32_t, const std::int32_t* row) {
                numbers.values.insert(numbers.values.end(), row, row + numbers.header.ncols);
            }),
        *std::make_unique<std::string>()));
    int pairs = 0;
    for (int y = 0; y + 1 < 10; ++y)
        for (int x = 0; x + 1 < 10; ++x)
            for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
                const int a = numbers.at(y, x), b = numbers.at(y + dy, x + dx);
                if (a <= 0 || b <= 0 || a == b) continue;
                // Outlets are marked black: compare the basins away from them.
                const Rgb ca = cellColour(basins, 10, x, y),
                          cb = cellColour(basins, 10, x + dx, y + dy);
                if (ca == view::kOutletMark || cb == view::kOutletMark) continue;
                EXPECT_GE(distance(ca, cb), view::kBasinColourDistance) << x << " " << y;
                ++pairs;
            }
    EXPECT_GT(pairs, 5);
}

TEST(View, ReductionKeepsAOneCellWideRiverConnected) {
    // 4100 rows: reduced three to one. A meandering river one cell wide, accumulating
    // downstream, in otherwise flat land.
    view::ResultGrid<std::int32_t> flowAcc;
    flowAcc.header = {40, 4100, 135, 35, 1.0 / 3600, -9999};
    flowAcc.values.assign(40 * 4100, 1);
    for (int row = 0; row < 4100; ++row) {
        const int col = 20 + static_cast<int>(std::lround(15 * std::sin(row / 50.0)));
        flowAcc.values[static_cast<std::size_t>(row * 40 + col)] = 1000 + row;
    }
    std::string legend;
    const Picture p =
        view::riversPicture(view::accumulationBlocksOf(flowAcc), view::Relief{}, legend);
    ASSERT_EQ(p.height, 1367);
    ASSERT_EQ(p.width, 14);
    EXPECT_NE(legend.find("3 x 3 cells per pixel"), std::string::npos) << legend;
    // Every blue pixel reached from the top row through blue neighbours, down to the bottom.
    std::vector<char> seen(static_cast<std::size_t>(p.width * p.height), 0);
    std::deque<std::pair<int, int>> queue;
    for (int x = 0; x < p.width; ++x)
        if (isBlue(p.at(x, 0))) queue.emplace_back(x, 0), seen[static_cast<std::size_t>(x)] = 1;
    bool reachedBottom = false;
    while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        reachedBottom = reachedBottom || y == p.height - 1;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height) continue;
                char& s = seen[static_cast<std::size_t>(ny * p.width + nx)];
                if (!s && isBlue(p.at(nx, ny))) s = 1, queue.emplace_back(nx, ny);
            }
    }
    EXPECT_TRUE(reachedBottom);
}

TEST(View, ReductionTakesTheMostFrequentRiverNumberOfABlock) {
    // 4100 x 6 cells: blocks of 3 x 3. Block (0, 0) holds five 7s, three 2s and a masked
    // cell; block (1, 0) a tie of 4s and 9s (the smaller wins) and no-data cells.
    view::ResultGrid<std::int32_t> riverNum;
    riverNum.header = {6, 4100, 135, 35, 1.0 / 3600, -9999};
    riverNum.values.assign(6 * 4100, 1);
    const int block0[9] = {7, 2, 7, 7, -9999, 2, 7, 2, 7};
    const int block1[9] = {9, 4, -9999, 4, 9, -9999, -9999, -9999, -9999};
    for (int i = 0; i < 9; ++i) {
        riverNum.values[static_cast<std::size_t>((i / 3) * 6 + i % 3)] = block0[i];
        riverNum.values[static_cast<std::size_t>((i / 3) * 6 + 3 + i % 3)] = block1[i];
    }
    const view::RiverNumberBlocks blocks = view::riverNumberBlocksOf(riverNum);
    ASSERT_EQ(blocks.shape.factor, 3);
    EXPECT_EQ(blocks.number[blocks.shape.pixel(0, 0)], 7);
    EXPECT_EQ(blocks.number[blocks.shape.pixel(1, 0)], 4);
    EXPECT_EQ(blocks.number[blocks.shape.pixel(1, 1)], 1);
    EXPECT_EQ(blocks.number[blocks.shape.pixel(1, blocks.shape.height - 1)], 1);  // partial block
}

TEST(View, ReductionTakesTheMeanElevationOfABlockRowByRow) {
    // 4100 x 4 cells: blocks of 3 x 3, the last block row two rows high. Block (0, 0) holds
    // 1..9 with one no-data cell; block (1, 0) only no data; the last row of blocks mixes
    // the partial rows.
    view::ResultGrid<float> elevation;
    elevation.header = {4, 4100, 135, 35, 1.0 / 3600, -9999};
    elevation.values.assign(4 * 4100, 5.0f);
    for (int i = 0; i < 9; ++i)
        elevation.values[static_cast<std::size_t>((i / 3) * 4 + i % 3)] =
            i == 4 ? -9999.0f : static_cast<float>(i + 1);
    for (int row = 0; row < 3; ++row)
        elevation.values[static_cast<std::size_t>(row * 4 + 3)] = -9999.0f;
    elevation.values[static_cast<std::size_t>(4099 * 4)] = 8.0f;  // last row, block (0, last)
    const view::Relief relief = view::reliefOf(elevation);
    ASSERT_EQ(relief.shape.factor, 3);
    ASSERT_EQ(relief.shape.height, 1367);
    EXPECT_EQ(relief.elevation[relief.shape.pixel(0, 0)], 40.0f / 8);
    EXPECT_TRUE(std::isnan(relief.elevation[relief.shape.pixel(1, 0)]));
    EXPECT_EQ(relief.elevation[relief.shape.pixel(0, 1)], 5.0f);
    // Rows 4098 and 4099: five 5s and one 8.
    EXPECT_EQ(relief.elevation[relief.shape.pixel(0, 1366)], 33.0f / 6);
    EXPECT_EQ(relief.elevation[relief.shape.pixel(1, 1366)], 5.0f);
}

TEST(View, MissingOrBrokenResultGridIsOneMessageAndStatusOne) {
    struct Case {
        const char* name;
        std::function<void(const Workspace&)> breakRun;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no run yet", [](const Workspace& w) { fs::remove_all(w.at("output")); },
         "/output/arcgis/modDem.asc cannot be read: run topoprep in this directory first."},
        {"flowAcc.asc garbled",
         [](const Workspace& w) {
             std::string text = readFile(w.at("output/arcgis/flowAcc.asc"));
             text.replace(text.find("-9999 -9999", text.find("NODATA_value") + 20), 5, "x9999");
             writeFile(w.at("output/arcgis/flowAcc.asc"), text);
         },
         "/output/arcgis/flowAcc.asc: value at row 0 col 0 is not a valid number."},
        {"riverNum.asc cut short",
         [](const Workspace& w) {
             std::string text = readFile(w.at("output/arcgis/riverNum.asc"));
             writeFile(w.at("output/arcgis/riverNum.asc"), text.substr(0, text.size() - 6));
         },
         "/output/arcgis/riverNum.asc: value at row 9 col 9 is missing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallRun run;
        ASSERT_EQ(run.ran.status, 0);
        c.breakRun(run.work);
        // Broken in place, as by the run itself: no newer than the outlet list.
        std::error_code ec;
        const auto written = fs::last_write_time(run.work.at("output/riverNumList.dat"), ec);
        for (const char* grid : {"flowAcc.asc", "riverNum.asc"})
            fs::last_write_time(run.work.at(std::string("output/arcgis/") + grid), written, ec);
        const RunResult viewed = captureRunAndErrors([&](const Console& console, std::FILE* err) {
            return view::runView({run.work.path().string(), false}, console, err);
        });
        EXPECT_EQ(viewed.status, 1);
        EXPECT_EQ(viewed.transcript, "");
        EXPECT_EQ(viewed.errors, run.work.path().string() + c.message + "\n");
    }
}

}  // namespace
}  // namespace topoprep::testing

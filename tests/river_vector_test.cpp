// topoprep-view --vector: the river segments of literal networks (confluences, Strahler
// orders, loops), the geodesic steps between cell centres, and rivers.gpkg of the sample
// run read back through OGR: every stream cell on one segment, valid basins of the right
// size, the outlets of riverNumList.dat, the coordinate system of the tile's .prj.
#include <gtest/gtest.h>

#ifdef TOPOPREP_VIEW_VECTOR

#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gis/grid_place.h"
#include "gis/line_length.h"
#include "test_support.h"
#include "view/river_lines.h"

namespace topoprep::testing {
namespace {

using view::RiverSegment;

// A network given cell by cell: its neighbour index (0 none) and flowAcc.
struct LiteralNetwork {
    std::int64_t rows, cols;
    std::vector<std::uint8_t> down;
    std::vector<std::int32_t> flowAcc;
    std::vector<std::int32_t> riverNum;

    std::vector<RiverSegment> segments(std::int32_t minCells) const {
        view::StreamGrids g;
        g.rows = rows;
        g.cols = cols;
        g.down = down.data();
        g.flowAcc = flowAcc.data();
        g.riverNum = riverNum.data();
        return view::riverSegments(g, minCells);
    }
    std::int64_t at(std::int64_t r, std::int64_t c) const { return r * cols + c; }
};

// Three tributaries: A down column 0 and B down column 2 meet in (3,1), the main river
// runs east along row 3 to its outlet (3,4), and C down column 4 joins it in (3,3).
//   row 0:  A  .  B  .  C
//   row 1:  v  .  v  .  v
//   row 2:  SE .  SW .  SW
//   row 3:  .  >  >  >  O
LiteralNetwork twoConfluences() {
    LiteralNetwork n{4, 5, {}, {}, {}};
    n.down.assign(20, 0);
    n.flowAcc.assign(20, 1);
    n.riverNum.assign(20, 1);
    auto set = [&](int r, int c, int down, int acc) {
        n.down[static_cast<std::size_t>(n.at(r, c))] = static_cast<std::uint8_t>(down);
        n.flowAcc[static_cast<std::size_t>(n.at(r, c))] = acc;
    };
    set(0, 0, 5, 1), set(1, 0, 5, 2), set(2, 0, 4, 3);  // A: south, south, south-east
    set(0, 2, 5, 1), set(1, 2, 5, 2), set(2, 2, 6, 3);  // B: south, south, south-west
    set(0, 4, 5, 1), set(1, 4, 5, 2), set(2, 4, 6, 3);  // C
    set(3, 1, 3, 7), set(3, 2, 3, 8), set(3, 3, 3, 12), set(3, 4, 0, 13);
    return n;
}

TEST(RiverSegments, SplitAtConfluencesWithStrahlerOrders) {
    const LiteralNetwork n = twoConfluences();
    const std::vector<RiverSegment> segments = n.segments(2);
    struct Expected {
        std::vector<std::int64_t> cells;
        bool endsAtConfluence;
        std::int32_t flowAcc, strahler;
    };
    const std::vector<Expected> expected = {
        {{n.at(1, 0), n.at(2, 0), n.at(3, 1)}, true, 3, 1},  // A
        {{n.at(1, 2), n.at(2, 2), n.at(3, 1)}, true, 3, 1},  // B
        {{n.at(1, 4), n.at(2, 4), n.at(3, 3)}, true, 3, 1},  // C
        {{n.at(3, 1), n.at(3, 2), n.at(3, 3)}, true, 8, 2},  // A and B joined
        {{n.at(3, 3), n.at(3, 4)}, false, 13, 2},            // C joins: still 2
    };
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].cells, expected[i].cells);
        EXPECT_EQ(segments[i].endsAtConfluence, expected[i].endsAtConfluence);
        EXPECT_EQ(segments[i].flowAcc, expected[i].flowAcc);
        EXPECT_EQ(segments[i].strahler, expected[i].strahler);
    }
    // With every cell a stream cell, the headwaters start one cell higher up; a threshold
    // above every tributary leaves the main river alone.
    const std::vector<RiverSegment> all = n.segments(1);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].cells.front(), n.at(0, 0));
    const std::vector<RiverSegment> main = n.segments(4);
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0].cells,
              (std::vector<std::int64_t>{n.at(3, 1), n.at(3, 2), n.at(3, 3), n.at(3, 4)}));
    EXPECT_EQ(main[0].strahler, 1);
}

TEST(RiverSegments, TwoOrdersTwoMakeThreeAndAnOutletConfluenceEndsBoth) {
    // Two copies of the network side by side, their outlets turned to drain on along row
    // 4 into (4,5): left (3,4) south-east, right (3,9) south-west and then west.
    const LiteralNetwork one = twoConfluences();
    LiteralNetwork n{6, 10, {}, {}, {}};
    n.down.assign(60, 0);
    n.flowAcc.assign(60, 1);
    n.riverNum.assign(60, 1);
    auto set = [&](std::int64_t r, std::int64_t c, int down, int acc) {
        n.down[static_cast<std::size_t>(n.at(r, c))] = static_cast<std::uint8_t>(down);
        n.flowAcc[static_cast<std::size_t>(n.at(r, c))] = acc;
    };
    for (std::int64_t r = 0; r < 4; ++r)
        for (std::int64_t c = 0; c < 5; ++c)
            for (std::int64_t copy = 0; copy < 2; ++copy)
                set(r, c + 5 * copy, one.down[static_cast<std::size_t>(one.at(r, c))],
                    one.flowAcc[static_cast<std::size_t>(one.at(r, c))]);
    set(3, 4, 4, 13), set(3, 9, 6, 13);
    set(4, 8, 7, 14), set(4, 7, 7, 15), set(4, 6, 7, 16), set(4, 5, 0, 30);
    // (4,5), an outlet where the two meet, is no segment: both end there, of order 2.
    std::vector<RiverSegment> segments = n.segments(2);
    int ending = 0;
    for (const RiverSegment& s : segments) {
        EXPECT_NE(s.cells.front(), n.at(4, 5));
        if (s.cells.back() != n.at(4, 5)) continue;
        ++ending;
        EXPECT_TRUE(s.endsAtConfluence);
        EXPECT_EQ(s.strahler, 2);
    }
    EXPECT_EQ(ending, 2);
    // Now they meet in (4,6), which drains south to (5,6): an order 3 segment starts there.
    set(4, 5, 3, 14), set(4, 6, 5, 30), set(5, 6, 0, 31);
    segments = n.segments(2);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.back().cells, (std::vector<std::int64_t>{n.at(4, 6), n.at(5, 6)}));
    EXPECT_EQ(segments.back().strahler, 3);
    EXPECT_EQ(segments.back().flowAcc, 31);
    ending = 0;
    for (const RiverSegment& s : segments) {
        if (s.cells.back() != n.at(4, 6)) continue;
        ++ending;
        EXPECT_EQ(s.strahler, 2);
    }
    EXPECT_EQ(ending, 2);
}

TEST(RiverSegments, ALoopIsOneSegmentAndEveryStreamCellIsOwnedOnce) {
    // Four cells draining round in a circle, nothing else.
    LiteralNetwork n{2, 2, {3, 5, 1, 7}, {5, 5, 5, 5}, {1, 1, 1, 1}};
    const std::vector<RiverSegment> segments = n.segments(2);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].cells, (std::vector<std::int64_t>{0, 1, 3, 2, 0}));
    EXPECT_TRUE(segments[0].endsAtConfluence);
    EXPECT_EQ(segments[0].strahler, 1);
}

TEST(CellSteps, EqualTheGeodesicBetweenTheCentres) {
    for (const double south : {-0.5, 35.0, 59.9}) {
        SCOPED_TRACE(south);
        TileHeader place;
        place.ncols = 4;
        place.nrows = 4;
        place.xllcorner = 135.0;
        place.yllcorner = south;
        place.cellsize = 1.0 / 3600;
        const gis::CellStepLengths steps(place);
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                if (dr == 0 && dc == 0) continue;
                const std::vector<gis::Point> line = {gis::centrePoint(place, 1, 1),
                                                      gis::centrePoint(place, 1 + dr, 1 + dc)};
                EXPECT_NEAR(steps.step(1, 1, 1 + dr, 1 + dc), gis::wgs84LengthM(line), 1e-6)
                    << dr << " " << dc;
            }
    }
    // A second of longitude on the equator is the ellipsoid's equator divided: 30.9221 m.
    const std::vector<gis::Point> equator = {{0.0, 0.0}, {1.0 / 3600, 0.0}};
    EXPECT_NEAR(gis::wgs84LengthM(equator), 2 * M_PI * 6378137.0 / 360 / 3600, 1e-6);
}

// The sample run in a scratch directory, with topoprep-view --vector run in it.
struct SampleVector {
    SampleVector() {
        const fs::path sample = fs::path(TOPOPREP_SOURCE_DIR) / "examples" / "sample";
        fs::create_directories(work() / "output" / "arcgis");
        fs::copy(sample / "input", work() / "input");
        fs::copy_file(sample / "clipArea.dat", work() / "clipArea.dat");
        ran = runCommand(work(), std::string("'") + TOPOPREP_BINARY + "' >/dev/null").status;
    }
    CommandRun view(const std::string& args = "--vector") const {
        return runCommand(work(), std::string("'") + TOPOPREP_VIEW_BINARY + "' " + args);
    }
    fs::path work() const { return dir.path / "work"; }
    TempDir dir;
    int ran = -1;
};

using DatasetPtr = GDALDatasetUniquePtr;

DatasetPtr openVector(const fs::path& path) {
    GDALAllRegister();
    return DatasetPtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

// The result grid `name` (output/arcgis) as values, row-major.
std::vector<std::int32_t> gridValues(const fs::path& work, const std::string& name,
                                     std::int64_t& rows, std::int64_t& cols) {
    const std::vector<std::string> lines =
        linesOf(readFile(work / "output" / "arcgis" / (name + ".asc")));
    std::vector<std::int32_t> values;
    rows = 0;
    for (std::size_t i = 6; i < lines.size(); ++i) {
        std::size_t at = 0;
        std::int64_t count = 0;
        while (at < lines[i].size()) {
            std::size_t end = lines[i].find(' ', at);
            if (end == std::string::npos) end = lines[i].size();
            if (end > at) {
                values.push_back(std::stoi(lines[i].substr(at, end - at)));
                ++count;
            }
            at = end + 1;
        }
        cols = count;
        ++rows;
    }
    return values;
}

TEST(RiverVector, SampleRunGivesRiversOutletsAndBasins) {
    SampleVector s;
    ASSERT_EQ(s.ran, 0);
    const CommandRun run = s.view();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_TRUE(lines[3].starts_with("rivers.gpkg: ")) << lines[3];
    EXPECT_NE(lines[3].find(" river segments of flowAcc >= 100 cells (layer rivers, Strahler "
                            "orders 1 to "),
              std::string::npos);
    EXPECT_EQ(lines[4],
              "rivers.gpkg is in WGS 84: there is no ./input/n35e135_elv.prj beside the tile.");
    EXPECT_TRUE(
        lines[5].starts_with("rivers.gpkg places the study area at the window's exact "
                             "corner, "))
        << lines[5];
    EXPECT_EQ(lines.back(), "Pictures are in ./output/quicklook/");

    DatasetPtr gpkg = openVector(s.work() / "output" / "quicklook" / "rivers.gpkg");
    ASSERT_TRUE(gpkg);
    ASSERT_EQ(gpkg->GetLayerCount(), 3);
    OGRLayer* rivers = gpkg->GetLayerByName("rivers");
    OGRLayer* outlets = gpkg->GetLayerByName("outlets");
    OGRLayer* basins = gpkg->GetLayerByName("basins");
    ASSERT_TRUE(rivers && outlets && basins);
    ASSERT_NE(rivers->GetSpatialRef(), nullptr);
    EXPECT_STREQ(rivers->GetSpatialRef()->GetAuthorityCode(nullptr), "4326");
    // The rivers are many: a GIS finds those in view through the layer's spatial index.
    ASSERT_GE(rivers->GetFeatureCount(), 64);
    EXPECT_TRUE(rivers->TestCapability(OLCFastSpatialFilter));

    std::int64_t rows = 0, cols = 0;
    const std::vector<std::int32_t> flowAcc = gridValues(s.work(), "flowAcc", rows, cols);
    const std::vector<std::int32_t> riverNum = gridValues(s.work(), "riverNum", rows, cols);
    ASSERT_EQ(rows, 320);
    ASSERT_EQ(cols, 296);
    // The window's exact corner, as the legend gives it.
    const std::string& placeLine = lines[5];
    const std::size_t comma = placeLine.find("corner, ") + 8;
    const double west = std::stod(placeLine.substr(comma));
    const double south = std::stod(placeLine.substr(placeLine.find(' ', comma) + 1));
    const double cell = 1.0 / 3600;
    auto cellOf = [&](double x, double y) {
        const auto c = static_cast<std::int64_t>(std::floor((x - west) / cell));
        const auto r = rows - 1 - static_cast<std::int64_t>(std::floor((y - south) / cell));
        // Vertices are cell centres, exactly as placed.
        EXPECT_NEAR(x, west + (static_cast<double>(c) + 0.5) * cell, 1e-9);
        return r * cols + c;
    };

    const std::vector<std::int32_t> flowDir = gridValues(s.work(), "flowDir", rows, cols);
    // How many stream cells drain into the cell or take its flow.
    auto streamNeighbours = [&](std::int64_t c) {
        const std::int64_t r = c / cols, col = c % cols;
        const int codes[3][3] = {{2, 4, 8}, {1, 0, 16}, {128, 64, 32}};  // into the centre
        int count = 0;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const std::int64_t nr = r + dr, nc = col + dc;
                if ((dr == 0 && dc == 0) || nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
                const auto n = static_cast<std::size_t>(nr * cols + nc);
                const int into = codes[dr + 1][dc + 1];
                const int outOf = codes[1 - dr][1 - dc];
                if (flowAcc[n] >= 100 &&
                    (flowDir[n] == into || flowDir[static_cast<std::size_t>(c)] == outOf))
                    ++count;
            }
        return count;
    };
    // Every stream cell is the own cell of exactly one segment (a segment's last vertex is
    // its confluence's, owned by the segment starting there), except an outlet where rivers
    // meet, which ends them.
    std::map<std::int64_t, int> owned;
    std::set<std::int64_t> ends;
    int highest = 0;
    for (auto& feature : *rivers) {
        const auto* line = feature->GetGeometryRef()->toLineString();
        ASSERT_GE(line->getNumPoints(), 2);
        const int strahler = feature->GetFieldAsInteger("strahler");
        EXPECT_GE(strahler, 1);
        highest = std::max(highest, strahler);
        std::int64_t first = -1;
        for (int i = 0; i < line->getNumPoints(); ++i) {
            const std::int64_t c = cellOf(line->getX(i), line->getY(i));
            if (i == 0) first = c;
            if (i + 1 < line->getNumPoints())
                ++owned[c];
            else
                ends.insert(c);
            EXPECT_GE(flowAcc[static_cast<std::size_t>(c)], 100);
        }
        EXPECT_EQ(feature->GetFieldAsInteger("riverNum"),
                  riverNum[static_cast<std::size_t>(first)]);
        // Geodesic along the vertices; at least a cell's width at 35 N (25.3 m) a step.
        std::vector<gis::Point> points;
        for (int i = 0; i < line->getNumPoints(); ++i)
            points.push_back({line->getX(i), line->getY(i)});
        const double length = feature->GetFieldAsDouble("length_m");
        EXPECT_NEAR(length, gis::wgs84LengthM(points), 1e-6);
        EXPECT_GT(length, (line->getNumPoints() - 1) * 25.3);
    }
    EXPECT_NE(lines[3].find("Strahler orders 1 to " + std::to_string(highest) + ")"),
              std::string::npos);
    for (std::int64_t c = 0; c < rows * cols; ++c) {
        if (flowAcc[static_cast<std::size_t>(c)] < 100) {
            EXPECT_EQ(owned.count(c), 0u);
            continue;
        }
        if (owned.count(c) == 0 && ends.count(c) == 0) {
            // On no line only when no stream cell is up- or downstream of it (an outlet
            // of flowAcc over the threshold fed by smaller rivers only, in the sample).
            EXPECT_EQ(streamNeighbours(c), 0) << "stream cell " << c << " on no segment";
            continue;
        }
        if (owned.count(c) == 0) continue;
        EXPECT_EQ(owned[c], 1) << "stream cell " << c;
    }

    // Outlets: the lines of riverNumList.dat with a river number, at their cells' centres.
    const std::vector<std::string> list =
        linesOf(readFile(s.work() / "output" / "riverNumList.dat"));
    EXPECT_EQ(outlets->GetFeatureCount(), static_cast<GIntBig>(list.size()));
    for (auto& feature : *outlets) {
        const auto* point = feature->GetGeometryRef()->toPoint();
        const std::int64_t c = cellOf(point->getX(), point->getY());
        EXPECT_EQ(feature->GetFieldAsInteger("col"), c % cols + 1);
        EXPECT_EQ(feature->GetFieldAsInteger("row"), rows - c / cols);
        EXPECT_EQ(feature->GetFieldAsInteger("riverNum"), riverNum[static_cast<std::size_t>(c)]);
        EXPECT_EQ(feature->GetFieldAsInteger("flowAcc"), flowAcc[static_cast<std::size_t>(c)]);
    }

    // Basins: valid, one per river number, as large as their cells.
    std::map<std::int32_t, std::int64_t> cellsOf;
    for (std::int32_t n : riverNum)
        if (n > 0) ++cellsOf[n];
    EXPECT_EQ(basins->GetFeatureCount(), static_cast<GIntBig>(cellsOf.size()));
    for (auto& feature : *basins) {
        const std::int32_t n = feature->GetFieldAsInteger("riverNum");
        const OGRGeometry* g = feature->GetGeometryRef();
        EXPECT_TRUE(g->IsValid()) << n;
        // GeoPackage wants every feature of the layer's geometry type.
        EXPECT_EQ(wkbFlatten(g->getGeometryType()), wkbFlatten(basins->GetGeomType())) << n;
        const double area = g->getGeometryType() == wkbPolygon ? g->toPolygon()->get_Area()
                                                               : g->toMultiPolygon()->get_Area();
        EXPECT_NEAR(area / (cell * cell), static_cast<double>(cellsOf[n]), 1e-6) << n;
        EXPECT_EQ(feature->GetFieldAsInteger64("cells"), cellsOf[n]);
        EXPECT_NEAR(feature->GetFieldAsDouble("area_km2"),
                    static_cast<double>(cellsOf[n]) * 0.000774, 0.00002 * cellsOf[n]);
    }
}

TEST(RiverVector, TheTilesPrjGivesTheCoordinateSystemAndALinkIsRefused) {
    SampleVector s;
    ASSERT_EQ(s.ran, 0);
    // JGD2011, as GDAL writes it beside an ESRI grid.
    ASSERT_EQ(
        runCommand(s.work(), "gdalsrsinfo -o wkt_esri EPSG:6668 > input/n35e135_elv.prj").status,
        0);
    const CommandRun run = s.view("--vector --min-cells 1000");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("rivers.gpkg is in JGD2011, the coordinate system of "
                           "./input/n35e135_elv.prj.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("segments of flowAcc >= 1000 cells"), std::string::npos);
    DatasetPtr gpkg = openVector(s.work() / "output" / "quicklook" / "rivers.gpkg");
    ASSERT_TRUE(gpkg);
    for (const char* layer : {"rivers", "outlets", "basins"}) {
        const OGRSpatialReference* crs = gpkg->GetLayerByName(layer)->GetSpatialRef();
        ASSERT_NE(crs, nullptr);
        EXPECT_STREQ(crs->GetAuthorityCode(nullptr), "6668") << layer;
    }
    for (auto& feature : *gpkg->GetLayerByName("rivers"))
        EXPECT_GE(feature->GetFieldAsInteger("flowAcc"), 1000);
    gpkg.reset();

    // A link where rivers.gpkg goes is refused before anything is written.
    const fs::path target = s.dir.path / "elsewhere.gpkg";
    writeFile(target, "theirs");
    fs::remove(s.work() / "output" / "quicklook" / "rivers.gpkg");
    fs::create_symlink(target, s.work() / "output" / "quicklook" / "rivers.gpkg");
    const auto before = fs::last_write_time(s.work() / "output" / "quicklook" / "rivers.png");
    const CommandRun refused = s.view();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "./output/quicklook/rivers.gpkg is a symbolic link; the command does not write or "
              "delete through links.\n");
    EXPECT_EQ(readFile(target), "theirs");
    EXPECT_EQ(fs::last_write_time(s.work() / "output" / "quicklook" / "rivers.png"), before);
}

// rivers.gpkg is made while the pictures are, but finished and put in place after them: a
// picture that cannot be written leaves no rivers.gpkg, a rivers.gpkg that cannot be written
// is told after the pictures, and either way, or killed before its rename, the one of an
// earlier run is kept whole and no temporary file stays behind.
TEST(RiverVector, AFailedOrKilledRunKeepsTheEarlierFile) {
    SampleVector s;
    ASSERT_EQ(s.ran, 0);
    const fs::path quicklook = s.work() / "output" / "quicklook";
    auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(quicklook))
            if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path());
        return names;
    };
    // Pictures are the first three files finished and renamed, rivers.gpkg the fourth.
    const CommandRun failedPicture =
        runCommand(s.work(), std::string("TOPOPREP_TEST_FAULT=write:2 '") + TOPOPREP_VIEW_BINARY +
                                 "' --vector");
    EXPECT_EQ(failedPicture.status, 1);
    // The message and the system's reason on standard error, after the legend so far.
    EXPECT_EQ(linesOf(failedPicture.out).size(), 1u) << failedPicture.out;
    EXPECT_EQ(failedPicture.err,
              "./output/quicklook/basins.png cannot be written.\n"
              "  ./output/quicklook/basins.png: No space left on device\n");
    EXPECT_FALSE(fs::exists(quicklook / "rivers.gpkg"));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});

    ASSERT_EQ(s.view().status, 0);
    const std::string earlier = readFile(quicklook / "rivers.gpkg");
    const CommandRun failedRivers =
        runCommand(s.work(), std::string("TOPOPREP_TEST_FAULT=write:4 '") + TOPOPREP_VIEW_BINARY +
                                 "' --vector --min-cells 500");
    EXPECT_EQ(failedRivers.status, 1);
    EXPECT_EQ(linesOf(failedRivers.out).size(), 3u) << failedRivers.out;
    EXPECT_EQ(linesOf(failedRivers.err).at(0), "./output/quicklook/rivers.gpkg cannot be written.");
    EXPECT_TRUE(readFile(quicklook / "rivers.gpkg") == earlier);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});

    const CommandRun killed =
        runCommand(s.work(), std::string("TOPOPREP_TEST_FAULT=kill:4 '") + TOPOPREP_VIEW_BINARY +
                                 "' --vector --min-cells 500");
    EXPECT_NE(killed.status, 0);
    EXPECT_TRUE(readFile(quicklook / "rivers.gpkg") == earlier);
    ASSERT_EQ(s.view("--vector --min-cells 500").status, 0);
    EXPECT_FALSE(readFile(quicklook / "rivers.gpkg") == earlier);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// On a disk too small for another rivers.gpkg (the rows of its three layers go in after
// OGR has made their tables), the run fails with the file named and the reason, keeps the
// earlier file whole, and leaves no temporary file behind; GDAL and SQLite print nothing.
TEST(RiverVector, AFullDiskKeepsTheEarlierFile) {
    SampleVector s;
    ASSERT_EQ(s.ran, 0);
    ASSERT_EQ(s.view().status, 0);
    std::uintmax_t used = 0, largestPicture = 0;
    for (const auto& entry : fs::recursive_directory_iterator(s.work())) {
        if (!entry.is_regular_file()) continue;
        used += (entry.file_size() + 4095) / 4096 * 4096;
        if (entry.path().extension() == ".png")
            largestPicture = std::max(largestPicture, entry.file_size());
    }
    const std::uintmax_t gpkgSize = fs::file_size(s.work() / "output/quicklook/rivers.gpkg");
    // Room for a picture being replaced, not for a second rivers.gpkg beside the first.
    SmallDisk disk(s.dir.path / "disk", used + largestPicture + gpkgSize / 2);
    if (!disk.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const fs::path work = disk.path / "work";
    // With the files' times, by which topoprep-view tells a finished run.
    ASSERT_EQ(std::system(("cp -a '" + s.work().string() + "' '" + work.string() + "'").c_str()),
              0);
    const fs::path quicklook = work / "output" / "quicklook";
    const std::string earlier = readFile(quicklook / "rivers.gpkg");

    const CommandRun run =
        runCommand(work, std::string("'") + TOPOPREP_VIEW_BINARY + "' --vector --min-cells 20");
    EXPECT_EQ(run.status, 1);
    const std::string last = linesOf(run.err).at(0);
    EXPECT_TRUE(last.starts_with("./output/quicklook/") &&
                last.find(" cannot be written") != std::string::npos)
        << run.err;
    if (last.starts_with("./output/quicklook/rivers.gpkg")) {
        EXPECT_NE(last.find("full"), std::string::npos) << last;
    }
    EXPECT_TRUE(readFile(quicklook / "rivers.gpkg") == earlier);
    for (const auto& entry : fs::directory_iterator(quicklook))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST(RiverVector, NeedsTheDirectionsOfTheRun) {
    SampleVector s;
    ASSERT_EQ(s.ran, 0);
    fs::remove(s.work() / "output" / "arcgis" / "flowDir.asc");
    const CommandRun run = s.view();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "./output/arcgis/flowDir.asc cannot be read: run topoprep in this directory "
              "first.\n");
    EXPECT_FALSE(fs::exists(s.work() / "output" / "quicklook" / "rivers.gpkg"));
    EXPECT_EQ(s.view("").status, 0) << "the pictures alone do not need it";
}

}  // namespace
}  // namespace topoprep::testing

#endif  // TOPOPREP_VIEW_VECTOR

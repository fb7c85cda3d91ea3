// Whole runs on the bundled sample tile (real terrain): the outputs agree with the tile,
// stay byte for byte what they were, and open in GDAL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "output/number_format.h"
#include "test_support.h"
#include "view/view.h"

namespace topoprep::testing {
namespace {

const fs::path kSampleDir = fs::path(TOPOPREP_SOURCE_DIR) / "examples" / "sample";

struct AsciiGrid {
    int ncols = 0;
    int nrows = 0;
    std::vector<std::string> header;  // the six header lines
    std::vector<std::vector<std::string>> values;
};

AsciiGrid readAsciiGrid(const fs::path& path) {
    std::istringstream in(readFile(path));
    AsciiGrid grid;
    std::string key, value;
    for (int i = 0; i < 6 && in >> key >> value; ++i) {
        grid.header.push_back(key + " " + value);
        if (key == "ncols") grid.ncols = std::stoi(value);
        if (key == "nrows") grid.nrows = std::stoi(value);
    }
    for (int row = 0; row < grid.nrows; ++row) {
        grid.values.emplace_back(static_cast<std::size_t>(grid.ncols));
        for (auto& v : grid.values.back())
            in >> v;
    }
    return grid;
}

std::string commandOutput(const std::string& command, int& status) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, n);
    status = pclose(pipe.release());
    return output;
}

// One run on a copy of the sample tile, shared by the tests of this file.
class SampleRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        fs::copy(kSampleDir / "input", dir->path / "input");
        fs::copy_file(kSampleDir / "clipArea.dat", dir->path / "clipArea.dat");
        fs::create_directories(dir->path / "output" / "arcgis");
        result = runTool(dir->path);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static fs::path at(const std::string& relative) { return dir->path / relative; }

    static TempDir* dir;
    static RunResult result;
};

TempDir* SampleRun::dir = nullptr;
RunResult SampleRun::result;

TEST_F(SampleRun, EndsWell) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(linesOf(result.transcript).back(), "Program ends!");
}

TEST_F(SampleRun, ClippedGridsAreTheTileWindow) {
    // The sample's study area covers tile rows 10..329 and columns 100..395.
    const AsciiGrid tile = readAsciiGrid(kSampleDir / "input/n35e135_dir.asc");
    const AsciiGrid cut = readAsciiGrid(at("output/arcgis/cutDir.asc"));
    ASSERT_EQ(cut.nrows, 320);
    ASSERT_EQ(cut.ncols, 296);
    for (int row = 0; row < 320; ++row)
        for (int col = 0; col < 296; ++col)
            ASSERT_EQ(cut.values[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)],
                      tile.values[static_cast<std::size_t>(row + 10)]
                                 [static_cast<std::size_t>(col + 100)]);
}

TEST_F(SampleRun, FlowAccumulationEqualsTheTilesCountAwayFromTheEdge) {
    // Where a cell's whole basin lies at least two cells inside the study area's edge, the
    // network sees all of it, so its flowAcc must equal the tile's upstream cell count.
    const AsciiGrid dir = readAsciiGrid(at("output/arcgis/cutDir.asc"));
    const AsciiGrid count = readAsciiGrid(at("output/arcgis/cutUpg.asc"));
    const AsciiGrid flowAcc = readAsciiGrid(at("output/arcgis/flowAcc.asc"));
    const int rows = dir.nrows, cols = dir.ncols;
    auto inside = [&](int r, int c) { return r >= 2 && r <= rows - 3 && c >= 2 && c <= cols - 3; };
    const std::pair<int, int> steps[] = {{0, 1},  {1, 1},   {1, 0},  {1, -1},
                                         {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    // A cell's basin lies inside when it does and every cell draining into it has an inside
    // basin; settle this by visiting cells in decreasing upstream count order.
    std::vector<int> basinInside(static_cast<std::size_t>(rows * cols), 1);
    std::vector<int> order(static_cast<std::size_t>(rows * cols));
    for (int i = 0; i < rows * cols; ++i)
        order[static_cast<std::size_t>(i)] = i;
    auto value = [](const AsciiGrid& g, int i) {
        return std::stoi(
            g.values[static_cast<std::size_t>(i / g.ncols)][static_cast<std::size_t>(i % g.ncols)]);
    };
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return value(count, a) < value(count, b); });
    int checked = 0;
    for (int i : order) {
        const int r = i / cols, c = i % cols;
        basinInside[static_cast<std::size_t>(i)] &= inside(r, c);
        const int code = value(dir, i);
        const int k = code > 0 ? __builtin_ctz(static_cast<unsigned>(code)) : -1;
        if (k >= 0 && k < 8) {
            const int tr = r + steps[k].first, tc = c + steps[k].second;
            if (tr >= 0 && tr < rows && tc >= 0 && tc < cols)
                basinInside[static_cast<std::size_t>(tr * cols + tc)] &=
                    basinInside[static_cast<std::size_t>(i)];
        }
    }
    for (int i = 0; i < rows * cols; ++i) {
        if (!basinInside[static_cast<std::size_t>(i)]) continue;
        ++checked;
        ASSERT_EQ(value(flowAcc, i), value(count, i)) << "row " << i / cols << " col " << i % cols;
    }
    EXPECT_GT(checked, 80000);
}

TEST_F(SampleRun, OutputsStayByteForByteTheSame) {
    // Checksums of a run that was checked against the tile; any change to an output byte
    // or the transcript shows here.
    writeFile(at("transcript.txt"), result.transcript);
    int status = 0;
    const std::string sums = commandOutput(
        "cd '" + dir->path.string() +
            "' && sha256sum transcript.txt output/*.bin output/*.dat output/arcgis/*.asc",
        status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(sums, readFile(fs::path(TOPOPREP_SOURCE_DIR) / "tests/data/sample_outputs.sha256"));
}

TEST_F(SampleRun, GdalReadsEveryGrid) {
    int status = 0;
    commandOutput("command -v gdalinfo >/dev/null 2>&1", status);
    if (status != 0)
        GTEST_SKIP() << "gdalinfo is not installed (apt-get install gdal-bin); GDAL check skipped";
    // A copy, so that GDAL leaves nothing beside the outputs; no .aux.xml files either.
    const fs::path copy = dir->path / "gdal";
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(at("output/arcgis")))
        fs::copy_file(entry.path(), copy / entry.path().filename());
    int grids = 0;
    for (const auto& entry : fs::directory_iterator(copy)) {
        const std::string path = entry.path().string();
        const std::string info =
            commandOutput("GDAL_PAM_ENABLED=NO gdalinfo -stats '" + path + "' 2>&1", status);
        ASSERT_EQ(status, 0) << info;
        EXPECT_NE(info.find("Size is 296, 320"), std::string::npos) << path << "\n" << info;
        EXPECT_NE(info.find("NoData Value=-9999"), std::string::npos) << path;
        const AsciiGrid ours = readAsciiGrid(path);
        for (auto [row, col] :
             {std::pair{0, 0}, {1, 1}, {160, 148}, {200, 37}, {318, 294}, {319, 295}}) {
            const std::string value =
                commandOutput("GDAL_PAM_ENABLED=NO gdallocationinfo -valonly '" + path + "' " +
                                  std::to_string(col) + " " + std::to_string(row),
                              status);
            ASSERT_EQ(status, 0);
            // GDAL holds float grids as 32-bit floats, as the tool does.
            EXPECT_EQ(
                static_cast<float>(std::stod(value)),
                static_cast<float>(std::stod(
                    ours.values[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)])))
                << path << " row " << row << " col " << col;
        }
        ++grids;
    }
    EXPECT_EQ(grids, 11);
    EXPECT_FALSE(fs::exists(copy / "cutDem.asc.aux.xml"));
}

TEST_F(SampleRun, GdalOpensTheBinaryRastersThroughTheirVrtFiles) {
    int status = 0;
    commandOutput("command -v gdallocationinfo >/dev/null 2>&1", status);
    if (status != 0)
        GTEST_SKIP()
            << "gdallocationinfo is not installed (apt-get install gdal-bin); VRT check skipped";
    std::FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_EQ(view::runView({dir->path.string(), true}, Console{sink}), 0);
    std::fclose(sink);
    // flowDir.bin holds neighbour indices (1 north, clockwise), flowDir.asc ESRI codes.
    const std::string esriOfIndex[] = {"0", "64", "128", "1", "2", "4", "8", "16", "32"};
    for (const char* name : {"modDem", "flowDir", "flowAcc", "riverNum"}) {
        const std::string vrt = at(std::string("output/quicklook/") + name + ".vrt").string();
        const AsciiGrid ours = readAsciiGrid(at(std::string("output/arcgis/") + name + ".asc"));
        for (auto [row, col] :
             {std::pair{1, 1}, {2, 7}, {160, 148}, {200, 37}, {318, 294}, {0, 5}}) {
            const std::string value =
                commandOutput("GDAL_PAM_ENABLED=NO gdallocationinfo -valonly '" + vrt + "' " +
                                  std::to_string(col) + " " + std::to_string(row) + " 2>&1",
                              status);
            ASSERT_EQ(status, 0) << value;
            const std::string& expected =
                ours.values[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
            const double got = std::stod(value);
            if (std::string(name) != "flowDir") {
                EXPECT_EQ(static_cast<float>(got), std::stof(expected))
                    << name << " " << row << " " << col;
            } else if (got >= 0 && got <= 8) {  // negative: masked in both
                EXPECT_EQ(esriOfIndex[static_cast<int>(got)], expected)
                    << name << " " << row << " " << col;
            }
        }
    }
}

TEST_F(SampleRun, EveryVrtPlacesTheTilesCellsExactly) {
    int status = 0;
    commandOutput("command -v gdallocationinfo >/dev/null 2>&1", status);
    if (status != 0) GTEST_SKIP() << "gdal-bin is not installed; VRT check skipped";
    std::FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_EQ(view::runView({dir->path.string(), true}, Console{sink}), 0);
    std::fclose(sink);
    auto valueAt = [&](const fs::path& raster, double lon, double lat) {
        const std::string text = commandOutput(
            "GDAL_PAM_ENABLED=NO gdallocationinfo -valonly -geoloc '" + raster.string() + "' " +
                exactText(lon) + " " + exactText(lat) + " 2>&1",
            status);
        EXPECT_EQ(status, 0) << text;
        return text.empty() ? std::nan("") : std::stod(text);
    };
    const fs::path tile = kSampleDir / "input";
    const fs::path vrt = at("output/quicklook");
    // Tile cells of the window (tile rows 10..329, columns 100..395), edge cells included
    // (off the second ring, whose outlets may end as no data).
    for (auto [row, col] : {std::pair{10, 100}, {12, 102}, {50, 200}, {170, 248}, {329, 395}}) {
        SCOPED_TRACE(std::to_string(row) + " " + std::to_string(col));
        const double lon = 135 + (col + 0.5) / 3600, lat = 35 + (344 - row - 0.5) / 3600;
        const double elevation = valueAt(tile / "n35e135_elv.asc", lon, lat);
        const bool edge = row == 10 || row == 329 || col == 100 || col == 395;
        EXPECT_EQ(valueAt(vrt / "arcgis/cutDem.vrt", lon, lat), elevation);
        EXPECT_EQ(valueAt(vrt / "arcgis/cutDir.vrt", lon, lat),
                  valueAt(tile / "n35e135_dir.asc", lon, lat));
        EXPECT_EQ(valueAt(vrt / "arcgis/cutUpg.vrt", lon, lat),
                  valueAt(tile / "n35e135_upg.asc", lon, lat));
        const double area = valueAt(tile / "n35e135_upa.asc", lon, lat);
        EXPECT_NEAR(valueAt(vrt / "arcgis/cutUpa.vrt", lon, lat), area, area * 1e-5);
        for (const char* modDem : {"arcgis/modDem.vrt", "modDem.vrt"})
            EXPECT_EQ(valueAt(vrt / modDem, lon, lat), edge ? -9999 : elevation) << modDem;
        EXPECT_EQ(valueAt(vrt / "arcgis/Row.vrt", lon, lat), 330 - row);
        EXPECT_EQ(valueAt(vrt / "arcgis/Col.vrt", lon, lat), col - 99);
        for (const char* name : {"flowAcc", "riverNum"})
            EXPECT_EQ(valueAt(vrt / (std::string("arcgis/") + name + ".vrt"), lon, lat),
                      valueAt(vrt / (std::string(name) + ".vrt"), lon, lat))
                << name;
    }
    const std::string info = commandOutput(
        "GDAL_PAM_ENABLED=NO gdalinfo '" + (vrt / "arcgis/cutDem.vrt").string() + "'", status);
    EXPECT_NE(info.find("Origin = (135.027777777777771,35.092777777777776)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Type=Float32"), std::string::npos) << info;
}

TEST_F(SampleRun, VrtWithoutTheTileSaysItsCornerIsClipAreas) {
    TempDir copy;
    fs::copy(at("output"), copy.path / "output", fs::copy_options::recursive);
    fs::copy_file(at("clipArea.dat"), copy.path / "clipArea.dat");
    fs::last_write_time(copy.path / "output/riverNumList.dat",
                        fs::last_write_time(copy.path / "clipArea.dat"));
    for (const auto& entry : fs::recursive_directory_iterator(copy.path / "output"))
        fs::last_write_time(entry.path(), fs::last_write_time(copy.path / "clipArea.dat"));
    const RunResult viewed = captureRun([&](const Console& console) {
        return view::runView({copy.path.string(), true}, console);
    });
    ASSERT_EQ(viewed.status, 0) << viewed.transcript;
    EXPECT_NE(viewed.transcript.find(
                  "The VRT files place the study area at clipArea.dat's corner, 135.0279166667 "
                  "35.00375, with cellsize 0.000277778 from the grids' header, because the tile's "
                  "header cannot be used (" +
                  copy.path.string() +
                  "/input/n35e135_elv.asc cannot be read): they may lie up to a cell off.\n"),
              std::string::npos)
        << viewed.transcript;
}

}  // namespace
}  // namespace topoprep::testing

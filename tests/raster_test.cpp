// Rasters read through GDAL: no data in all its forms, byte direction rasters that hold -1
// as 255, and the geometries and values the command refuses, on small GeoTIFFs made here.
#include "raster/raster.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "catchment/catchment.h"
#include "gis/gdal_session.h"
#include "test_support.h"

namespace topoprep::catchment {

using rasters::GdalRaster;
using rasters::openRaster;
using rasters::Raster;

namespace {

using topoprep::testing::readFile;
using topoprep::testing::TempDir;
namespace fs = std::filesystem;

// The constructor does the work, so that one object at namespace scope is enough to have GDAL
// started before main reaches the tests.
struct GdalStarted {
    GdalStarted() { gis::startGdal(std::int64_t{16} << 20); }
};
// writeTiff asks for the GTiff driver without registering drivers itself, so it depends on this
// object being built first.
const GdalStarted gdalStarted;

constexpr int kSize = 9;
// One arc second in degrees. Edges and centres follow by multiplication: column 2 starts at 135 +
// 2 / 3600 = 135.000556.
constexpr double kCell = 1.0 / 3600;

struct TiffSpec {
    GDALDataType type = GDT_Float32;
    // Row by row from the first stored row. It must hold cols * rows doubles whatever `type` is,
    // because writeTiff passes the buffer with those dimensions.
    std::vector<double> values;
    std::optional<double> nodata;
    // In GDAL's order: west edge, cell width, row rotation, north edge, column rotation, cell
    // height. The negative height makes the raster north up; the refusal cases change single
    // entries by index.
    std::array<double, 6> transform = {135, kCell, 0, 35.01, 0, -kCell};
    int epsg = 0;  // 0: no coordinate system
    int cols = kSize;
    int rows = kSize;
};

// A failed ASSERT returns from this helper only, and the calling test runs on. The dataset is
// closed when its pointer goes out of scope, so the file is complete once the function returns.
void writeTiff(const fs::path& path, const TiffSpec& spec) {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    ASSERT_NE(driver, nullptr);
    GDALDatasetUniquePtr dataset(
        driver->Create(path.c_str(), spec.cols, spec.rows, 1, spec.type, nullptr));
    ASSERT_TRUE(dataset);
    std::array<double, 6> transform = spec.transform;
    dataset->SetGeoTransform(transform.data());
    if (spec.epsg != 0) {
        OGRSpatialReference crs;
        crs.importFromEPSG(spec.epsg);
        dataset->SetSpatialRef(&crs);
    }
    GDALRasterBand* band = dataset->GetRasterBand(1);
    if (spec.nodata) band->SetNoDataValue(*spec.nodata);
    // RasterIO takes a non-const buffer even for writing, and `spec` is const, hence the copy.
    std::vector<double> values = spec.values;
    // The buffer is declared as Float64 and GDAL converts it to the band's own type, so the
    // fixtures can hold doubles for byte and integer rasters too.
    ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, spec.cols, spec.rows, values.data(), spec.cols,
                             spec.rows, GDT_Float64, 0, 0, nullptr),
              CE_None);
}

// Opens the file in the given role and returns the whole raster, row by row. It checks with EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<double> readAll(const fs::path& path, TileRole role) {
    Raster raster;
    std::string error;
    EXPECT_TRUE(openRaster(path.string(), role, raster, error)) << error;
    const auto& g = raster.info.geometry;
    std::vector<double> values(static_cast<std::size_t>(g.ncols) * g.nrows);
    EXPECT_TRUE(raster.read(0, g.nrows, 0, g.ncols, values.data(), error)) << error;
    return values;
}

TEST(GdalRaster, NoDataInEveryForm) {
    TempDir dir;
    const double inf = std::numeric_limits<double>::infinity();
    TiffSpec spec;
    spec.cols = 5, spec.rows = 1;
    // One cell per form: an ordinary value, NaN, infinity, the declared no data value, and the
    // -9999 that the command writes as NODATA_value in its own grids.
    spec.values = {1.5, std::nan(""), inf, -32768, -9999};
    spec.nodata = -32768;
    writeTiff(dir.path / "a.tif", spec);
    const std::vector<double> values = readAll(dir.path / "a.tif", kAreaTile);
    EXPECT_EQ(values[0], 1.5);
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_TRUE(std::isnan(values[2]));
    EXPECT_TRUE(std::isnan(values[3]));
    EXPECT_EQ(values[4], -9999);  // not this raster's nodata: a value like any other
}

struct ByteCase {
    // Becomes the test's suffix, so it has to be unique and made of letters and digits.
    const char* name;
    std::optional<double> nodata;
    TileRole role;
    double read255, read0;  // what 255 and 0 read as (NaN for no data)
};

class ByteDirections : public ::testing::TestWithParam<ByteCase> {};

// The same three bytes are read under different flags and roles. As directions, 255 becomes -1
// unless the raster declares 255 as no data; 64 is the control that comes back unchanged in each
// case.
TEST_P(ByteDirections, HoldSeaAs255UnlessThatIsNoData) {
    const ByteCase& c = GetParam();
    TempDir dir;
    TiffSpec spec;
    spec.type = GDT_Byte;
    spec.cols = 3, spec.rows = 1;
    spec.values = {255, 0, 64};
    spec.nodata = c.nodata;
    writeTiff(dir.path / "d.tif", spec);
    const std::vector<double> values = readAll(dir.path / "d.tif", c.role);
    // NaN compares unequal to itself, so two no data cells need their own test before ==.
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_TRUE(same(values[0], c.read255)) << values[0];
    EXPECT_TRUE(same(values[1], c.read0)) << values[1];
    EXPECT_EQ(values[2], 64);
}

const double kNan = std::nan("");
// flag0 shows that the two rules are independent: 0 turns into no data while 255 still reads as
// -1. countsKeep255 opens the same bytes as counts, where 255 is a plain number.
INSTANTIATE_TEST_SUITE_P(Cases, ByteDirections,
                         ::testing::Values(ByteCase{"noFlag", std::nullopt, kDirectionTile, -1, 0},
                                           ByteCase{"flag255", 255.0, kDirectionTile, kNan, 0},
                                           ByteCase{"flag0", 0.0, kDirectionTile, -1, kNan},
                                           ByteCase{"countsKeep255", std::nullopt, kCountTile, 255,
                                                    0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 9 x 9 dataset: column 4 drains south from row 2 into row 5, whose code 0 ends it; every
// other cell has code 0. The gauge sits on row 5, column 4.
struct Dataset {
    TiffSpec elv, dir, upa, upg;
    Dataset() {
        const auto cells = static_cast<std::size_t>(kSize * kSize);
        elv.values.assign(cells, 100);
        dir.values.assign(cells, 0);
        // Directions and counts are integer rasters, while elv and upa keep the Float32 default. A
        // case that needs a fraction in `dir` or `upg` has to change the type first.
        dir.type = upg.type = GDT_Int32;
        upa.values.assign(cells, 0.1);
        upg.values.assign(cells, 1);
        for (int row = 2; row <= 4; ++row)
            dir.values[static_cast<std::size_t>(row * kSize + 4)] = 4;
        // Counts run 1, 2, 3, 4 down the river and upa 2, 4, 6, 8. The gauge's count of 4 equals
        // the cells traced (rows 2 to 5), so the unchanged dataset passes the completeness check.
        for (int row = 2; row <= 5; ++row) {
            upg.values[static_cast<std::size_t>(row * kSize + 4)] = row - 1;
            upa.values[static_cast<std::size_t>(row * kSize + 4)] = 2.0 * (row - 1);
        }
    }
    // Indexes with kSize as the row length, so it holds only while the raster keeps its 9 columns.
    void set(TiffSpec& spec, int row, int col, double value) {
        spec.values[static_cast<std::size_t>(row * kSize + col)] = value;
    }
    // Changes the four rasters alike, so that they still agree with one another and the refusal is
    // about the change itself, not about a mismatch between files.
    void forAll(const std::function<void(TiffSpec&)>& change) {
        for (TiffSpec* spec : {&elv, &dir, &upa, &upg})
            change(*spec);
    }
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Writes the four rasters under the shared prefix `t` and runs the command inside this process,
// with temporary files standing in for the two output streams. `extra` has an effect only when it
// is "allow"; other text leaves an incomplete catchment refused.
Outcome runOn(const TempDir& dir, const Dataset& data, const std::string& extra = "") {
    writeTiff(dir.path / "t_elv.tif", data.elv);
    writeTiff(dir.path / "t_dir.tif", data.dir);
    writeTiff(dir.path / "t_upa.tif", data.upa);
    writeTiff(dir.path / "t_upg.tif", data.upg);
    CatchmentOptions options;
    // The half cells put the gauge at the centre of column 4, row 5, well away from the cell edges
    // where rounding could choose a neighbour.
    options.lon = 135 + 4.5 * kCell;
    options.lat = 35.01 - 5.5 * kCell;
    options.tilePrefix = (dir.path / "t").string();
    options.workdir = (dir.path / "w").string();
    // The margin in cells around the catchment. Rows 2 to 5 of column 4 grow to rows 0 to 7 and
    // columns 2 to 6, the 5 x 8 cut that the tests expect.
    options.radius = 2;
    options.allowIncomplete = extra == "allow";
    options.allowUnits = true;  // the fixture's areas are symbols, not the cells' km2
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Outcome outcome;
    outcome.status = runCatchment(options, out, err);
    outcome.out = testing::drained(out);
    outcome.err = testing::drained(err);
    return outcome;
}

TEST(CatchmentDataset, WritesTheCutAndTheMask) {
    TempDir dir;
    Dataset data;
    const Outcome run = runOn(dir, data);
    ASSERT_EQ(run.status, 0) << run.err;
    // The cut begins at column 2, so its west edge is 135 + 2 / 3600, and it ends below row 7, so
    // its south edge is 35.01 - 8 / 3600. River column 4 becomes the third column.
    EXPECT_EQ(readFile(dir.path / "w/input/n35e135_dir.asc"),
              "ncols 5\nnrows 8\nxllcorner 135.00055555555556\nyllcorner 35.007777777777775\n"
              "cellsize 0.0002777777777777778\nNODATA_value -9999\n"
              "0 0 0 0 0\n0 0 0 0 0\n0 0 4 0 0\n0 0 4 0 0\n0 0 4 0 0\n0 0 0 0 0\n0 0 0 0 0\n"
              "0 0 0 0 0\n");
    // The mask has a fourth 1 where the directions have a 0: the gauge's own cell belongs to the
    // catchment although it drains nowhere.
    const std::string mask = readFile(dir.path / "w/catchment.asc");
    EXPECT_NE(mask.find("0 0 0 0 0\n0 0 0 0 0\n0 0 1 0 0\n0 0 1 0 0\n0 0 1 0 0\n0 0 1 0 0\n"),
              std::string::npos);
    // The corner here lies a thousandth of a cell east and south of the one in the grid header.
    EXPECT_EQ(readFile(dir.path / "w/clipArea.dat"), "5 8 135.00055583333335 35.007777499999996\n");
}

struct RefusalCase {
    const char* name;
    // Applied to a fresh, valid Dataset, so whatever is refused comes from this change.
    std::function<void(Dataset&)> change;
    const char* message;  // first line of standard error, the directory's path left out
};

class CatchmentRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CatchmentRefusals, OneLineAndNoFiles) {
    TempDir dir;
    Dataset data;
    GetParam().change(data);
    const Outcome run = runOn(dir, data);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Without a newline, find gives npos and substr keeps the whole text.
    std::string first = run.err.substr(0, run.err.find('\n'));
    // The scratch directory differs from run to run, so its path is cut out, wherever it occurs,
    // before the comparison; the extra 1 takes the slash.
    for (std::size_t at; (at = first.find(dir.path.string() + "/")) != std::string::npos;)
        first.erase(at, dir.path.string().size() + 1);
    EXPECT_EQ(first, GetParam().message);
    EXPECT_FALSE(fs::exists(dir.path / "w/clipArea.dat"));
    EXPECT_FALSE(fs::exists(dir.path / "w/input/n35e135_upg.asc"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatchmentRefusals,
    ::testing::Values(
        RefusalCase{"projected", [](Dataset& d) { d.upa.epsg = 32654; },
                    "t_upa.tif: the raster is in a projected coordinate system; it must be in "
                    "degrees (longitude, latitude): gdalwarp -t_srs EPSG:4326 makes it so."},
        RefusalCase{"rotated", [](Dataset& d) { d.elv.transform[2] = 1e-6; },
                    "t_elv.tif: the raster is rotated; it must be north up, as gdalwarp makes "
                    "it."},
        RefusalCase{"southUp",
                    [](Dataset& d) {
                        // The same extent stored from the south: the origin moves to the south
                        // edge, 9 cells down, and the cell height turns positive.
                        d.forAll([](TiffSpec& s) {
                            s.transform[3] = 35.01 - kSize * kCell;
                            s.transform[5] = kCell;
                        });
                    },
                    "t_elv.tif: the raster is stored south up; it must be north up, as gdalwarp "
                    "makes it."},
        RefusalCase{"cornerDiffers", [](Dataset& d) { d.upg.transform[0] = 135.001; },
                    "t_upg.tif: west edge 135.001 differs from t_elv.tif (135)."},
        RefusalCase{"nonIntegralCount",
                    [](Dataset& d) {
                        // An Int32 band could not hold 2.5; the value has to reach the file for
                        // the check to see it.
                        d.upg.type = GDT_Float32;
                        d.set(d.upg, 0, 2, 2.5);
                    },
                    "t_upg.tif: value 2.5 at row 0 col 2 is not a 32-bit integer."},
        RefusalCase{"nonIntegralDirection",
                    [](Dataset& d) {
                        d.dir.type = GDT_Float32;
                        // Row 7, column 6 is the south-east corner of the cut, the last cell that
                        // still counts as inside the study area.
                        d.set(d.dir, 7, 6, 2.5);
                    },
                    "t_dir.tif: direction 2.5 at row 7 col 6 (inside the study area) is none "
                    "of 1, 2, 4, 8, 16, 32, 64, 128, 0, -1 or no data."},
        // An invalid code on the river cuts the trace short: it is named, not taken for a
        // catchment that runs off the rasters.
        RefusalCase{"invalidCodeOnTheRiver", [](Dataset& d) { d.set(d.dir, 3, 4, 3); },
                    "t_dir.tif: direction 3 at row 3 col 4 (inside the study area) is none "
                    "of 1, 2, 4, 8, 16, 32, 64, 128, 0, -1 or no data."},
        // Below the gauge a second-ring cell without elevation (which topoprep makes no
        // outlet) hands the flow to the outer ring.
        RefusalCase{"pathToTheOuterRing",
                    [](Dataset& d) {
                        // The gauge now drains through row 6 to row 7, which is the cut's last row
                        // and keeps code 0. The trace upstream still finds rows 2 to 5, hence the
                        // 4 cells in the message.
                        d.set(d.dir, 5, 4, 4);
                        d.set(d.dir, 6, 4, 4);
                        // Without this declaration -9999 would be read as an ordinary elevation,
                        // and row 6 would not count as a cell without one.
                        d.elv.nodata = -9999;
                        d.set(d.elv, 6, 4, -9999);
                    },
                    "Below the gauge the flow ends at a cell on the study area's outer ring, 2 "
                    "cells downstream at row 7 col 4 (135.00125 35.00791666666667): topoprep "
                    "would give the gauge a flowAcc of 1 instead of the 4 cells traced."},
        RefusalCase{"fewerTracedThanCounted", [](Dataset& d) { d.set(d.upg, 5, 4, 9); },
                    "The catchment is incomplete: 4 cells traced, the dataset counts 9 (5 "
                    "missing)."}),
    [](const auto& info) { return std::string(info.param.name); });

// The mismatches that do not stop the run. More cells traced than counted needs no permission;
// fewer, the same edit as in fewerTracedThanCounted, passes only with "allow".
TEST(CatchmentDataset, WarnsAndGoesOn) {
    struct Case {
        std::function<void(Dataset&)> change;
        const char* extra;
        const char* warning;
    };
    const Case cases[] = {
        {[](Dataset& d) { d.set(d.upg, 5, 4, 3); }, "",
         "4 cells traced, more than the dataset's upstream cell count of 3: its directions and "
         "counts disagree."},
        {[](Dataset& d) { d.set(d.upg, 5, 4, 9); }, "allow",
         "the catchment is incomplete: 4 cells traced, the dataset counts 9 (5 missing); the "
         "traced cells touch no edge of the rasters: the dataset's directions and counts "
         "disagree."},
        {[](Dataset& d) {
             // The river now starts in row 0, so no rows are left north of it for the margin.
             for (int row = 0; row <= 4; ++row)
                 d.set(d.dir, row, 4, 4);
             // Rows 0 to 5 make 6 traced cells; with the count matching, the warning is about the
             // edge alone.
             d.set(d.upg, 5, 4, 6);
         },
         "allow",
         "the study area is cut at the rasters' edge: the margin there is less than 2 cells."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        // A new directory for each case, so that a catchment.json left by the one before cannot
        // satisfy the search below.
        TempDir dir;
        Dataset data;
        c.change(data);
        const Outcome run = runOn(dir, data, c.extra);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find(std::string("  Warning: ") + c.warning + "\n"), std::string::npos)
            << run.out;
        // The warning texts hold no double quotes or backslashes, so they stand in the JSON
        // unescaped and a plain search finds them.
        EXPECT_NE(readFile(dir.path / "w/catchment.json").find(c.warning), std::string::npos);
    }
}

}  // namespace
}  // namespace topoprep::catchment

// The grid topoprep-dem makes of the DEMs it is given: every piece in it, whether taken
// cell for cell or warped, in any order; pieces of several value types joined; a warped
// cell's value the same whatever the window asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "catchment_support.h"
#include "dem/dem_input.h"
#include "gis/gdal_session.h"
#include "raster/raster.h"
#include "test_support.h"

namespace topoprep::testing {

using rasters::openRaster;
using rasters::Raster;

namespace {

struct Grid {
    TileHeader g;
    std::vector<double> cells;
    double at(std::int64_t row, std::int64_t col) const {
        return cells[static_cast<std::size_t>(row * g.ncols + col)];
    }
    std::int64_t land() const {
        std::int64_t n = 0;
        for (double v : cells)
            n += !std::isnan(v);
        return n;
    }
};

Grid readGrid(const std::string& path) {
    Grid grid;
    Raster raster;
    std::string error;
    EXPECT_TRUE(openRaster(path, kElevationTile, raster, error)) << error;
    if (!error.empty()) return grid;
    grid.g = raster.info.geometry;
    grid.cells.resize(static_cast<std::size_t>(grid.g.nrows * grid.g.ncols));
    EXPECT_TRUE(raster.read(0, grid.g.nrows, 0, grid.g.ncols, grid.cells.data(), error)) << error;
    return grid;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Cells of `part` that differ from the same places of `whole` (both on whole arc-seconds).
std::int64_t cellsDiffering(const Grid& whole, const Grid& part) {
    const auto colOffset = std::llround((part.g.xllcorner - whole.g.xllcorner) * 3600);
    const auto topOffset = std::llround((whole.g.yllcorner + whole.g.nrows * whole.g.cellsize -
                                         part.g.yllcorner - part.g.nrows * part.g.cellsize) *
                                        3600);
    std::int64_t differ = 0;
    for (std::int64_t row = 0; row < part.g.nrows; ++row)
        for (std::int64_t col = 0; col < part.g.ncols; ++col) {
            const std::int64_t r = row + topOffset, c = col + colOffset;
            const bool inside = r >= 0 && r < whole.g.nrows && c >= 0 && c < whole.g.ncols;
            const double expected = inside ? whole.at(r, c) : std::nan("");
            differ += !sameBits(expected, part.at(row, col)) &&
                      !(std::isnan(expected) && std::isnan(part.at(row, col)));
        }
    return differ;
}

struct InputScene {
    InputScene() {
        gis::startGdal(64 << 20);
        fs::copy_file(kSampleDir / "input/n35e135_elv.asc", dir.path / "dem.asc");
        // The sample in UTM, cut into four overlapping pieces, and a coarser piece in degrees.
        EXPECT_EQ(run("gdal_translate -q -a_srs EPSG:4326 dem.asc d.tif && "
                      "gdalwarp -q -t_srs EPSG:32653 -tr 25 25 d.tif utm.tif && "
                      "gdal_translate -q -srcwin 0 0 210 220 utm.tif p0.tif && "
                      "gdal_translate -q -srcwin 200 0 209 220 utm.tif p1.tif && "
                      "gdal_translate -q -srcwin 0 210 210 214 utm.tif p2.tif && "
                      "gdal_translate -q -srcwin 200 210 209 214 utm.tif p3.tif && "
                      "gdal_translate -q -projwin 135.06 35.07 135.16 35.03 -tr "
                      "0.000833333333333333 0.000833333333333333 -r average d.tif coarse.tif && "
                      "gdal_translate -q -srcwin 0 0 403 200 -ot Int16 d.tif north16.tif && "
                      "gdal_translate -q -srcwin 0 190 403 154 d.tif south.tif")
                      .status,
                  0);
    }
    CommandRun run(const std::string& command) const { return runCommand(dir.path, command); }
    std::string at(const std::string& relative) const { return (dir.path / relative).string(); }

    // The grid prepareDem makes of `names`, read whole.
    Grid prepared(const std::vector<std::string>& names,
                  std::optional<std::array<double, 4>> extent = std::nullopt,
                  std::string* how = nullptr) const {
        dem::DemRequest request;
        for (const std::string& name : names)
            request.paths.push_back(at(name));
        request.extent = extent;
        dem::PreparedDem dem;
        std::string error;
        std::vector<std::string> details;
        EXPECT_TRUE(dem::prepareDem(request, dem, error, details)) << error;
        if (how != nullptr) *how = dem.how;
        return error.empty() ? readGrid(dem.path) : Grid{};
    }

    // A reference made by GDAL's own tools: `command` writes ref.vrt, warped onto `like`'s
    // cells exactly (-te of its edges, no approximation) when `te` is asked for.
    Grid reference(const std::string& command) const {
        const CommandRun made = run(command);
        EXPECT_EQ(made.status, 0) << made.err;
        return readGrid(at("ref.vrt"));
    }
    TempDir dir;
};

std::string warpOnto(const Grid& like) {
    const TileHeader& g = like.g;
    const auto text = [](double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return std::string(buffer);
    };
    return "gdalwarp -q -overwrite -of VRT -t_srs EPSG:4326 -et 0 -r bilinear -ot Float32 "
           "-dstnodata nan -tr " +
           text(g.cellsize) + " " + text(g.cellsize) + " -te " + text(g.xllcorner) + " " +
           text(g.yllcorner) + " " + text(g.xllcorner + g.ncols * g.cellsize) + " " +
           text(g.yllcorner + g.nrows * g.cellsize) + " ";
}

// Pieces on one projected grid are one mosaic, warped as gdalbuildvrt and gdalwarp warp it,
// whatever their order; a window of it holds the same cells bit for bit.
TEST(DemInput, PiecesToWarpAreOneMosaicWhateverTheirOrderOrWindow) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    InputScene s;
    std::string how;
    const Grid pieces = s.prepared({"p0.tif", "p1.tif", "p2.tif", "p3.tif"}, std::nullopt, &how);
    EXPECT_EQ(how,
              "4 DEMs joined and warped from WGS 84 / UTM zone 53N (cells of 25 m) by bilinear");
    const Grid reversed = s.prepared({"p3.tif", "p2.tif", "p1.tif", "p0.tif"});
    const Grid whole = s.prepared({"utm.tif"});
    const Grid mosaic = s.reference("gdalbuildvrt -q m.vrt p0.tif p1.tif p2.tif p3.tif && " +
                                    warpOnto(pieces) + "m.vrt ref.vrt");
    EXPECT_GT(pieces.land(), 130000);
    EXPECT_EQ(pieces.land(), mosaic.land());
    EXPECT_EQ(cellsDiffering(mosaic, pieces), 0);
    EXPECT_EQ(cellsDiffering(pieces, reversed), 0);
    EXPECT_EQ(cellsDiffering(whole, pieces), 0);

    // Windows inside, across the edge and at a corner: the whole's cells, bit for bit.
    const std::array<double, 4> windows[] = {{135.03, 35.02, 135.07, 35.05},
                                             {134.99, 35.05, 135.02, 35.2},
                                             {135.0417, 35.0111, 135.0419, 35.0114}};
    for (const auto& window : windows) {
        SCOPED_TRACE(window[0]);
        for (const std::vector<std::string>& names :
             {std::vector<std::string>{"p0.tif", "p1.tif", "p2.tif", "p3.tif"},
              std::vector<std::string>{"utm.tif"}}) {
            const Grid cut = s.prepared(names, window);
            EXPECT_GT(cut.land(), 0);
            EXPECT_EQ(cellsDiffering(pieces, cut), 0);
        }
    }
    dem::DemRequest outside;
    outside.paths = {s.at("utm.tif")};
    outside.extent = std::array<double, 4>{136, 35, 136.1, 35.1};
    dem::PreparedDem dem;
    std::string error;
    std::vector<std::string> details;
    EXPECT_FALSE(dem::prepareDem(outside, dem, error, details));
    EXPECT_EQ(error,
              "--extent 136 35 136.1 35.1 holds no cell of the DEMs, which cover "
              "135 35 135.1125 35.09583333333333.");
}

// Pieces in different systems are each warped onto the same cells; the last given is on top
// where it has data.
TEST(DemInput, PiecesInSeveralSystemsAreEachWarpedOntoTheGrid) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    InputScene s;
    std::string how;
    const Grid both = s.prepared({"p0.tif", "coarse.tif"}, std::nullopt, &how);
    EXPECT_EQ(how,
              "2 DEMs each warped from WGS 84 / UTM zone 53N (cells of 25 m), WGS 84 (cells of 3 "
              "arc-seconds) by bilinear");
    const Grid utm = s.reference(warpOnto(both) + "p0.tif ref.vrt");
    const Grid coarse = s.reference(warpOnto(both) + "coarse.tif ref.vrt");
    std::int64_t fromUtm = 0, fromCoarse = 0, wrong = 0;
    for (std::size_t i = 0; i < both.cells.size(); ++i) {
        const double expected = std::isnan(coarse.cells[i]) ? utm.cells[i] : coarse.cells[i];
        fromUtm += std::isnan(coarse.cells[i]) && !std::isnan(utm.cells[i]);
        fromCoarse += !std::isnan(coarse.cells[i]);
        wrong += !sameBits(expected, both.cells[i]) &&
                 !(std::isnan(expected) && std::isnan(both.cells[i]));
    }
    EXPECT_GT(fromUtm, 10000);
    EXPECT_GT(fromCoarse, 10000);
    EXPECT_EQ(wrong, 0);
}

// Pieces taken cell for cell but stored as different value types are all joined (gdalbuildvrt
// alone would leave out all but the first type's).
TEST(DemInput, PiecesOfSeveralValueTypesAreAllJoined) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    InputScene s;
    std::string how;
    const Grid joined = s.prepared({"north16.tif", "south.tif"}, std::nullopt, &how);
    EXPECT_EQ(how, "2 DEMs joined cell for cell");
    const Grid whole = readGrid(s.at("d.tif"));
    ASSERT_EQ(joined.g.nrows, whole.g.nrows);
    EXPECT_EQ(joined.land(), whole.land());
    EXPECT_EQ(cellsDiffering(whole, joined), 0);
}

}  // namespace
}  // namespace topoprep::testing

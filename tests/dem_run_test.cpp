// Whole runs of topoprep-dem: the sample tile's elevation made into a dataset that
// topoprep-catchment and topoprep take, refusals of what it cannot take, and no file left
// half-written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catchment_support.h"
#include "test_support.h"

namespace topoprep::testing {
namespace {

// An ESRI ASCII grid's values by row, as text.
std::vector<std::vector<std::string>> gridValues(const fs::path& path) {
    // Values stay text, so that callers can compare cells exactly as printed and test for "-9999"
    // without converting.
    std::istringstream in(readFile(path));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;)
            row.push_back(word);
        // A header line is a key and a value, two words, so the word count tells it from a row of
        // cells. A grid of one or two columns would therefore come back empty.
        if (row.size() > 2) rows.push_back(row);
    }
    return rows;
}

// A temporary directory with the sample's elevation as dem.asc, in which the shell commands run,
// so relative paths in them and in at() mean the same files. Tests may overwrite dem.asc, because
// each scene has its own copy.
struct DemScene {
    DemScene() { fs::copy_file(kSampleDir / "input/n35e135_elv.asc", dir.path / "dem.asc"); }
    CommandRun run(const std::string& command) const { return runCommand(dir.path, command); }
    fs::path at(const std::string& relative) const { return dir.path / relative; }
    TempDir dir;
};

// The sample tile's elevation conditioned: topoprep-catchment prepares gauges on it, and
// topoprep's flowAcc on the whole tile is the upstream count wherever topoprep's network
// holds the whole of a cell's upstream (its two outer rings are its edge and outlets).
TEST(DemRun, TheSampleGivesADatasetThatTheOtherToolsTake) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    DemScene s;
    const CommandRun dem = s.run(demCommand("dem.asc out/s"));
    ASSERT_EQ(dem.status, 0) << dem.err;
    EXPECT_EQ(dem.err, "");
    // rfind with position 0 matches at the start of the text or not at all, so this is a prefix
    // test; the rest of the line is left open.
    EXPECT_EQ(
        dem.out.rfind("DEM dem.asc: 403 x 344 cells of one arc-second, taken cell for cell; ", 0),
        0u)
        << dem.out;
    const auto summary = nlohmann::json::parse(readFile(s.at("out/s_dem.json")));
    EXPECT_EQ(summary["cols"], 403);
    EXPECT_GT(summary["depressions_filled"].get<int>(), 0);

    // Lays out a working directory for topoprep: its rasters under input as ASCII grids, the
    // output directory made beforehand, and clipArea.dat giving columns, rows and the south-west
    // corner of the whole tile.
    fs::create_directories(s.at("whole/output/arcgis"));
    fs::create_directories(s.at("whole/input"));
    for (const char* role : {"elv", "dir", "upa", "upg"})
        ASSERT_EQ(s.run(std::string("gdal_translate -q -of AAIGrid out/s_") + role +
                        ".tif whole/input/n35e135_" + role + ".asc")
                      .status,
                  0);
    writeFile(s.at("whole/clipArea.dat"), "403 344 135.0000003 35.0000003\n");
    ASSERT_EQ(runCommand(s.at("whole"), std::string("'") + TOPOPREP_BINARY + "'").status, 0);
    const auto flowAcc = gridValues(s.at("whole/output/arcgis/flowAcc.asc"));
    const auto upg = gridValues(s.at("whole/output/arcgis/cutUpg.asc"));
    const auto dirs = gridValues(s.at("whole/input/n35e135_dir.asc"));
    const auto original = gridValues(s.at("dem.asc"));
    const auto filled = gridValues(s.at("whole/input/n35e135_elv.asc"));
    const int rows = 344, cols = 403;
    ASSERT_EQ(flowAcc.size(), static_cast<std::size_t>(rows));
    // Which cells have upstream cells in the two outer rings, by the directions.
    std::vector<char> touchesRim(static_cast<std::size_t>(rows * cols), 0);
    // Each code's step as rows then columns, with rows growing southward: 1 is east, and doubling
    // the code turns clockwise to 128, north-east. Codes that are not here, such as 0 or no data,
    // end a walk.
    const std::map<int, std::pair<int, int>> steps = {{1, {0, 1}},   {2, {1, 1}},   {4, {1, 0}},
                                                      {8, {1, -1}},  {16, {0, -1}}, {32, {-1, -1}},
                                                      {64, {-1, 0}}, {128, {-1, 1}}};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Walks start in the two outer rings; interior cells are reached by following the flow
            // down from there.
            if (r >= 2 && c >= 2 && r < rows - 2 && c < cols - 2) continue;
            // Marks the start and every cell downstream of it, which are exactly the cells with
            // that start in their upstream. The step count bounds the walk if the directions ever
            // form a loop. Nothing checks y and x, so the walk relies on directions that do not
            // lead out of the grid.
            for (int y = r, x = c, n = 0; n < rows * cols; ++n) {
                touchesRim[static_cast<std::size_t>(y * cols + x)] = 1;
                const auto step = steps.find(std::stoi(dirs[y][x]));
                if (step == steps.end()) break;
                y += step->second.first;
                x += step->second.second;
            }
        }
    int compared = 0;
    for (int r = 2; r < rows - 2; ++r)
        for (int c = 2; c < cols - 2; ++c) {
            // Filling may raise a cell but never lower it. This holds for the interior cells
            // whether or not their flow can be compared below.
            EXPECT_GE(std::stod(filled[r][c]), std::stod(original[r][c]));
            if (touchesRim[static_cast<std::size_t>(r * cols + c)] || upg[r][c] == "-9999")
                continue;
            // Both grids were written by the same topoprep run, so equal counts are equal text.
            ASSERT_EQ(flowAcc[r][c], upg[r][c]) << r << " " << c;
            ++compared;
        }
    // The interior has 340 x 399 = 135660 cells. The floor keeps the test from passing because
    // nearly all of them were skipped.
    EXPECT_GT(compared, 100000);

    // Gauges on the dataset: prepared, with topoprep's network check passed, and run; each
    // catchment's mask the one GRASS's r.water.outlet finds on the same directions.
    const bool grass = std::system("command -v grass >/dev/null") == 0;
    if (grass) {
        ASSERT_EQ(s.run("grass -c EPSG:4326 -e grassdb/loc >/dev/null 2>&1").status, 0);
    }
    for (const char* gauge : {"135.1068 35.0262", "135.0907 35.0762", "135.0796 35.0446"}) {
        SCOPED_TRACE(gauge);
        // The counter has done its work above and now merely gives each gauge a directory of its
        // own.
        const std::string workdir = std::string("w") + std::to_string(compared++);
        const CommandRun prepared =
            s.run(catchmentCommand("--tile out/s --gauge " + std::string(gauge) + " " + workdir));
        ASSERT_EQ(prepared.status, 0) << prepared.err;
        EXPECT_EQ(runCommand(s.at(workdir), std::string("'") + TOPOPREP_BINARY + "'").status, 0);
        if (!grass) continue;
        const auto job = nlohmann::json::parse(readFile(s.at(workdir + "/catchment.json")));
        // The outlet is the snapped position, not the gauge as given, since the catchment is
        // traced from there. Seventeen digits carry a double through text unchanged. The script
        // below traces with the region set to the whole direction raster, then sets it to the mask
        // before exporting, so that basin.asc and catchment.asc have the same rows and columns and
        // can be compared by index.
        std::ostringstream outlet;
        outlet.precision(17);
        outlet << job["snapped"]["lon"].get<double>() << "," << job["snapped"]["lat"].get<double>();
        // r.watershed's directions: 1 north-east, then counter-clockwise to 8 east.
        writeFile(s.at("outlet.sh"),
                  "set -e\n"
                  "r.in.gdal --quiet --overwrite input=out/s_dir.tif output=dir\n"
                  "r.in.gdal --quiet --overwrite input=" +
                      workdir +
                      "/catchment.asc output=mask\n"
                      "g.region raster=dir\n"
                      "r.mapcalc --quiet --overwrite \"g = if(dir==1,8,if(dir==2,7,if(dir==4,6,"
                      "if(dir==8,5,if(dir==16,4,if(dir==32,3,if(dir==64,2,if(dir==128,1,0))))))"
                      "))\"\n"
                      "r.water.outlet --quiet --overwrite input=g output=basin coordinates=" +
                      outlet.str() +
                      "\n"
                      "g.region raster=mask\n"
                      "r.out.gdal --quiet -c --overwrite input=basin output=basin.asc "
                      "format=AAIGrid nodata=0 type=Int32\n");
        const CommandRun run =
            s.run("grass grassdb/loc/PERMANENT --exec bash outlet.sh >grass.log 2>&1");
        // The script's output goes to a log, which is shown here if a step fails; its set -e stops
        // it at the first one.
        ASSERT_EQ(run.status, 0) << readFile(s.at("grass.log"));
        const auto basin = gridValues(s.at("basin.asc"));
        const auto mask = gridValues(s.at(workdir + "/catchment.asc"));
        ASSERT_EQ(basin.size(), mask.size());
        std::size_t cells = 0, differ = 0;
        for (std::size_t r = 0; r < mask.size(); ++r)
            for (std::size_t c = 0; c < mask[r].size(); ++c) {
                // Just "1" counts as inside, so whatever either tool writes outside its basin, 0
                // or a no-data value, compares as the same.
                const bool ours = mask[r][c] == "1", theirs = basin[r][c] == "1";
                cells += ours ? 1 : 0;
                differ += ours != theirs ? 1 : 0;
            }
        // Ties the mask to the count in catchment.json as well, so two empty masks could not pass
        // as equal.
        EXPECT_EQ(cells, job["cells_traced"].get<std::size_t>());
        EXPECT_EQ(differ, 0u);
    }
}

// The filled surface is SAGA's "Fill Sinks (Wang & Liu)" with a minimum slope of 0, cell
// for cell, on the sample's relief and on it with a hole of no data inside, which both
// leave a hole the land beside drains into.
TEST(DemRun, TheFilledSurfaceIsSagasFillSinks) {
    if (!haveGdalTools() || std::system("command -v saga_cmd >/dev/null") != 0)
        GTEST_SKIP() << "gdal-bin or saga is not installed";
    DemScene s;
    ASSERT_EQ(s.run("awk 'NR > 6 && NR >= 157 && NR < 197 { for (c = 201; c <= 260; ++c) "
                    "$c = -9999 } { print }' dem.asc > hole.asc")
                  .status,
              0);
    for (const char* dem : {"dem.asc", "hole.asc"}) {
        SCOPED_TRACE(dem);
        const std::string name = std::string(dem).substr(0, std::string(dem).find('.'));
        ASSERT_EQ(s.run(demCommand(std::string(dem) + " out/" + name)).status, 0);
        // Both surfaces are brought to ASCII grids, so gridValues can read them alike. The minimum
        // slope of 0 matters: a positive one would tilt the filled flats and make them differ from
        // level ones.
        ASSERT_EQ(
            s.run("saga_cmd ta_preprocessor 4 -ELEV " + std::string(dem) + " -FILLED " + name +
                  "_saga.sdat -MINSLOPE 0 >/dev/null 2>&1 && "
                  "gdal_translate -q -of AAIGrid " +
                  name +
                  "_saga.sdat saga.asc && "
                  "gdal_translate -q -of AAIGrid out/" +
                  name + "_elv.tif ours.asc")
                .status,
            0);
        const auto saga = gridValues(s.at("saga.asc")), ours = gridValues(s.at("ours.asc")),
                   original = gridValues(s.at(dem));
        ASSERT_EQ(saga.size(), ours.size());
        std::size_t land = 0, holes = 0;
        for (std::size_t r = 0; r < ours.size(); ++r)
            for (std::size_t c = 0; c < ours[r].size(); ++c) {
                const bool noData = original[r][c] == "-9999";
                EXPECT_EQ(ours[r][c] == "-9999", noData) << r << " " << c;
                // SAGA's output marks no data with a value of -99999 or less, not with the input's
                // -9999, so the test is on the number rather than on the text.
                EXPECT_EQ(std::stod(saga[r][c]) <= -99999, noData) << r << " " << c;
                if (noData) {
                    ++holes;
                    continue;
                }
                ++land;
                // Compared as numbers, because the two files may print the same elevation
                // differently.
                ASSERT_EQ(std::stod(ours[r][c]), std::stod(saga[r][c])) << r << " " << c;
            }
        EXPECT_EQ(land + holes, 403u * 344u);
        // 2400 cells in the cut grid and none in the sample itself, which also confirms that the
        // awk command above made the hole it was meant to.
        EXPECT_EQ(holes, name == "hole" ? 40u * 60u : 0u);
    }
}

// One input the command must refuse with status 1. A message ending in "..." is matched as a
// prefix, for text whose remainder is not fixed; any other must equal the whole first line.
struct DemRefusal {
    const char* name;
    const char* setup;  // a shell command in the scene first
    const char* args;
    const char* message;  // the first line on standard error
};

const DemRefusal kDemRefusals[] = {
    {"someNameNoSystem", "gdalwarp -q -s_srs EPSG:4326 -t_srs EPSG:32653 -tr 25 25 dem.asc utm.tif",
     "utm.tif dem.asc out/s",
     "the DEMs are to be warped, and some name no coordinate system: name each one's."},
    {"noDataMosaic", "sed '7,$ s/[0-9.-][0-9.]*/-9999/g' dem.asc > a.asc && cp a.asc b.asc",
     "a.asc b.asc out/s", "a.asc and 1 more: the DEM holds no land: every cell is no data."},
    {"nanMosaic",
     "python3 -c \"import struct, sys; sys.stdout.buffer.write(struct.pack('<f', "
     "float('nan')) * 403 * 344)\" > nan.bil && "
     "printf 'nrows 344\\nncols 403\\nnbands 1\\nnbits 32\\npixeltype float\\nbyteorder I\\n"
     "ulxmap 135.000138888889\\nulymap 35.0954166666667\\nxdim 0.000277777777777778\\n"
     "ydim 0.000277777777777778\\n' > nan.hdr && "
     "gdal_translate -q nan.bil a.tif && cp a.tif b.tif",
     "a.tif b.tif out/s", "a.tif and 1 more: the DEM holds no land: every cell is no data."},
    {"extentOutside", "true", "--extent 10 10 10.5 10.5 dem.asc out/s",
     "dem.asc: the DEM holds no land inside the extent: every cell is no data."},
    {"notDegrees", "sed -i 's/^xllcorner.*/xllcorner 500000/' dem.asc", "dem.asc out/s",
     "dem.asc: the DEM names no coordinate system and its corners are not degrees."},
    // Cells beyond the poles: in a named system, and in a grid that names none.
    {"beyondThePole",
     "gdal_translate -q -a_srs EPSG:4326 -a_ullr 135 100 135.25 99.904444 dem.asc p.tif",
     "p.tif out/s",
     "p.tif: its cells reach from latitude 99.904444 to 100, beyond the poles: a raster in "
     "degrees lies within -90 and 90."},
    {"pastThePole", "sed -i 's/^yllcorner.*/yllcorner 89.914/' dem.asc", "dem.asc out/s",
     "dem.asc: its cells reach from latitude 89.914 to 90.00955555555555, beyond the poles: a "
     "raster in degrees lies within -90 and 90."},
    {"allNoData", "sed -i '7,$ s/[0-9.-][0-9.]*/-9999/g' dem.asc", "dem.asc out/s",
     "dem.asc: the DEM holds no land: every cell is no data."},
    {"hugeHeader",
     "printf 'ncols 100000\\nnrows 100000\\nxllcorner 135\\nyllcorner 35\\n"
     "cellsize 0.000277777777777778\\nNODATA_value -9999\\n1 2 3\\n' > dem.asc",
     "dem.asc out/s", "dem.asc: 100000 x 100000 cells need ..."},
    {"outputsExist", "mkdir out && touch out/s_upa.tif", "dem.asc out/s",
     "out/s_upa.tif exists (--force replaces it)."},
    {"linkAtAnOutput", "mkdir out && ln -s ../elsewhere.tif out/s_dir.tif", "--force dem.asc out/s",
     "out/s_dir.tif is a symbolic link; the command does not write or delete through links."},
    // Several bands, or complex values: which values are the elevations is not guessed.
    {"bands", "gdal_translate -q -b 1 -b 1 dem.asc two.tif", "two.tif out/s",
     "two.tif: the DEM holds 2 bands; name the one of the elevations with --band N."},
    {"noSuchBand", "gdal_translate -q -b 1 -b 1 dem.asc two.tif", "--band 3 two.tif out/s",
     "two.tif: --band 3 names no band of the DEM, which holds 2 bands."},
    {"complex", "gdal_translate -q -ot CFloat32 dem.asc c.tif", "c.tif out/s",
     "c.tif: the DEM holds complex numbers (CFloat32), not elevations."},
    {"prefixNamesTheDem", "cp dem.asc x_elv.tif", "--force x_elv.tif x",
     "./x_elv.tif is the DEM x_elv.tif, which the run reads: choose another PREFIX."},
};

TEST(DemRun, WhatItCannotTakeIsRefusedAndNothingIsWritten) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    for (const DemRefusal& c : kDemRefusals) {
        SCOPED_TRACE(c.name);
        DemScene s;
        ASSERT_EQ(s.run(c.setup).status, 0);
        // Taken after the setup, so that the files it made count as already there and anything
        // further is the command's doing.
        const auto before = filesUnder(s.dir.path);
        const CommandRun run = s.run(demCommand(c.args));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // Without a newline find gives npos, and substr then returns the whole text.
        const std::string first = run.err.substr(0, run.err.find('\n'));
        const std::string message = c.message;
        if (message.ends_with("..."))
            EXPECT_EQ(first.rfind(message.substr(0, message.size() - 3), 0), 0u) << run.err;
        else
            EXPECT_EQ(first, message) << run.err;
        EXPECT_TRUE(filesUnder(s.dir.path) == before);
    }
}

TEST(DemRun, BadOptionsEndInStatusTwo) {
    const std::pair<const char*, const char*> cases[] = {
        {"--resampling lanczos dem.asc out/s",
         "--resampling takes bilinear, cubic, average or nearest."},
        {"--extent 135 35 136 dem.asc out/s", "--extent takes WEST SOUTH EAST NORTH"},
        {"--extent 136 35 135 36 dem.asc out/s", "--extent takes WEST SOUTH EAST NORTH"},
        {"--extent 135 35 136 91 dem.asc out/s", "--extent takes WEST SOUTH EAST NORTH"},
        {"dem.asc", "PREFIX is missing."},
        {"--breach-all dem.asc out/s", "unknown option --breach-all"},
        {"--breach-length 0 dem.asc out/s", "--breach-length takes a number of cells"},
        {"--burn-depth 5 dem.asc out/s", "--burn-depth goes with --burn RIVERS."},
        {"--breach-length 50 dem.asc out/s", "--breach-length goes with --breach."},
        {"--breach-depth 5 --breach-length 9 dem.asc out/s", "--breach-depth goes with --breach."},
        {"--burn r.shp --burn-depth 0 dem.asc out/s", "--burn-depth takes metres, more than 0."},
        {"--breach-depth -1 dem.asc out/s", "--breach-depth takes metres"},
        {"--breach-depth inf dem.asc out/s", "--breach-depth takes metres, 0 or more, or none."},
        {"--band 0 dem.asc out/s", "--band takes the number of a band, from 1."},
    };
    DemScene s;
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args);
        const CommandRun run = s.run(demCommand(args));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(s.at("out")));
    }
}

// The rasters of a run as text (ESRI ASCII grids, their georeference included), to compare.
std::string rasterText(const DemScene& s, const std::string& path) {
    const CommandRun run = s.run("gdal_translate -q -of AAIGrid " + path + " text.asc");
    // EXPECT rather than ASSERT, which Google Test allows only in functions that return void.
    EXPECT_EQ(run.status, 0) << run.err;
    std::string text = readFile(s.at("text.asc"));
    // With the text gone, a later conversion that fails cannot leave this one to be read in its
    // place.
    fs::remove(s.at("text.asc"));
    return text;
}

// Compares the four rasters but not the JSON summary. EXPECT_TRUE on == keeps a failure short,
// where EXPECT_EQ would print both grids in full.
void expectSameOutputs(const DemScene& s, const std::string& prefix, const std::string& other) {
    for (const char* role : {"elv", "dir", "upa", "upg"}) {
        SCOPED_TRACE(role);
        EXPECT_TRUE(rasterText(s, prefix + "_" + role + ".tif") ==
                    rasterText(s, other + "_" + role + ".tif"));
    }
}

// DEMs in parts are joined and a DEM on the grid cut cell for cell, the same as the whole
// or the cut-out given as one; DEMs on other grids, in other systems or rotated are warped
// onto whole arc-seconds in WGS 84; a system GDAL holds to be WGS 84 is kept.
TEST(DemRun, DemsAreJoinedCutOrWarpedOntoTheGrid) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    DemScene s;
    ASSERT_EQ(s.run("gdal_translate -q -a_srs EPSG:4326 dem.asc d.tif && "
                    "gdal_translate -q -srcwin 0 0 403 200 d.tif north.tif && "
                    "gdal_translate -q -srcwin 0 190 403 154 d.tif south.tif && "
                    "gdal_translate -q -projwin 135.02 35.07 135.08 35.01 d.tif cut.tif && "
                    "gdal_translate -q -a_srs EPSG:6668 d.tif jgd.tif && "
                    "gdal_translate -q -srcwin 0 5 403 1 d.tif row.tif && "
                    "gdalbuildvrt -q -separate bands.vrt row.tif d.tif && "
                    "gdalwarp -q -t_srs EPSG:32653 -te 500000 3873000 510200 3883650 -tr 25 25 "
                    "d.tif utm.tif && "
                    "gdal_translate -q -srcwin 0 0 210 220 utm.tif p0.tif && "
                    "gdal_translate -q -srcwin 200 0 208 220 utm.tif p1.tif && "
                    "gdal_translate -q -srcwin 0 210 210 216 utm.tif p2.tif && "
                    "gdal_translate -q -srcwin 200 210 208 216 utm.tif p3.tif && "
                    "gdal_translate -q -of VRT utm.tif utm_rotated.vrt && "
                    "sed -i 's|<GeoTransform>.*</GeoTransform>|<GeoTransform>500000, 24.9, 2, "
                    "3883650, 2, -24.9</GeoTransform>|' utm_rotated.vrt && "
                    "gdal_translate -q -tr 0.000833333333333333 0.000833333333333333 -r average "
                    "d.tif coarse.tif && "
                    "gdal_translate -q -of VRT dem.asc rotated.vrt && "
                    "sed -i 's|<GeoTransform>.*</GeoTransform>|<GeoTransform>135, "
                    "0.000272952853598, 0.00002, 35.1, 0.00002, "
                    "-0.000290697674419</GeoTransform>|' rotated.vrt")
                  .status,
              0);
    ASSERT_EQ(s.run(demCommand("d.tif out/whole")).status, 0);

    struct Input {
        const char* name;
        const char* args;
        const char* how;     // the summary's first line, after the cell count
        const char* sameAs;  // the prefix of a run whose rasters these equal, if any
    };
    const Input inputs[] = {
        {"joined", "north.tif south.tif out/joined", "2 DEMs joined cell for cell", "out/whole"},
        {"cut", "--extent 135.02 35.01 135.08 35.07 d.tif out/cut",
         "taken cell for cell, cut to 135.02 35.01 135.08 35.07", nullptr},
        {"jgd2011", "jgd.tif out/jgd", "taken cell for cell", nullptr},
        {"oneRow", "row.tif out/row", "taken cell for cell", nullptr},
        {"band", "--band 2 bands.vrt out/band", "taken cell for cell", "out/whole"},
        {"projected", "utm.tif out/utm",
         "warped from WGS 84 / UTM zone 53N (cells of 25 m) by bilinear", nullptr},
        {"pieces", "p3.tif p1.tif p2.tif p0.tif out/pieces",
         "4 DEMs joined and warped from WGS 84 / UTM zone 53N (cells of 25 m) by bilinear",
         nullptr},
        {"coarser", "--resampling nearest coarse.tif out/coarse",
         "warped from WGS 84 (cells of 3 arc-seconds) by nearest", nullptr},
        {"projectedRotated", "utm_rotated.vrt out/utmRotated",
         "warped from WGS 84 / UTM zone 53N (cells of 24.9 m) by bilinear", nullptr},
        {"rotated", "rotated.vrt out/rotated",
         "warped from WGS 84 (the DEM names none) (cells of 0.98263 arc-seconds) by bilinear",
         nullptr},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        const CommandRun run = s.run(demCommand(input.args));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string line = run.out.substr(0, run.out.find('\n'));
        EXPECT_NE(line.find(std::string(" cells of one arc-second, ") + input.how + "; "),
                  std::string::npos)
            << line;
        const std::string prefix =
            std::string(input.args).substr(std::string(input.args).rfind(' ') + 1);
        if (input.sameAs != nullptr) expectSameOutputs(s, prefix, input.sameAs);
        // On whole arc-seconds, in WGS 84 when warped.
        const auto summary = nlohmann::json::parse(readFile(s.at(prefix + "_dem.json")));
        for (const char* edge : {"west", "south"}) {
            const double seconds = summary[edge].get<double>() * 3600;
            EXPECT_NEAR(seconds, std::round(seconds), 1e-6) << edge;
        }
        const CommandRun info = s.run("gdalsrsinfo -o epsg " + prefix + "_dir.tif");
        EXPECT_NE(info.out.find(input.name == std::string("jgd2011") ? "6668" : "4326"),
                  std::string::npos)
            << info.out;
    }
    // The cut-out equals the same cut made beforehand.
    ASSERT_EQ(s.run(demCommand("cut.tif out/cutBefore")).status, 0);
    expectSameOutputs(s, "out/cut", "out/cutBefore");
    const auto coarse = nlohmann::json::parse(readFile(s.at("out/coarse_dem.json")));
    EXPECT_EQ(coarse["resampling"], "nearest");
}

// Breaching first: pits cut through rather than filled, nothing left higher than filling
// alone leaves it, and the result a dataset topoprep-catchment takes.
TEST(DemRun, BreachingCutsWhatFillingWouldFill) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    DemScene s;
    // The fill-only run is the yardstick for the comparisons below.
    ASSERT_EQ(s.run(demCommand("dem.asc out/filled")).status, 0);
    const CommandRun run = s.run(demCommand("--breach --breach-length 50 dem.asc out/b"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\n  Breached "), std::string::npos) << run.out;
    const auto summary = nlohmann::json::parse(readFile(s.at("out/b_dem.json")));
    EXPECT_GT(summary["breach"]["breached"].get<int>(), 0);
    EXPECT_EQ(summary["breach"]["max_length_cells"], 50);
    // By default no cell is cut deeper than a DEM's error explains; `none` lifts the limit.
    EXPECT_EQ(summary["breach"]["max_depth_m"], 10);
    EXPECT_LE(summary["breach"]["largest_cut_m"].get<double>(), 10);
    ASSERT_EQ(s.run(demCommand("--breach --breach-depth none dem.asc out/deep")).status, 0);
    const auto deep = nlohmann::json::parse(readFile(s.at("out/deep_dem.json")));
    EXPECT_EQ(deep["breach"]["max_depth_m"], nullptr);
    // Shows that the limit of 10 m matters on this relief: without it some cut does go deeper, so
    // the check of the limited run is not met by chance.
    EXPECT_GT(deep["breach"]["largest_cut_m"].get<double>(), 10);
    const auto filled = nlohmann::json::parse(readFile(s.at("out/filled_dem.json")));
    // A pit drained through a cut needs less filling, or none, so fewer cells are raised than by
    // filling alone.
    EXPECT_LT(summary["cells_raised"].get<int>(), filled["cells_raised"].get<int>());
    ASSERT_EQ(s.run("gdal_translate -q -of AAIGrid out/b_elv.tif b.asc && "
                    "gdal_translate -q -of AAIGrid out/filled_elv.tif f.asc")
                  .status,
              0);
    const auto breached = gridValues(s.at("b.asc")), fillOnly = gridValues(s.at("f.asc"));
    ASSERT_EQ(breached.size(), fillOnly.size());
    for (std::size_t r = 0; r < breached.size(); ++r)
        for (std::size_t c = 0; c < breached[r].size(); ++c)
            ASSERT_LE(std::stod(breached[r][c]), std::stod(fillOnly[r][c])) << r << " " << c;
    // Gauges on the breached dataset's rivers (not the filled one's: a cut may lead a
    // valley's flow over a saddle into the next): the largest whose catchment lies inside
    // the tile is prepared, its network check passed, and run.
    ASSERT_EQ(s.run("gdal_translate -q -of AAIGrid out/b_upg.tif upg.asc").status, 0);
    const auto upg = gridValues(s.at("upg.asc"));
    std::vector<std::pair<double, std::string>> rivers;
    // Stays 30 cells from every side. Adding 30 on the left avoids subtracting from an unsigned
    // size, which would wrap round for a small grid. Each river cell is stored with its upstream
    // value first, then its centre as text: column 30 gives 135 + 30.5 / 3600, and latitudes count
    // up from the southern edge at 35.
    for (std::size_t r = 30; r + 30 < upg.size(); ++r)
        for (std::size_t c = 30; c + 30 < upg[r].size(); ++c)
            if (std::stod(upg[r][c]) >= 1500)
                rivers.emplace_back(
                    std::stod(upg[r][c]),
                    std::to_string(135 + (static_cast<double>(c) + 0.5) / 3600) + " " +
                        std::to_string(35 + (344 - static_cast<double>(r) - 0.5) / 3600));
    // Sorting through reverse iterators puts the largest upstream values first.
    std::sort(rivers.rbegin(), rivers.rend());
    bool prepared = false;
    // Tries every 25th candidate from the largest down, until one catchment can be prepared.
    for (std::size_t i = 0; i < rivers.size() && !prepared; i += 25) {
        const CommandRun run =
            s.run(catchmentCommand("--tile out/b --gauge " + rivers[i].second + " w"));
        if (run.status != 0) {
            // A catchment that runs out of the tile is the one acceptable reason to go on to the
            // next candidate; any other refusal fails the test.
            EXPECT_NE(run.err.find("leaves the rasters"), std::string::npos) << run.err;
            continue;
        }
        prepared = true;
        EXPECT_EQ(runCommand(s.at("w"), std::string("'") + TOPOPREP_BINARY + "'").status, 0);
    }
    // Without this, a list in which every candidate was refused would pass.
    EXPECT_TRUE(prepared);
}

// A river burned: the cells under its line lowered, and the flow kept in them to the edge.
TEST(DemRun, ABurnedRiverCarriesTheFlowAlongItsLine) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    // The line's latitude is 179.5 seconds above the southern edge, so it lies 344 - 179.5 = 164.5
    // rows below the top, the middle of row 164. Its ends fall in columns 0 and 402.
    DemScene s;
    // Along the middle of row 164, from the western edge to the eastern, and a point, which
    // is not burned; the same line in UTM coordinates too.
    writeFile(s.at("river.geojson"),
              R"({"type":"FeatureCollection","features":[)"
              R"({"type":"Feature","properties":{},"geometry":{"type":"LineString",)"
              R"("coordinates":[[135.0001,35.0498611],[135.1118,35.0498611]]}},)"
              R"({"type":"Feature","properties":{},"geometry":{"type":"Point",)"
              R"("coordinates":[135.05,35.07]}}]})");
    ASSERT_EQ(s.run("ogr2ogr -t_srs EPSG:32653 river_utm.gpkg river.geojson").status, 0);
    // The same prefix is used for both files, hence --force. The projected one must be brought
    // back to degrees to lower the same cells.
    for (const char* rivers : {"river.geojson", "river_utm.gpkg"}) {
        SCOPED_TRACE(rivers);
        const CommandRun run = s.run(demCommand(std::string("--force --burn ") + rivers +
                                                " --burn-depth 1000 dem.asc out/b"));
        ASSERT_EQ(run.status, 0) << run.err;
        // One line and 403 cells, one per column: the point adds nothing to either number.
        EXPECT_NE(run.out.find(std::string("\n  Burned 1 lines of ") + rivers +
                               ": 403 cells lowered by 1000 m.\n"),
                  std::string::npos)
            << run.out;
        ASSERT_EQ(s.run("gdal_translate -q -of AAIGrid out/b_dir.tif dir.asc").status, 0);
        const auto dirs = gridValues(s.at("dir.asc"));
        // With the row 1000 m below its surroundings, its cells may drain east (1), west (16) or
        // end (0), but not out sideways.
        for (std::size_t c = 0; c < dirs[164].size(); ++c) {
            const std::string& d = dirs[164][c];
            EXPECT_TRUE(d == "1" || d == "16" || d == "0") << c << ": " << d;
        }
    }
    const CommandRun missing = s.run(demCommand("--burn none.shp dem.asc out/n"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "none.shp cannot be opened as a vector file (no such file).\n");
    // The DEM itself stands in for a file that exists but offers no lines to burn.
    const CommandRun noLines = s.run(demCommand("--burn dem.asc dem.asc out/n"));
    EXPECT_EQ(noLines.status, 1);
    EXPECT_FALSE(fs::exists(s.at("out/n_dem.json")));
}

// A full disk at any of the five files: nothing of the run is left, an earlier run's files
// stay as they were.
// A DEM with a hole of no data: the catchments that reach it are told that their true area
// may be larger (the single run, catchment.json, the batch's line and hint), with the count
// of their cells beside the hole or the edge; the others are not.
TEST(DemRun, CatchmentsThatReachTheDemsEdgeAreTold) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    DemScene s;
    // Here r counts data rows from 0, so rows 60 to 139 and fields 151 to 260 become no data, a
    // hole of 80 x 110 cells. The command then conditions the grid and exports its upg raster,
    // from which the gauges are picked.
    ASSERT_EQ(s.run("awk 'NR <= 6 { print; next } { r = NR - 7; if (r >= 60 && r < 140) for "
                    "(c = 151; c <= 260; c++) $c = -9999; print }' dem.asc > hole.asc && " +
                    demCommand("hole.asc out/h") +
                    " >/dev/null && gdal_translate -q -of AAIGrid out/h_upg.tif upg.asc")
                  .status,
              0);
    // Gauges on rivers across the tile.
    const auto upg = gridValues(s.at("upg.asc"));
    std::string list = "id,lon,lat\n";
    // Takes every third row and column where upg is at least 400, thinned by a fixed pattern, so
    // the list is the same on each run. At row 6, column 24 passes the pattern, as 6 * 7 + 24 = 66
    // is a multiple of 11; if its upg is large enough, it becomes g6_24 at 135 + 24.5 / 3600 and
    // 35 + 337.5 / 3600.
    for (std::size_t r = 6; r + 6 < upg.size(); r += 3)
        for (std::size_t c = 6; c + 6 < upg[r].size(); c += 3)
            if (std::stod(upg[r][c]) >= 400 && (r * 7 + c) % 11 == 0)
                list += "g" + std::to_string(r) + "_" + std::to_string(c) + "," +
                        std::to_string(135 + (static_cast<double>(c) + 0.5) / 3600) + "," +
                        std::to_string(35 + (344 - static_cast<double>(r) - 0.5) / 3600) + "\n";
    writeFile(s.at("gauges.csv"), list);
    // The batch's status is not checked, since a gauge in the list may be refused; the loop below
    // takes just the rows marked ok.
    const CommandRun batch = s.run(catchmentCommand("--tile out/h --gauges gauges.csv b"));
    int told = 0, clean = 0;
    for (const auto& row : csvRows(readFile(s.at("b/catchments.csv")))) {
        if (row[1] != "ok") continue;
        SCOPED_TRACE(row[0]);
        // The cells of the catchment beside no data or the rasters' edge, counted here.
        const auto mask = gridValues(s.at("b/" + row[0] + "/catchment.asc"));
        const auto elv = gridValues(s.at("b/" + row[0] + "/input/n35e135_elv.asc"));
        std::int64_t beside = 0;
        for (std::size_t r = 0; r < mask.size(); ++r)
            for (std::size_t c = 0; c < mask[r].size(); ++c) {
                if (mask[r][c] != "1") continue;
                bool edge = false;
                // The 3 x 3 window takes in the diagonal neighbours, and the cell itself.
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        // Signed, so that a step up from row 0 or left from column 0 gives -1 and
                        // is seen as outside instead of wrapping to a huge index.
                        const auto nr = static_cast<std::ptrdiff_t>(r) + dr;
                        const auto nc = static_cast<std::ptrdiff_t>(c) + dc;
                        // The order matters: the bounds are tested first, and || stops there, so
                        // elv is never read outside its rows and columns.
                        edge = edge || nr < 0 || nc < 0 ||
                               nr >= static_cast<std::ptrdiff_t>(elv.size()) ||
                               nc >= static_cast<std::ptrdiff_t>(elv[0].size()) ||
                               elv[static_cast<std::size_t>(nr)][static_cast<std::size_t>(nc)] ==
                                   "-9999";
                    }
                // Adds 1 at most per cell, however many of its neighbours are missing.
                beside += edge;
            }
        const auto json = nlohmann::json::parse(readFile(s.at("b/" + row[0] + "/catchment.json")));
        EXPECT_EQ(json["edge_cells"].get<std::int64_t>(), beside);
        const std::string cells = std::to_string(beside) + (beside == 1 ? " cell" : " cells");
        const std::string warning = "the catchment reaches the DEM's edge at " + cells +
                                    ": its true area may be larger; extend the DEM.";
        const std::string line =
            row[0] + ": ok, " + row[11] + " cells, study area " + row[12] + " x " + row[13];
        // The warning must stand in the CSV row, in catchment.json and, in shorter form, on the
        // batch's own line for the gauge.
        if (beside > 0) {
            ++told;
            EXPECT_NE(row[14].find(warning), std::string::npos) << row[14];
            EXPECT_NE(json["warnings"].dump().find(warning), std::string::npos);
            EXPECT_NE(batch.out.find(line + ", reaches the DEM's edge at " + cells + "\n"),
                      std::string::npos)
                << batch.out;
        } else {
            ++clean;
            EXPECT_EQ(row[14].find("DEM's edge"), std::string::npos) << row[14];
            // The newline directly after the study area shows that no remark about the edge
            // follows.
            EXPECT_NE(batch.out.find(line + "\n"), std::string::npos) << batch.out;
        }
    }
    // Both kinds must occur several times, or one of the two branches would hardly have been
    // tested.
    EXPECT_GT(told, 2);
    EXPECT_GT(clean, 2);

    // A single gauge says it beside its summary.
    const auto rows = csvRows(readFile(s.at("b/catchments.csv")));
    for (const auto& row : rows) {
        // The first catchment that was warned about is run again by its coordinates from the CSV;
        // one is enough.
        if (row[1] != "ok" || row[14].find("DEM's edge") == std::string::npos) continue;
        const CommandRun one =
            s.run(catchmentCommand("--tile out/h --gauge " + row[3] + " " + row[4] + " one"));
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_NE(one.out.find("  Warning: the catchment reaches the DEM's edge at "),
                  std::string::npos)
            << one.out;
        break;
    }
}

TEST(DemRun, AFailureAtAnyFileLeavesTheEarlierOutputs) {
    DemScene s;
    ASSERT_EQ(s.run(demCommand("dem.asc out/s")).status, 0);
    const auto earlier = filesUnder(s.at("out"));
    // Changes the first data row, so a new run's outputs would differ from the earlier ones and a
    // partial replacement could not go unnoticed.
    ASSERT_EQ(s.run("sed -i '7s/^[0-9.]*/999/' dem.asc").status, 0);
    // The five files are the four rasters and the JSON summary. The variable makes the writing of
    // the numbered one fail, so files that come before it have already been produced when the run
    // must back out.
    for (int file = 1; file <= 5; ++file) {
        SCOPED_TRACE("file " + std::to_string(file));
        const CommandRun run = s.run("TOPOPREP_TEST_FAULT=write:" + std::to_string(file) + " " +
                                     demCommand("--force dem.asc out/s"));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(" cannot be written."), std::string::npos) << run.err;
        EXPECT_TRUE(filesUnder(s.at("out")) == earlier);
        // With no earlier outputs, the directory the run would have made must be gone as well.
        const CommandRun fresh = s.run("TOPOPREP_TEST_FAULT=write:" + std::to_string(file) + " " +
                                       demCommand("dem.asc new/s"));
        EXPECT_EQ(fresh.status, 1);
        EXPECT_FALSE(fs::exists(s.at("new")));
    }
    // The same command without the fault succeeds and changes the files, which proves that the
    // comparisons in the loop could have failed.
    EXPECT_EQ(s.run(demCommand("--force dem.asc out/s")).status, 0);
    EXPECT_FALSE(filesUnder(s.at("out")) == earlier);
}

// A memory control group of `bytes` (cgroup v1 or v2, as root), made for the test and
// removed after it; `made` is false where the system offers none.
struct MemoryGroup {
    explicit MemoryGroup(std::uint64_t bytes) {
        if (::geteuid() != 0) return;
        const bool v1 = fs::exists("/sys/fs/cgroup/memory/cgroup.procs");
        dir = (v1 ? "/sys/fs/cgroup/memory/" : "/sys/fs/cgroup/") +
              ("topoprep-test-" + std::to_string(::getpid()));
        std::error_code ec;
        if (!fs::create_directory(dir, ec)) return;
        writeFile(fs::path(dir) / (v1 ? "memory.limit_in_bytes" : "memory.max"),
                  std::to_string(bytes) + "\n");
        made = readFile(fs::path(dir) / (v1 ? "memory.limit_in_bytes" : "memory.max")) ==
               std::to_string(bytes) + "\n";
    }
    ~MemoryGroup() {
        std::error_code ec;
        if (!dir.empty()) fs::remove(dir, ec);
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;
    // `command` run inside the group.
    std::string inside(const std::string& command) const {
        return "sh -c 'echo $$ > " + dir + "/cgroup.procs && exec \"$0\" \"$@\"' " + command;
    }
    std::string dir;
    bool made = false;
};

// A DEM larger than the memory a batch job's control group allows is refused at once,
// naming the limit, where the kernel would have killed the run part way.
TEST(DemRun, TheMemoryOfAControlGroupBoundsTheDem) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    DemScene s;
    MemoryGroup group(300 << 20);
    if (!group.made) GTEST_SKIP() << "no memory control group can be made here";
    ASSERT_EQ(s.run("gdal_create -q -outsize 5000 5000 -ot Float32 -burn 5 -a_srs EPSG:4326 "
                    "-a_ullr 135 36 136.38888888888889 34.611111111111111 -co TILED=YES "
                    "-co COMPRESS=DEFLATE big.tif")
                  .status,
              0);
    const CommandRun run = s.run(group.inside(demCommand("big.tif out/s")));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "big.tif: 5000 x 5000 cells need 333 MiB, more than the 300 MiB this process may "
              "have (the memory is limited to 300 MiB by the control group of a batch job or "
              "container).");
    EXPECT_FALSE(fs::exists(s.at("out")));
    // The sample fits.
    EXPECT_EQ(s.run(group.inside(demCommand("dem.asc out/s"))).status, 0);
}

// The four rasters beside `prefix`, byte for byte (the summary holds the run's times).
std::map<std::string, std::string> rastersOf(const DemScene& s, const std::string& prefix) {
    std::map<std::string, std::string> files;
    for (const char* raster : {"elv", "dir", "upa", "upg"}) {
        const fs::path path = s.at(prefix + "_" + raster + ".tif");
        files[raster] = fs::exists(path) ? readFile(path) : "(missing)";
    }
    return files;
}

// Killed at any rename while it replaces an earlier run, the run leaves that run, its own, or
// a PREFIX marked unfinished, which the next run replaces without --force.
TEST(DemRun, AKillAtAnyRenameLeavesOneRunOrOneMarkedUnfinished) {
    DemScene s;
    ASSERT_EQ(s.run(demCommand("dem.asc earlier/s")).status, 0);
    ASSERT_EQ(s.run(demCommand("--sea-level 330 dem.asc new/s")).status, 0);
    const auto earlier = rastersOf(s, "earlier/s"), later = rastersOf(s, "new/s");
    ASSERT_NE(earlier, later);
    int unfinished = 0;
    for (int rename = 1;; ++rename) {
        SCOPED_TRACE("rename " + std::to_string(rename));
        fs::remove_all(s.at("k"));
        fs::copy(s.at("earlier"), s.at("k"));
        const CommandRun run = s.run("TOPOPREP_TEST_FAULT=kill:" + std::to_string(rename) + " " +
                                     demCommand("--force --sea-level 330 dem.asc k/s"));
        if (run.status == 0) break;
        ASSERT_EQ(run.status, 128 + 9) << run.err;
        if (fs::exists(s.at("k/s_dem.unfinished"))) {
            ++unfinished;
            // Taken up by the next run as its own to replace.
            const CommandRun again = s.run(demCommand("--sea-level 330 dem.asc k/s"));
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_NE(again.out.find("\n  Replaced what an interrupted run left of k/s "
                                     "(k/s_dem.unfinished).\nWrote k/s_"),
                      std::string::npos)
                << again.out;
            EXPECT_EQ(rastersOf(s, "k/s"), later);
            EXPECT_FALSE(fs::exists(s.at("k/s_dem.unfinished")));
            continue;
        }
        const auto now = rastersOf(s, "k/s");
        EXPECT_TRUE(now == earlier || now == later);
        EXPECT_TRUE(fs::exists(s.at("k/s_dem.json")));
    }
    EXPECT_GT(unfinished, 0);
}

// A PREFIX holds one layout's outputs: a run of the other replaces them with --force (the
// whole grid's GeoTIFFs, or the tiles' mosaics, their tiles and their steps' work), and
// leaves what is not theirs; without --force it names the first it would replace.
TEST(DemRun, ARunOfOneLayoutReplacesTheOthersOutputs) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    DemScene s;
    const std::string tiled = "--tiles 2x2 dem.asc out/s", single = "dem.asc out/s";
    ASSERT_EQ(s.run(demCommand(tiled)).status, 0);
    // Work a workflow left, and a file of the user's beside the tiles.
    ASSERT_EQ(s.run(demCommand("--tiles 2x2 --step plan --force dem.asc out/s")).status, 0);
    writeFile(s.at("out/s_tiles/notes.txt"), "mine\n");
    EXPECT_EQ(s.run(demCommand(single)).err, "out/s_dem.json exists (--force replaces it).\n");
    // The other layout's rasters count as outputs too.
    fs::rename(s.at("out/s_dem.json"), s.at("summary"));
    EXPECT_EQ(s.run(demCommand(single)).err, "out/s_elv.vrt exists (--force replaces it).\n");
    fs::rename(s.at("summary"), s.at("out/s_dem.json"));
    const CommandRun whole = s.run(demCommand("--force " + single));
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const char* raster : {"elv", "dir", "upa", "upg"})
        EXPECT_FALSE(fs::exists(s.at(std::string("out/s_") + raster + ".vrt"))) << raster;
    EXPECT_EQ(filesUnder(s.at("out/s_tiles")),
              (std::map<std::string, std::string>{{"notes.txt", "mine\n"}}));
    // And back: the GeoTIFFs go, the user's file stays.
    EXPECT_EQ(s.run(demCommand(tiled)).err, "out/s_dem.json exists (--force replaces it).\n");
    const CommandRun tiles = s.run(demCommand("--force " + tiled));
    ASSERT_EQ(tiles.status, 0) << tiles.err;
    for (const char* raster : {"elv", "dir", "upa", "upg"})
        EXPECT_FALSE(fs::exists(s.at(std::string("out/s_") + raster + ".tif"))) << raster;
    EXPECT_EQ(readFile(s.at("out/s_tiles/notes.txt")), "mine\n");
    const CommandRun gauge = s.run(catchmentCommand("--tile out/s --gauge 135.0907 35.0762 w"));
    EXPECT_EQ(gauge.status, 0) << gauge.err;
    // The whole grid's run again takes the tiles away, and their folder once it is empty.
    fs::remove(s.at("out/s_tiles/notes.txt"));
    ASSERT_EQ(s.run(demCommand("--force " + single)).status, 0);
    EXPECT_FALSE(fs::exists(s.at("out/s_tiles")));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(s.at("out")))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"s_dem.json", "s_dir.tif", "s_elv.tif", "s_upa.tif",
                                              "s_upg.tif"}));
}

}  // namespace
}  // namespace topoprep::testing

// Whole runs of topoprep-catchment on the sample tile: the working directory it writes
// makes topoprep reproduce the whole tile's results; GeoTIFF and VRT copies of the tile
// give the same directory; and every failure is one message line and status 1.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catchment_support.h"
#include "test_support.h"

namespace topoprep::testing {
namespace {

// An ESRI ASCII grid's header size and values, read simply.
struct Grid {
    // Both stay 0 when the header lacks the key. ncols is also the stride that at() multiplies by,
    // so a grid whose header was not understood would map each row onto the first one.
    int ncols = 0, nrows = 0;
    std::vector<double> values;
    // Row 0 is the first line of values, which in an ESRI ASCII grid is the northernmost one, and
    // both indices count from 0. There is no range check: the caller must keep row below nrows and
    // col below ncols.
    double at(int row, int col) const {
        return values[static_cast<std::size_t>(row * ncols + col)];
    }
};

// Takes the file as six key and value pairs followed by numbers in row order. The six is fixed:
// with a shorter header the loop would swallow the first values as further pairs, so the grids
// read here must carry all six header lines.
Grid readGrid(const fs::path& path) {
    std::istringstream in(readFile(path));
    Grid grid;
    std::string key, value;
    // The corner, cell size and nodata pairs are read only to move past them. Keys are compared in
    // lower case, and a key that is neither of the two is dropped silently.
    for (int i = 0; i < 6 && in >> key >> value; ++i) {
        if (key == "ncols") grid.ncols = std::stoi(value);
        if (key == "nrows") grid.nrows = std::stoi(value);
    }
    // Reading ends at the end of the text or at the first token that is not a number. A cell
    // without data is kept as the plain number the file prints for it, so callers that add values
    // up must know whether such cells can occur.
    for (double v; in >> v;)
        grid.values.push_back(v);
    return grid;
}

// Finds the first place where the key stands in quotes with a colon and one blank after it, and
// returns the raw text up to the next comma or line end. A missing key gives an empty string, on
// which std::stoi and std::stod throw, so the calling test fails rather than compares a made-up
// number.
std::string jsonNumber(const std::string& json, const std::string& key) {
    // The quotes are part of the search, so "row" does not match inside "Row.asc". Where a key
    // occurs more than once in the document, the first occurrence counts.
    const std::size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return "";
    // The 4 covers the two quotes, the colon and the blank. For "cells_traced": 4771, the start
    // falls on the first 4 and the comma ends the value.
    const std::size_t start = at + key.size() + 4;
    return json.substr(start, json.find_first_of(",\n", start) - start);
}

// Gauges on the sample tile's rivers whose catchments lie inside it.
const char* const kGauges[] = {"135.0907 35.0762", "135.0796 35.0446", "135.0931 35.0585"};

// For each gauge two runs of topoprep are compared: one on the cut rasters in the prepared working
// directory, one on the whole tile with the same clipArea.dat. Then the gauge's cell is looked up
// in the outputs and its count is checked against three independent ones: the trace, the mask and
// the tile's own cell count.
TEST(CatchmentRun, TopoprepInTheWorkdirReproducesTheWholeTile) {
    SampleCopy sample;
    // Read from the tile and not from the cut, so that the count compared at the end does not come
    // from anything the command wrote.
    const Grid upg = readGrid(sample.at("input/n35e135_upg.asc"));
    int index = 0;
    for (const char* gauge : kGauges) {
        SCOPED_TRACE(gauge);
        // A folder of its own for each gauge (work0, work1, work2), since a single run refuses a
        // working directory that is not empty.
        const std::string work = "work" + std::to_string(index++);
        const CommandRun made = runCommand(
            sample.dir.path, catchmentCommand(std::string("--gauge ") + gauge + " " + work));
        ASSERT_EQ(made.status, 0) << made.err;
        // A run that succeeds leaves standard error empty. Warnings go to standard output with the
        // summary, as other tests here show, so this also holds for a run that warns.
        EXPECT_EQ(made.err, "");
        // Not on PATH, the programs are named by their place beside topoprep-catchment.
        EXPECT_NE(made.out.find("Next: cd " + work + " && " + TOPOPREP_BINARY + " && " +
                                TOPOPREP_VIEW_BINARY + " --vrt --vector\n"),
                  std::string::npos)
            << made.out;
        const fs::path workdir = sample.at(work);
        // The single quotes keep a build path with blanks in one piece when the shell reads the
        // command.
        const CommandRun run = runCommand(workdir, std::string("'") + TOPOPREP_BINARY + "'");
        ASSERT_EQ(run.status, 0) << run.out;

        // The whole tile with the same clipArea.dat gives the same sixteen files.
        TempDir whole;
        // Without a recursive option fs::copy takes the files directly in the folder and not those
        // of subfolders, which is enough for the rasters in input/.
        fs::copy(sample.at("input"), whole.path / "input");
        fs::copy_file(workdir / "clipArea.dat", whole.path / "clipArea.dat");
        // The folders made by topoprep-catchment already contain output/arcgis/. This one is put
        // together by hand, so it has to get the same folder before topoprep starts and before the
        // two trees are compared.
        fs::create_directories(whole.path / "output" / "arcgis");
        ASSERT_EQ(runCommand(whole.path, std::string("'") + TOPOPREP_BINARY + "'").status, 0);
        const auto expected = filesUnder(whole.path / "output");
        EXPECT_EQ(expected.size(), 17u);  // sixteen files and arcgis/
        // The maps hold relative paths and contents, so a missing file, an extra one or a single
        // differing byte fails. EXPECT_TRUE on the comparison keeps whole rasters out of the
        // failure message.
        EXPECT_TRUE(expected == filesUnder(workdir / "output"));

        // The gauge's flowAcc is the catchment: cells traced, mask and the tile's count.
        const std::string json = readFile(workdir / "catchment.json");
        const int row = std::stoi(jsonNumber(json, "Row.asc"));
        const int col = std::stoi(jsonNumber(json, "Col.asc"));
        const Grid flowAcc = readGrid(workdir / "output/arcgis/flowAcc.asc");
        // Row.asc and Col.asc number from 1, and rows from the south, while at() counts from 0 and
        // from the north. Row 1 is thus index nrows - 1, the last line, row nrows is index 0, and
        // column 1 is index 0.
        const double acc = flowAcc.at(flowAcc.nrows - row, col - 1);
        const Grid mask = readGrid(workdir / "catchment.asc");
        // The sum equals the number of catchment cells only if the mask holds 1 inside and 0
        // outside. With -9999 for the cells outside, the comparison below would fail.
        double maskSum = 0;
        for (double v : mask.values)
            maskSum += v;
        // The counts are whole numbers far below 2^53, which a double holds exactly, so they can
        // be compared without a tolerance.
        EXPECT_EQ(acc, std::stod(jsonNumber(json, "cells_traced")));
        EXPECT_EQ(acc, maskSum);
        // The keys "row" and "col" are the cell's place in the tile, from 0 and from the north, so
        // they index the tile's grid directly, unlike the Row.asc and Col.asc numbers used above.
        EXPECT_EQ(acc,
                  upg.at(std::stoi(jsonNumber(json, "row")), std::stoi(jsonNumber(json, "col"))));
        EXPECT_EQ(jsonNumber(json, "upg_cells"), jsonNumber(json, "cells_traced"));
    }
}

// A trace of the catchment of (row, col) over a direction grid where `lost` cells have no
// data: the test's own slow reference.
std::int64_t referenceTrace(const Grid& dir, int row, int col,
                            const std::function<bool(int, int)>& lost) {
    // The three arrays belong together by index: k runs clockwise from east, rows grow southwards,
    // and the code is 1 shifted left by k. For k = 2 the step is one row down and the code 4,
    // south. Reordering one array means reordering all three.
    static const int dr[] = {0, 1, 1, 1, 0, -1, -1, -1};
    static const int dc[] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int codes[] = {1, 2, 4, 8, 16, 32, 64, 128};
    // One mark per cell, set when the cell is queued. It keeps a cell from being counted twice and
    // makes the search end even where directions form a loop.
    std::vector<char> seen(dir.values.size(), 0);
    // The starting cell is queued without asking `lost` or looking at its direction, so it counts
    // as part of its own catchment and the smallest result is 1.
    std::deque<std::pair<int, int>> queue{{row, col}};
    seen[static_cast<std::size_t>(row * dir.ncols + col)] = 1;
    std::int64_t count = 0;
    while (!queue.empty()) {
        const auto [r, c] = queue.front();
        queue.pop_front();
        ++count;
        for (int k = 0; k < 8; ++k) {
            // The step is subtracted because the search runs upstream. For k = 0 the candidate is
            // the western neighbour (r, c - 1), which drains into (r, c) only if its own code is
            // 1, east.
            const int nr = r - dr[k], nc = c - dc[k];  // the neighbour that steps k into (r, c)
            // The range tests stand before `lost` and before the index is formed: a negative row
            // or column would turn into a huge unsigned index.
            if (nr < 0 || nr >= dir.nrows || nc < 0 || nc >= dir.ncols || lost(nr, nc)) continue;
            const auto i = static_cast<std::size_t>(nr * dir.ncols + nc);
            // Codes such as -1, 0 and -9999 equal none of the eight, so sea cells, sinks and cells
            // without data are never queued and the trace stops there.
            if (seen[i] || dir.values[i] != codes[k]) continue;
            seen[i] = 1;
            queue.emplace_back(nr, nc);
        }
    }
    return count;
}

// One script makes a compressed GeoTIFF of each raster, four pieces of it, and two mosaics: a full
// one and one that lacks a piece. The full forms must give directories equal to that of the text
// grids; the incomplete one must be refused with the right number of missing cells.
TEST(CatchmentRun, GeoTiffAndVrtMosaicGiveTheSameWorkdir) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    SampleCopy sample;
    const char* const names[] = {"elv", "dir", "upa", "upg"};
    // With set -e the script ends with a failing status at the first command that fails, which the
    // assertion on `prepared` catches. The script is handed to bash in single quotes, so it must
    // contain none itself.
    std::string script = "set -e; mkdir tif pieces; ";
    for (const char* name : names) {
        const std::string grid = std::string("input/n35e135_") + name + ".asc";
        // A tiled, compressed file stores its cells in blocks and not row by row, so the values
        // reach the command in a different order and layout than from the text grid.
        script += "gdal_translate -q -of GTiff -co TILED=YES -co COMPRESS=DEFLATE " + grid +
                  " tif/n35e135_" + name + ".tif; ";
        // Four pieces cut at column 200 and row 170, and mosaics of all four and of three.
        const char* const windows[] = {"0 0 200 170", "200 0 203 170", "0 170 200 174",
                                       "200 170 203 174"};
        // A window is column offset, row offset, width and height. The widths 200 and 203 make the
        // 403 columns and the heights 170 and 174 the 344 rows, so the pieces cover the tile
        // without gap or overlap.
        std::string all, three;
        for (int p = 0; p < 4; ++p) {
            const std::string piece = "pieces/" + std::string(name) + std::to_string(p) + ".tif";
            script += "gdal_translate -q -of GTiff -srcwin " + std::string(windows[p]) + " " +
                      grid + " " + piece + "; ";
            all += " " + piece;
            // Piece 1 is the north-eastern one, columns from 200 on and rows before 170. The
            // condition given to referenceTrace further down describes the same cells, and both
            // must change together.
            if (p != 1) three += " " + piece;
        }
        script += "gdalbuildvrt -q mosaic_" + std::string(name) + ".vrt" + all + "; ";
        // The three remaining pieces still touch all four sides of the tile, so this mosaic keeps
        // the full 403 x 344 size and its row and column numbers equal the tile's. The gap reads
        // as no data.
        script += "gdalbuildvrt -q part_" + std::string(name) + ".vrt" + three + "; ";
    }
    const CommandRun prepared = runCommand(sample.dir.path, "bash -c '" + script + "'");
    ASSERT_EQ(prepared.status, 0) << prepared.err;

    for (const char* gauge : kGauges) {
        SCOPED_TRACE(gauge);
        const std::string args = std::string("--gauge ") + gauge;
        // The three ways to name the inputs: the default search in input/, a prefix that the four
        // rasters share, and one option per raster.
        const CommandRun a = runCommand(sample.dir.path, catchmentCommand(args + " from_asc"));
        const CommandRun t =
            runCommand(sample.dir.path, catchmentCommand(args + " --tile tif/n35e135 from_tif"));
        const CommandRun v = runCommand(
            sample.dir.path, catchmentCommand(args + " --elv mosaic_elv.vrt --dir mosaic_dir.vrt "
                                                     "--upa mosaic_upa.vrt --upg mosaic_upg.vrt "
                                                     "from_vrt"));
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(t.status, 0) << t.err;
        ASSERT_EQ(v.status, 0) << v.err;
        // The comparison covers names as well as contents, so the cut rasters must be called
        // n35e135_* even when they were read from files named mosaic_*.
        const auto expected = filesUnder(sample.at("from_asc"));
        EXPECT_TRUE(expected == filesUnder(sample.at("from_tif")));
        EXPECT_TRUE(expected == filesUnder(sample.at("from_vrt")));
        // The same three names serve the next gauge, and a working directory that is not empty
        // would be refused.
        for (const char* dir : {"from_asc", "from_tif", "from_vrt"})
            fs::remove_all(sample.at(dir));
    }

    // Without the north-east piece the big catchment runs into no data: the missing cells
    // are those the reference trace loses with that piece.
    const CommandRun part =
        runCommand(sample.dir.path, catchmentCommand("--gauge 135.0796 35.0446 --elv part_elv.vrt "
                                                     "--dir part_dir.vrt --upa part_upa.vrt --upg "
                                                     "part_upg.vrt from_part"));
    EXPECT_EQ(part.status, 1);
    EXPECT_EQ(part.out, "");
    // clipArea.dat is what makes a folder usable for topoprep, so its absence shows that no
    // half-made preparation is left.
    EXPECT_FALSE(fs::exists(sample.at("from_part/clipArea.dat")));
    const Grid dir = readGrid(sample.at("input/n35e135_dir.asc"));
    const Grid upg = readGrid(sample.at("input/n35e135_upg.asc"));
    // (183, 286) is the gauge's cell. From the west edge, (135.0796 - 135) x 3600 = 286.56 gives
    // column 286; from the north edge, (35.095556 - 35.0446) x 3600 = 183.44 gives row 183.
    // Another gauge needs another pair here.
    const std::int64_t traced =
        referenceTrace(dir, 183, 286, [](int r, int c) { return r < 170 && c >= 200; });
    // Converted to an integer because std::to_string of a double would print six decimals, which
    // the message does not have.
    const auto count = static_cast<std::int64_t>(upg.at(183, 286));
    // Stops the test if the missing piece takes nothing from this catchment: the message compared
    // below would then have no reason to appear.
    ASSERT_LT(traced, count);
    // Only the first line is compared in full. The advice that follows is merely searched for the
    // tool it names, so its wording may change freely.
    EXPECT_EQ(part.err.substr(0, part.err.find('\n')),
              "The catchment runs into no data: " + std::to_string(traced) +
                  " cells traced, the dataset counts " + std::to_string(count) + " (" +
                  std::to_string(count - traced) + " missing).");
    EXPECT_NE(part.err.find("gdalbuildvrt"), std::string::npos);
}

// One way to make the command fail. `setup` spoils the copied sample first, `args` is the command
// line after the program's name, and status 1 stands for a run that failed, 2 for a command line
// that was wrong.
struct FailureCase {
    const char* name;
    const char* setup;  // a shell script run in the sample copy first
    const char* args;
    int status;
    const char* firstLine;  // of standard error; a prefix when it ends in "..."
    // The last member, with a default, so that only the cases whose setup calls gdal_translate or
    // gdalbuildvrt have to spell it out. They are skipped where those tools are not installed.
    bool needsGdalTools = false;
};

// Adds nothing to the base class; it gives the suite its name and the type that GetParam()
// returns.
class CatchmentFailures : public ::testing::TestWithParam<FailureCase> {};

// Runs the setup, then the command, and checks what a failure must look like: the expected status,
// nothing on standard output, the expected first line on standard error, and a working directory
// that is not made, or not filled if it was there before.
TEST_P(CatchmentFailures, OneMessageLineAndNothingWritten) {
    const FailureCase& c = GetParam();
    if (c.needsGdalTools && !haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    SampleCopy sample;
    if (*c.setup != '\0') {
        // The setup is wrapped in single quotes for bash, which is why the scripts in the table
        // escape with backslashes and double quotes and contain no single quote.
        const CommandRun setup =
            runCommand(sample.dir.path, std::string("bash -c '") + c.setup + "'");
        ASSERT_EQ(setup.status, 0) << setup.err;
    }
    // Taken after the setup and before the command: the case "notEmpty" makes the folder w itself,
    // and there its presence afterwards is right.
    const bool workdirBefore = fs::exists(sample.at("w"));
    const CommandRun run = runCommand(sample.dir.path, catchmentCommand(c.args));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    // Nothing is left of a run that failed, not even the folder made for it.
    if (!workdirBefore) {
        EXPECT_FALSE(fs::exists(sample.at("w")));
    }
    // When there is no line break, find gives npos and substr returns the whole text, so a message
    // without a final newline is still compared.
    const std::string first = run.err.substr(0, run.err.find('\n'));
    std::string expected = c.firstLine;
    // The dots mark an expectation that is only a beginning, used where the rest comes from a
    // library or is a long list of numbers. They are cut off before comparing, so a message that
    // really ended in three dots could not be stated in full.
    if (expected.ends_with("...")) {
        expected.resize(expected.size() - 3);
        EXPECT_EQ(first.substr(0, expected.size()), expected) << run.err;
    } else {
        EXPECT_EQ(first, expected) << run.err;
    }
    // A wrong command line also gets the usage line after its message. Failures with status 1 are
    // not checked for it.
    if (c.status == 2) {
        EXPECT_NE(run.err.find("usage: topoprep-catchment"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(sample.at("w/clipArea.dat")));
    // Checked even where w existed before the run: a folder with foreign files in it must not gain
    // a raster.
    EXPECT_FALSE(fs::exists(sample.at("w/input/n35e135_elv.asc")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatchmentFailures,
    ::testing::Values(
        FailureCase{"pointOutside", "", "--gauge 134.9 35.05 w", 1,
                    "The gauge 134.9 35.05 lies outside the rasters (longitude 135 to ..."},
        FailureCase{"notOneArcSecond", "sed -i s/^cellsize.*/cellsize\\ 0.001/ input/*.asc",
                    "--gauge 135.0907 35.0762 w", 1,
                    "./input/n35e135_elv.asc: cellsize 0.001 degrees is not one arc-second "
                    "(0.0002777777777777778)."},
        FailureCase{"sizesDiffer", "sed -i s/^ncols.*/ncols\\ 402/ input/n35e135_dir.asc",
                    "--gauge 135.0907 35.0762 w", 1,
                    "./input/n35e135_dir.asc: ncols 402 differs from ./input/n35e135_elv.asc "
                    "(403)."},
        FailureCase{"missingFile", "rm input/n35e135_upa.asc", "--gauge 135.0907 35.0762 w", 1,
                    "No raster ./input/n35e135_upa.tif, .vrt or .asc (name it with --upa)."},
        FailureCase{"rasterForPrefix", "",
                    "--tile input/n35e135_dir.asc --gauge 135.0907 35.0762 w", 1,
                    "--tile takes the prefix the four rasters share: --tile input/n35e135, not "
                    "input/n35e135_dir.asc."},
        FailureCase{"twoCandidates", "cp input/n35e135_upg.asc input/n35e135_upg.vrt",
                    "--gauge 135.0907 35.0762 w", 1,
                    "More than one raster for ./input/n35e135_upg: ./input/n35e135_upg.vrt and "
                    "./input/n35e135_upg.asc (name one with --upg)."},
        FailureCase{"garbledValue", "sed -i 10s/^[0-9]*/x/ input/n35e135_dir.asc",
                    "--gauge 135.0907 35.0762 w", 1,
                    "./input/n35e135_dir.asc: value at row 3 col 0 is not a valid number."},
        FailureCase{"invalidCode",
                    "sed -i \"49s/^\\(\\([^ ]* \\)\\{223\\}\\)[^ ]*/\\13/\" "
                    "input/n35e135_dir.asc",
                    "--gauge 135.0907 35.0762 w", 1,
                    "./input/n35e135_dir.asc: direction 3 at row 42 col 223 (inside the study "
                    "area) is none of 1, 2, 4, 8, 16, 32, 64, 128, 0, -1 or no data."},
        FailureCase{"truncatedGeoTiff",
                    "gdal_translate -q -of GTiff input/n35e135_dir.asc d.tif && "
                    "truncate -s 300000 d.tif",
                    "--gauge 135.0907 35.0762 --dir d.tif w", 1, "d.tif: ...", true},
        FailureCase{"vrtSourceMissing",
                    "gdal_translate -q -of GTiff input/n35e135_upa.asc a.tif && "
                    "gdalbuildvrt -q a.vrt a.tif && rm a.tif",
                    "--gauge 135.0907 35.0762 --upa a.vrt w", 1, "a.vrt: ...", true},
        FailureCase{"notEmpty", "mkdir w && touch w/notes.txt", "--gauge 135.0907 35.0762 w", 1,
                    "w is not empty (--force replaces the files this command writes)."},
        FailureCase{"overInputs", "", "--force --gauge 135.0907 35.0762 .", 1,
                    "WORKDIR . holds the input raster ./input/n35e135_elv.asc as "
                    "input/n35e135_elv.asc: choose another WORKDIR."},
        FailureCase{"noStream", "", "--gauge 135.0907 35.0762 --min-area 1000 w", 1,
                    "No stream cell (upstream area of at least 1000 km2) within 10 cells of "
                    "the gauge."},
        FailureCase{"areaMismatch", "", "--gauge 135.0907 35.0762 --area 100 w", 1,
                    "No cell within 30 cells of the gauge has an upstream area within 25% of "
                    "100 km2."},
        FailureCase{"noColumns", "sed -i s/^ncols.*/ncols\\ 0/ input/*.asc",
                    "--gauge 135.0907 35.0762 w", 1,
                    "./input/n35e135_elv.asc: the raster has 0 columns and 344 rows; it needs at "
                    "least one of each."},
        FailureCase{"beyondThePole", "sed -i s/^yllcorner.*/yllcorner\\ 89.914/ input/*.asc",
                    "--gauge 135.0907 89.95 w", 1,
                    "./input/n35e135_elv.asc: its cells reach from latitude 89.914 to "
                    "90.00955555555555, beyond the poles: a raster in degrees lies within -90 "
                    "and 90."},
        FailureCase{"zeroCellsize", "sed -i s/^cellsize.*/cellsize\\ 0/ input/*.asc",
                    "--gauge 135.0907 35.0762 w", 1,
                    "./input/n35e135_elv.asc: cellsize 0 is not a positive number of degrees."},
        // The gauge's cell has a direction, but the area raster no value there.
        FailureCase{"directionWithoutArea",
                    "sed -i \"76s/^\\(\\([^ ]* \\)\\{326\\}\\)[^ ]*/\\1-9999/\" "
                    "input/n35e135_upa.asc",
                    "--no-snap --gauge 135.0907 35.0762 w", 1,
                    "The gauge's own cell (row 69 col 326) has a direction but no upstream area "
                    "in ./input/n35e135_upa.asc, and --no-snap keeps it."},
        FailureCase{"listIsAFolder", "mkdir list", "--gauges list w", 1,
                    "list is not a regular file (a gauge list is a CSV file)."},
        FailureCase{"listIsADevice", "", "--gauges /dev/zero w", 1,
                    "/dev/zero is not a regular file (a gauge list is a CSV file)."},
        FailureCase{"listIsAPipe", "mkfifo list", "--gauges list w", 1,
                    "list is not a regular file (a gauge list is a CSV file)."},
        FailureCase{"listTooLarge", "truncate -s 65M list", "--gauges list w", 1,
                    "list is larger than 64 MiB: split the gauge list."},
        FailureCase{"gridIsADevice", "ln -s /dev/zero zero.asc",
                    "--dir zero.asc --gauge 135.0907 35.0762 w", 1,
                    "zero.asc: header ncols is missing."},
        FailureCase{"gridValueEndless",
                    "head -c 6000 /dev/zero | tr \"\\0\" 7 >long && "
                    "{ head -6 input/n35e135_dir.asc; cat long; tail -n +7 input/n35e135_dir.asc; "
                    "} >d.asc",
                    "--dir d.asc --gauge 135.0907 35.0762 w", 1,
                    "d.asc: value at row 0 col 0 is not a valid number."},
        FailureCase{"radiusTooLarge", "", "--radius 30000 --gauge 135.0907 35.0762 w", 2,
                    "topoprep-catchment: --radius: at most 2000 cells (a search circle of 4001 x "
                    "4001 cells)."},
        FailureCase{"unknownOption", "", "--bogus --gauge 135.0907 35.0762 w", 2,
                    "topoprep-catchment: unknown option --bogus (--help lists them)."},
        FailureCase{"noWorkdir", "", "--gauge 135.0907 35.0762", 2,
                    "topoprep-catchment: WORKDIR is missing."},
        FailureCase{"badNumber", "", "--gauge 135.0907 35.0762 --radius 1.5 w", 2,
                    "topoprep-catchment: --radius: '1.5' is not a whole number of cells."},
        FailureCase{"smallMargin", "", "--gauge 135.0907 35.0762 --margin 1 w", 2,
                    "topoprep-catchment: --margin: at least 2 cells, so that no catchment cell "
                    "lies on the study area's two outer rings."}),
    [](const auto& info) { return std::string(info.param.name); });

// A forced run for another gauge into a used folder: results of the earlier gauge must go, since
// they belong to another study area, while files that none of the tools writes must stay. The
// folder is filled with both kinds first and then listed completely.
TEST(CatchmentRun, ForceReplacesOnlyWhatTheToolsWrite) {
    SampleCopy sample;
    ASSERT_EQ(runCommand(sample.dir.path, catchmentCommand("--gauge 135.0907 35.0762 w")).status,
              0);
    // Running topoprep fills output/ with real results. They are missing from the expected list
    // below, so the forced run has to remove them and not just overwrite its own files.
    ASSERT_EQ(runCommand(sample.at("w"), std::string("'") + TOPOPREP_BINARY + "'").status, 0);
    fs::create_directories(sample.at("w/output/quicklook"));
    writeFile(sample.at("w/output/quicklook/rivers.png"), "old");
    writeFile(sample.at("w/output/quicklook/rivers.gpkg"), "old");
    writeFile(sample.at("w/output/quicklook/.rivers.gpkg.tmp"), "left by a killed run");
    writeFile(sample.at("w/notes.txt"), "mine");
    writeFile(sample.at("w/output/mine.dat"), "mine too");

    const CommandRun run =
        runCommand(sample.dir.path, catchmentCommand("--force --gauge 135.0931 35.0585 w"));
    ASSERT_EQ(run.status, 0) << run.err;
    // Only the names are kept. The rasters are cut anew for the second gauge, so their contents
    // are not compared with the first run's.
    std::set<std::string> left;
    for (const auto& [path, content] : filesUnder(sample.at("w")))
        left.insert(path);
    const std::set<std::string> expected = {"catchment.asc",
                                            "catchment.geojson",
                                            "catchment.gpkg",
                                            "catchment.json",
                                            "catchment.prj",
                                            "clipArea.dat",
                                            "input/",
                                            "input/n35e135_dir.asc",
                                            "input/n35e135_dir.prj",
                                            "input/n35e135_elv.asc",
                                            "input/n35e135_elv.prj",
                                            "input/n35e135_upa.asc",
                                            "input/n35e135_upa.prj",
                                            "input/n35e135_upg.asc",
                                            "input/n35e135_upg.prj",
                                            "notes.txt",
                                            "output/",
                                            "output/arcgis/",
                                            "output/mine.dat"};
    // The sets must be equal, so a leftover fails as well as a loss. output/quicklook/ is not in
    // the list: once its files are removed, the empty folder has to go too, whereas output/ and
    // output/arcgis/ remain for the next run.
    EXPECT_EQ(left, expected);
    EXPECT_EQ(readFile(sample.at("w/notes.txt")), "mine");
}

// The heap is laid out for huge pages only when address space is not limited: under a
// limit the same run works as before, with the same files.
TEST(CatchmentRun, ALimitOnAddressSpaceGivesTheSameWorkdir) {
#ifdef TOPOPREP_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
    SampleCopy sample;
    // A command that lacks only its last word. The trailing blank matters, since the name of the
    // working directory is appended to it twice below.
    const std::string gauge = catchmentCommand("--gauge 135.1068 35.0262 --area 17 ");
    const CommandRun free = runCommand(sample.dir.path, gauge + "free");
    ASSERT_EQ(free.status, 0) << free.err;
    // ulimit -v counts in KiB and acts on the shell that runs the command and on its children. The
    // test program itself and the unlimited run before are not affected.
    const CommandRun limited =
        runCommand(sample.dir.path, "ulimit -v 600000 && " + gauge + "limited");
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(filesUnder(sample.at("limited")), filesUnder(sample.at("free")));
#endif
}

// Under any limit on address space, a batch of many gauges ends in its table, or in a
// message that names the limit: never in an abort. Tight limits give up catchments.gpkg (its
// layers are kept in memory) and still write the table, row by row.
TEST(CatchmentBatch, ALimitOnAddressSpaceGivesATableOrAMessageNamingIt) {
#ifdef TOPOPREP_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
    // The gauges all lie west of the tile, so no catchment is traced and memory goes into the
    // list, the table and the layers. Each limit must end in one of three ways: table and layers,
    // table alone with a message, or no table and a single line that names the limit.
    SampleCopy sample;
    std::string list = "id,lon,lat\n";
    for (int i = 0; i < 20000; ++i)
        list += "g" + std::to_string(i) + ",134.9,35.05\n";
    writeFile(sample.at("gauges.csv"), list);
    // `tables` guards against a loop in which each limit was too tight to test anything but the
    // refusal; `layersGivenUp` is only reported.
    int tables = 0, layersGivenUp = 0;
    for (const int kib : {175000, 185000, 195000, 210000, 240000, 400000}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        // The outcome is judged by which files exist, so those of the previous limit must be gone
        // first.
        fs::remove_all(sample.at("batch"));
        const CommandRun run =
            runCommand(sample.dir.path, "ulimit -v " + std::to_string(kib) + " && " +
                                            catchmentCommand("--gauges gauges.csv batch"));
        EXPECT_EQ(run.status, 1);  // every gauge lies off the tile
        // Whole MiB, rounded down by integer division: 175000 / 1024 gives 170. The message has to
        // round the same way to match.
        const std::string limit =
            "(the address space is limited to " + std::to_string(kib / 1024) + " MiB by ulimit -v)";
        const bool table = fs::exists(sample.at("batch/catchments.csv"));
        if (table) {
            ++tables;
            // The header and 20000 rows: once the table stands under its final name it must be
            // complete, also when the layers failed afterwards.
            EXPECT_EQ(linesOf(readFile(sample.at("batch/catchments.csv"))).size(), 20001u);
            // GDAL or SQLite may stop the process while writing the layers (a failed
            // allocation inside them aborts): told as such, the table standing.
            if (!fs::exists(sample.at("batch/catchments.gpkg"))) {
                // How many limits end here depends on how much the libraries need, so the number
                // is recorded as a property and not checked.
                ++layersGivenUp;
                const std::string givenUp =
                    "batch/catchments.gpkg cannot be made: not enough "
                    "memory " +
                    limit +
                    " for the layers of 20000 gauges; the table "
                    "batch/catchments.csv is complete.\n";
                const std::string aborted =
                    "topoprep-catchment: stopped inside a library (GDAL, PROJ) while writing "
                    "batch/catchments.gpkg, most likely for want of memory " +
                    limit + "; the table batch/catchments.csv is complete.\n";
                // Which of the two comes depends on where memory ran out: a failure that could be
                // reported, or an abort inside a library that ended the process. Both are compared
                // with the whole of standard error, so no further line from a library may slip in.
                EXPECT_TRUE(run.err == givenUp || run.err == aborted) << run.err;
            }
        } else {
            // Without a table the message is the only result: one line, and it must name the
            // limit, so that the user knows what to raise.
            EXPECT_NE(run.err.find(limit), std::string::npos) << run.err;
            EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
        }
    }
    // At least one limit must leave room for the table; otherwise the checks on a finished table
    // would not have run at all.
    EXPECT_GT(tables, 0);
    RecordProperty("layersGivenUp", layersGivenUp);

    // One gauge, with limits about what GDAL and PROJ need to start (they abort when their
    // allocator fails): its working directory, or one line naming the limit.
    for (const int kib : {165000, 175000, 195000, 215000, 240000}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        fs::remove_all(sample.at("w"));
        const CommandRun run = runCommand(
            sample.dir.path, "ulimit -v " + std::to_string(kib) + " && " +
                                 catchmentCommand("--gauge 135.1068 35.0262 --area 17 w"));
        // A success needs only its catchment.json; whether a given limit is enough for GDAL and
        // PROJ is left open. A failure must give status 1, one line with the limit, and no
        // catchment.json.
        if (run.status == 0) {
            EXPECT_TRUE(fs::exists(sample.at("w/catchment.json")));
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("(the address space is limited to " + std::to_string(kib / 1024) +
                               " MiB by ulimit -v)"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
        EXPECT_FALSE(fs::exists(sample.at("w/catchment.json")));
    }
#endif
}

// An abort (GDAL's allocator ends the process so when it fails) ends a run with one line
// and status 1, the batch's table staged but not put in place.
TEST(CatchmentBatch, AnAbortEndsInOneLineAndStatusOne) {
    SampleCopy sample;
    std::string list = "id,lon,lat\n";
    // Ten times the list of the test above, so that the program is still at work when the signal
    // arrives after two seconds. If it had already finished, the expected message would be
    // missing.
    for (int i = 0; i < 200000; ++i)
        list += "g" + std::to_string(i) + ",134.9,35.05\n";
    writeFile(sample.at("gauges.csv"), list);
    // $! is the process started in the background, and wait returns its exit status. A process
    // that simply died of SIGABRT would show as 134 (128 + 6), so "status 1" proves that the
    // program caught the signal and ended by its own exit.
    const CommandRun run = runCommand(
        sample.dir.path, catchmentCommand("--gauges gauges.csv batch") +
                             " >/dev/null & sleep 2; kill -ABRT $!; wait $!; echo status $?");
    // The program's own output goes to /dev/null, which leaves the echoed status as the only text
    // on standard output.
    EXPECT_EQ(run.out, "status 1\n");
    EXPECT_EQ(run.err, "topoprep-catchment: stopped inside a library (GDAL, PROJ).\n");
    // The table must not appear under its final name unless it is complete; a reader could not
    // tell a cut-off one from a finished one.
    EXPECT_FALSE(fs::exists(sample.at("batch/catchments.csv")));
}

// The next step as printed runs as typed: with the programs on PATH by their names, else
// by their places.
TEST(CatchmentRun, TheNextLineRunsAsPrinted) {
    SampleCopy sample;
    const std::string bin = fs::path(TOPOPREP_CATCHMENT_BINARY).parent_path().string();
    // Off the PATH the printed line must name the programs by their folder, on the PATH by their
    // bare names. Both lines are then executed as they were printed.
    for (const bool onPath : {false, true}) {
        SCOPED_TRACE(onPath);
        const std::string work = onPath ? "on_path" : "off_path";
        // The assignment ends with a semicolon, so it holds for the rest of that shell's command
        // line and not for the first program only. It has to be put before the next step again,
        // which runs in a new shell.
        const std::string path = onPath ? "PATH='" + bin + "':\"$PATH\"; " : "";
        const CommandRun made = runCommand(
            sample.dir.path, path + catchmentCommand("--gauge 135.1068 35.0262 " + work));
        ASSERT_EQ(made.status, 0) << made.err;
        const std::size_t at = made.out.find("Next: ");
        ASSERT_NE(at, std::string::npos) << made.out;
        // "Next: " has 6 characters, so the text starts at at + 6 and its length is the position
        // of the line end less at and 6.
        const std::string next = made.out.substr(at + 6, made.out.find('\n', at) - at - 6);
        // Compares two truth values: the folder is absent from the line exactly when the programs
        // are on the PATH.
        EXPECT_EQ(next.find(bin) == std::string::npos, onPath) << next;
        // Started in the folder where topoprep-catchment ran, because the printed line begins with
        // a cd into the working directory relative to it.
        const CommandRun run = runCommand(sample.dir.path, path + next);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(fs::exists(sample.at(work + "/output/quicklook/rivers.png")));
    }
}

// make install's programs work from their folder alone: on PATH by their names, the
// vector rivers through topoprep-view-gis beside topoprep-view.
TEST(CatchmentRun, InstalledProgramsRunFromTheirFolder) {
    TempDir prefix;
    // The prefix given here replaces the one the build was configured with, so the installation
    // goes into a temporary folder and needs no special rights.
    const CommandRun install =
        runCommand(prefix.path, std::string("cmake --install '") + TOPOPREP_BUILD_DIR +
                                    "' --prefix '" + prefix.path.string() + "'");
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string bin = (prefix.path / "bin").string();
    // topoprep-view-gis is listed although the user never types it: topoprep-view needs it in the
    // same folder for the vector rivers.
    for (const char* program :
         {"topoprep", "topoprep-view", "topoprep-view-gis", "topoprep-catchment"})
        EXPECT_TRUE(fs::exists(prefix.path / "bin" / program)) << program;
    SampleCopy sample;
    const std::string path = "PATH='" + bin + "':\"$PATH\"; ";
    // Called by its bare name, so that the shell finds the installed copy through PATH, where the
    // other tests start the program from the build folder.
    const CommandRun made =
        runCommand(sample.dir.path, path + "topoprep-catchment --gauge 135.1068 35.0262 w");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("Next: cd w && topoprep && topoprep-view --vrt --vector\n"),
              std::string::npos)
        << made.out;
    const CommandRun run = runCommand(
        sample.dir.path, path + "cd w && topoprep >/dev/null && topoprep-view --vrt --vector");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // rivers.gpkg is written only for --vector, so its presence shows that the installed programs
    // also found each other.
    EXPECT_TRUE(fs::exists(sample.at("w/output/quicklook/rivers.gpkg")));
}

// A station's name is text, never a command: one that holds a quoted line break and a row
// of its own ("../victim,ok") stays in the name column, and the printed loop, which reads
// the list of good ids, writes nothing outside WORKDIR.
constexpr const char* kBatchTableHeader =
    "id,status,reason,lon,lat,snapped_lon,snapped_lat,moved_m,upa_km2,reported_km2,area_error,"
    "cells,cols,rows,hint,name,confidence,rival_km2\n";

// Takes a station name that would be a second row and a path if it were read without care, and
// follows it through the id, the list of good ids, the table and the printed shell loop, which is
// then executed.
TEST(CatchmentBatch, ANameCannotSteerThePrintedLoop) {
    SampleCopy sample;
    const std::string hostile = "Kamo\n../victim,ok,x";
    // The list has no id column, so the id must be made from the name. The quotes keep the line
    // break inside one CSV field.
    writeFile(sample.at("hostile.csv"), "name,lon,lat\n\"" + hostile + "\",135.0907,35.0762\n");
    const CommandRun batch =
        runCommand(sample.dir.path, catchmentCommand("--gauges hostile.csv batch"));
    ASSERT_EQ(batch.status, 0) << batch.out << batch.err;
    // The id made of the name is a plain folder name; the name keeps its text, quoted.
    std::string id = readFile(sample.at("batch/ok_gauges.txt"));
    ASSERT_TRUE(id.ends_with("\n"));
    // Only the last line break is dropped. If the name had produced a second line in the list, a
    // line break would remain in `id` and the check of its characters would fail.
    id.pop_back();
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789._-"),
              std::string::npos)
        << id;
    const std::string table = readFile(sample.at("batch/catchments.csv"));
    // The first row must follow the header directly and begin with the made id, so nothing from
    // the name comes before it.
    EXPECT_TRUE(table.starts_with(std::string(kBatchTableHeader) + id + ",ok,")) << table;
    // The name is the third field from the end. The two after it, confidence and rival_km2, are
    // empty here because the gauge was given without an area.
    EXPECT_TRUE(table.ends_with(",\"" + hostile + "\",,\n")) << table;
    const std::size_t loop = batch.out.find("\n  cd batch && for id in $(cat ok_gauges.txt); do ");
    ASSERT_NE(loop, std::string::npos) << batch.out;
    // The folder the name points at from WORKDIR, there to be written into.
    fs::create_directories(sample.at("victim"));
    // The match begins at a line break, so loop + 3 skips it and two blanks, and the search for
    // the end starts at loop + 1 so as not to find that same break. What runs is the printed line,
    // unchanged.
    const CommandRun next = runCommand(
        sample.dir.path, batch.out.substr(loop + 3, batch.out.find('\n', loop + 1) - loop - 3));
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    // The log shows that the loop did run for the good id; without this check an idle loop would
    // also leave the folder beside it empty.
    EXPECT_NE(readFile(sample.at("batch/" + id + "/topoprep.log")), "");
    EXPECT_TRUE(fs::is_empty(sample.at("victim")));
    // The list belongs to the batch: a file of that name not its own is refused.
    fs::create_directories(sample.at("other"));
    writeFile(sample.at("other/ok_gauges.txt"), "mine\n");
    const CommandRun refused =
        runCommand(sample.dir.path, catchmentCommand("--gauges hostile.csv other"));
    // Refused although the folder holds nothing else, and the foreign file keeps its text. The
    // batch must not take a file for its own by the name alone.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(readFile(sample.at("other/ok_gauges.txt")), "mine\n");
}

// The batch is compared with what single runs make of the same gauges, then repeated, extended,
// run with another margin and forced, all in one folder. The steps build on each other: each later
// check relies on the files that the earlier ones left.
TEST(CatchmentBatch, EveryGoodGaugeAsASingleCallWouldMakeIt) {
    SampleCopy sample;
    // The middle gauge's area stated exact, as --area-error 0 states it for one gauge.
    std::string list;
    std::istringstream lines(readFile(kBatchDir / "gauges.csv"));
    int line = 0;
    for (std::string text; std::getline(lines, text); ++line)
        list += text + (line == 0 ? ",area_uncertainty" : line == 5 ? ",0" : ",") + "\n";
    // The fifth gauge is found by counting lines. This stops the test if the example's list is
    // reordered, before a wrong gauge gets the exact area.
    ASSERT_NE(list.find("middle,Middle creek,135.0796,35.0446,12,0\n"), std::string::npos) << list;
    writeFile(sample.at("gauges.csv"), list);
    const CommandRun batch =
        runCommand(sample.dir.path, catchmentCommand("--gauges gauges.csv batch"));
    EXPECT_EQ(batch.status, 1);  // one gauge lies off the tile
    // A gauge that fails is reported on standard output among the others and in the table. The
    // exit status tells of it, but standard error stays empty.
    EXPECT_EQ(batch.err, "");
    EXPECT_NE(batch.out.find("offmap: failed: The gauge 134.9 35.05 lies outside the rasters"),
              std::string::npos)
        << batch.out;
    EXPECT_NE(batch.out.find("1 of 6 gauges failed; the table is batch/catchments.csv\n"),
              std::string::npos)
        << batch.out;
    const std::size_t loop = batch.out.find("\n  cd batch && for id in ");
    ASSERT_NE(loop, std::string::npos) << batch.out;
    // Cut out now and run only at the end of the test, after the list has grown. Since the loop
    // reads the ids from ok_gauges.txt when it runs, it then covers the added gauge too.
    const std::string nextStep =
        batch.out.substr(loop + 3, batch.out.find('\n', loop + 1) - loop - 3);
    const auto rows = csvRows(readFile(sample.at("batch/catchments.csv")));
    ASSERT_EQ(rows.size(), 7u);
    // The checks below address columns by number, so these lines pin the ones that matter. A
    // column inserted before them would shift the indices used in the loop.
    EXPECT_EQ(rows[0].size(), 18u);
    EXPECT_EQ(rows[0][0], "id");
    EXPECT_EQ(rows[0][9], "reported_km2");
    EXPECT_EQ(rows[0][13], "rows");
    EXPECT_EQ(rows[0][14], "hint");
    EXPECT_EQ(rows[0][15], "name");
    int compared = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        ASSERT_EQ(row.size(), 18u) << row[0];
        SCOPED_TRACE(row[0]);
        if (row[0] == "offmap") {
            EXPECT_EQ(row[1], "failed");
            // The reason is compared by its beginning, since the extent of the rasters follows. A
            // failed gauge keeps its row, with the snapped position empty, but gets no folder.
            EXPECT_EQ(row[2].rfind("The gauge 134.9 35.05 lies outside the rasters", 0), 0u);
            EXPECT_EQ(row[5], "");
            EXPECT_FALSE(fs::exists(sample.at("batch/offmap")));
            continue;
        }
        EXPECT_EQ(row[1], "ok");
        // The same gauge alone, its area as the list gives it.
        const std::string single = "single_" + row[0];
        // Rebuilds the command line of a single run from the table's own row: reported_km2 becomes
        // --area where there is one, and the gauge "middle" gets the error of 0 that the added
        // column gave it.
        const std::string area = (row[9].empty() ? "" : " --area " + row[9]) +
                                 (row[0] == "middle" ? " --area-error 0" : "");
        ASSERT_EQ(runCommand(sample.dir.path, catchmentCommand("--gauge " + row[3] + " " + row[4] +
                                                               area + " " + single))
                      .status,
                  0);
        // The same files, but that the GIS layers name the gauge by its id.
        auto withoutLayers = [](std::map<std::string, std::string> files) {
            // A single run calls its gauge "gauge" in the layers and a batch uses the id from the
            // list, so these two files cannot be equal. The id is checked in the GeoJSON
            // separately.
            files.erase("catchment.gpkg");
            files.erase("catchment.geojson");
            return files;
        };
        const auto batchFiles = filesUnder(sample.at("batch/" + row[0]));
        EXPECT_TRUE(withoutLayers(filesUnder(sample.at(single))) == withoutLayers(batchFiles));
        EXPECT_NE(batchFiles.at("catchment.geojson").find("\"id\":\"" + row[0] + "\""),
                  std::string::npos);
        EXPECT_EQ(row[11],
                  jsonNumber(readFile(sample.at(single + "/catchment.json")), "cells_traced"));
        // An error of 0 that was stated and one that was not stated must stay different: the first
        // is written as 0.0, the second as null.
        EXPECT_NE(batchFiles.at("catchment.json")
                      .find(row[0] == "middle" ? "\"area_error\": 0.0," : "\"area_error\": null,"),
                  std::string::npos);
        ++compared;
    }
    // Five good gauges out of six, so the comparison cannot pass by skipping rows.
    EXPECT_EQ(compared, 5);

    // Again: every good gauge's folder holds its finished preparation, which stands.
    const auto table = filesUnder(sample.at("batch"));
    const CommandRun again =
        runCommand(sample.dir.path, catchmentCommand("--gauges gauges.csv batch"));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("main: ok (unchanged), "), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("1 of 6 gauges failed"), std::string::npos);
    const auto againRows = csvRows(readFile(sample.at("batch/catchments.csv")));
    ASSERT_EQ(againRows.size(), rows.size());
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r][0]);
        std::vector<std::string> expected = rows[r];
        // For a good gauge the reason column is used to say that nothing was redone; the rest of
        // the row must equal the first run's, including the numbers that were not computed afresh.
        // The failed row keeps its reason.
        if (expected[1] == "ok") expected[2] = "unchanged";
        EXPECT_EQ(againRows[r], expected);
    }
    for (const auto& [path, content] : table) {
        // The table and the layers cover the batch as a whole and are written again by each run,
        // so only the other files must be as before.
        if (path == "catchments.csv" || path == "catchments.gpkg") continue;
        EXPECT_EQ(readFile(sample.at("batch/" + path)), content) << path;
    }

    // The batch's layers: every gauge a point with its row's fields, every good one an
    // outline, outlet and study area, from the earlier runs' files when unchanged.
    if (haveGdalTools()) {
        // One statement returns all figures in one row, each under its own name, which the lines
        // below search for in the printed text. The last one counts outlines whose geometry type
        // differs from the one their layer declares.
        const CommandRun layers = runCommand(
            sample.at("batch"),
            "ogrinfo -q -dialect sqlite catchments.gpkg -sql \"select (select count(*) from "
            "gauge) as gauges, (select count(*) from catchment) as catchments, (select "
            "count(*) from outlet) + (select count(*) from study_area) as others, (select "
            "sum(ST_IsValid(geom)) from catchment) as valid, (select reason from gauge where "
            "id = 'offmap') as offmap, (select cells from catchment where id = 'main') as "
            "main, (select area_km2 from catchment where id = 'main') as traced_km2, "
            "(select count(*) from catchment where ST_GeometryType(geom) <> (select "
            "geometry_type_name from gpkg_geometry_columns where table_name = 'catchment')) "
            "as nonconforming\"");
        EXPECT_NE(layers.out.find("gauges (Integer) = 6"), std::string::npos) << layers.out;
        EXPECT_NE(layers.out.find("catchments (Integer) = 5"), std::string::npos);
        // Five outlets and five study areas, one of each for a good gauge; the failed one appears
        // only in the gauge layer.
        EXPECT_NE(layers.out.find("others (Integer) = 10"), std::string::npos);
        EXPECT_NE(layers.out.find("valid (Integer) = 5"), std::string::npos);
        EXPECT_NE(layers.out.find("offmap (String) = The gauge 134.9 35.05 lies outside"),
                  std::string::npos);
        EXPECT_NE(layers.out.find("main (Integer64) = " + rows[1][11]), std::string::npos);
        EXPECT_NE(layers.out.find("nonconforming (Integer) = 0"), std::string::npos);
        const auto main = nlohmann::json::parse(readFile(sample.at("batch/main/catchment.json")));
        const double traced = main["area_km2"].get<double>();
        const std::size_t at = layers.out.find("traced_km2 (Real) = ");
        ASSERT_NE(at, std::string::npos) << layers.out;
        // The label "traced_km2 (Real) = " is 20 characters long. The tolerance is relative, a
        // millionth of the area, because the number passed through printed text.
        EXPECT_NEAR(std::stod(layers.out.substr(at + 20)), traced, 1e-6 * traced);
    }

    // A gauge added to the list is the only one prepared; a changed one is refused
    // unless forced.
    writeFile(sample.at("gauges.csv"),
              readFile(sample.at("gauges.csv")) + "added,Added,135.0931,35.0585,,\n");
    const CommandRun added =
        runCommand(sample.dir.path, catchmentCommand("--gauges gauges.csv batch"));
    EXPECT_NE(added.out.find("added: ok, "), std::string::npos) << added.out;
    EXPECT_NE(added.out.find("1 of 7 gauges failed"), std::string::npos) << added.out;
    // A margin of 3 changes the study area and with it the files. The earlier preparation is not
    // silently replaced: the gauge fails with a message until --force is given, while the folder
    // stays as it was.
    const CommandRun changed =
        runCommand(sample.dir.path, catchmentCommand("--margin 3 --gauges gauges.csv batch"));
    EXPECT_NE(changed.out.find("main: failed: exists, differs: batch/main holds an earlier "
                               "preparation whose files differ from this run's"),
              std::string::npos)
        << changed.out;
    const CommandRun forced = runCommand(
        sample.dir.path, catchmentCommand("--margin 3 --force --gauges gauges.csv batch"));
    EXPECT_NE(forced.out.find("1 of 7 gauges failed"), std::string::npos) << forced.out;
    // With --force and a new margin no folder may be kept from before, so the word must not occur
    // for any gauge.
    EXPECT_EQ(forced.out.find("(unchanged)"), std::string::npos) << forced.out;

    // The next step, run as the first batch printed it, makes every good gauge's outputs
    // and pictures, with their transcripts beside them.
    const CommandRun next = runCommand(sample.dir.path, nextStep);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    // The table is read again here, so that the rows include the gauge added after the printed
    // loop was cut out.
    for (const auto& row : csvRows(readFile(sample.at("batch/catchments.csv")))) {
        if (row[1] != "ok") continue;
        SCOPED_TRACE(row[0]);
        EXPECT_NE(readFile(sample.at("batch/" + row[0] + "/topoprep.log")), "");
        EXPECT_TRUE(fs::exists(sample.at("batch/" + row[0] + "/output/quicklook/rivers.png")));
        EXPECT_TRUE(fs::exists(sample.at("batch/" + row[0] + "/output/quicklook/rivers.gpkg")));
        EXPECT_NE(readFile(sample.at("batch/" + row[0] + "/view.log")), "");
    }
}

// A gauge moved from a hillslope to a river far larger than its cell, without an area to
// tell: warned, alone and in a batch; the batch's hint column keeps every piece of advice a
// single run would print (here the swap of a gauge given as LAT LON).
TEST(CatchmentBatch, EveryHintIsKeptInTheTable) {
    SampleCopy sample;
    const CommandRun hill =
        runCommand(sample.dir.path, catchmentCommand("--gauge 135.1059722 35.0262 hill"));
    ASSERT_EQ(hill.status, 0) << hill.err;
    // The same sentence is expected in three places: after "  Warning: " in the summary, inside
    // catchment.json and in the batch's hint column. The area it names, 0.000781201 km2, is that
    // of about one cell, so the gauge stood on a slope and not on a river.
    const std::string warning =
        "the gauge's cell drains 0.000781201 km2; it was moved to a river of 16.926 km2 3.6 "
        "cells away: give the gauge's area with --area.";
    EXPECT_NE(hill.out.find("  Warning: " + warning + "\n"), std::string::npos) << hill.out;
    EXPECT_NE(readFile(sample.at("hill/catchment.json")).find(warning), std::string::npos);
    // With the area, no warning.
    const CommandRun measured = runCommand(
        sample.dir.path, catchmentCommand("--gauge 135.1059722 35.0262 --area 17 measured"));
    ASSERT_EQ(measured.status, 0) << measured.err;
    EXPECT_EQ(measured.out.find("Warning"), std::string::npos) << measured.out;

    // Stations by name: their folders are named from them, the names kept.
    writeFile(sample.at("gauges.csv"),
              "station,lon,lat\nKamo on the hill,135.1059722,35.0262\nswapped,35.0262,135.1068\n");
    const CommandRun batch =
        runCommand(sample.dir.path, catchmentCommand("--gauges gauges.csv batch"));
    // The swapped row lies outside the rasters and fails, which alone sets the status. The hill
    // gauge succeeds with its warning.
    EXPECT_EQ(batch.status, 1);
    const auto rows = csvRows(readFile(sample.at("batch/catchments.csv")));
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].size(), 18u);
    EXPECT_EQ(rows[0][14], "hint");
    // Blanks become underscores in the id, which also names the folder, while the name column
    // keeps the text of the list.
    EXPECT_EQ(rows[1][0], "Kamo_on_the_hill");
    EXPECT_EQ(rows[1][15], "Kamo on the hill");
    EXPECT_TRUE(fs::exists(sample.at("batch/Kamo_on_the_hill/catchment.json")));
    EXPECT_EQ(rows[1][1], "ok");
    // Exact equality: the table holds the sentence without the indent and the word that introduce
    // it in the summary.
    EXPECT_EQ(rows[1][14], warning);
    EXPECT_EQ(rows[2][1], "failed");
    EXPECT_EQ(rows[2][14],
              "did you swap longitude and latitude? 135.1068 35.0262 lies inside them (--gauge "
              "takes LON LAT).");
}

// Two rivers of nearly the same area on either side of the gauge, and areas given in m2 or
// hectares: refused with what the command would take, or taken when asked, with a warning;
// a batch keeps the advice in its hint column.
TEST(CatchmentRun, AnAmbiguousGaugeOrAnAreaInOtherUnitsIsRefusedWithWhatWouldBeTaken) {
    SampleCopy sample;
    const std::string between = "--gauge 135.07416666666667 35.06777777777778 --area 0.8245 ";
    const std::string kamo = "--gauge 135.1068 35.0262 ";
    const std::string hillside = "--allow-incomplete --gauge 135.02152777777778 35.03930555555556 ";
    // Numbers behind the messages: 0.88858 / 0.8245 = 1.0777 is the +7.77% of the best cell; 25%
    // around 4 km2 reaches from 3 to 5, which 5.42 misses; 16926700 m2 / 1000000 and 1692.67 ha /
    // 100 both give 16.9267 km2; 5.1801 km2 lies between the reaches' 4.65 and 5.91. `said` is
    // compared as the beginning of standard error for status 1 and searched for in the summary for
    // status 0.
    const struct {
        const char* name;
        std::string options;
        int status;
        std::string said;  // the message, or a warning
    } cases[] = {
        {"ambiguous", between, 1,
         "Two rivers fit the gauge almost equally: the best cell is only 3.6:1 against another "
         "river's (--min-confidence 20).\n  the best:\n  135.0740277777778 35.06763888888889 "
         "(row 100 col 266): upstream area 0.88858 km2, error +7.77195%, 1 cells (25.3 m) "
         "away\n  the other river's best:\n  135.07486111111112 35.068472222222226 (row 97 "
         "col 269): upstream area 0.823697 km2, error -0.0974176%, 3.60555 cells (105.6 m) "
         "away\n  give the gauge's position (--position-error) or area more exactly, or take "
         "the best with --accept-ambiguous.\n"},
        {"accepted", between + "--accept-ambiguous", 0,
         "  Warning: another river is almost as likely (3.6:1, below --min-confidence 20): "
         "0.823697 km2 at row 97 col 269, 3.6 cells away; taken by --accept-ambiguous.\n"},
        {"lowered", between + "--min-confidence 3", 0,
         "  Confidence 3.6:1 against another river (row 97 col 269, 0.823697 km2, 3.6 cells "
         "away).\n"},
        {"alongRiver", "--gauge 135.01763888888888 35.05625 --area 6.419943", 0,
         "  Moved along the river 2 cells downstream from where the gauge's position meets "
         "it, to match the reported area.\n"},
        // Smaller than the river at hand: no unit is guessed (as hectares it would fit a
        // hillslope cell); a river that fits lies 700 m away.
        {"small", "--gauge 135.01763888888888 35.05625 --area 4", 1,
         "The cells whose upstream area lies within 25% of 4 km2 lie too far from the gauge: "
         "the most likely cell drains 5.42279 km2.\n"},
        {"squareMetres", kamo + "--area 16926700", 1,
         "The area 16926700 looks like m2: as 16.9267 km2 the gauge snaps to "
         "135.10708333333332 35.02652777777778 (row 248 col 385), 16.9267 km2 (0.0% off).\n  "
         "--area takes km2: give 16.9267, or take it so with --allow-units.\n"},
        // Between two reaches of one river, the area between theirs: taken, and told.
        {"twoReaches", "--gauge 135.095278 35.078611 --area 5.1801", 0,
         "  Warning: another reach of the same river is almost as likely (1.2:1): 5.91404 km2 "
         "15 cells downstream past a confluence, against 4.65329 km2 here; check the gauge's "
         "position and area (--area-error says how good the area is).\n"},
        {"hectares", kamo + "--area 1692.67 --allow-units", 0,
         "  Warning: the area 1692.67 was taken as ha: 16.9267 km2 (--allow-units).\n"},
        // Hectares of a river that as m2 would fit a hillslope of 3 cells beside it: the
        // river, however the options loosen the rest.
        {"hectaresNotCells", hillside + "--area 1986.084 --allow-units --accept-ambiguous", 0,
         "  Warning: the area 1986.084 was taken as ha: 19.8608 km2 (--allow-units).\n"},
        {"hectaresNamed", hillside + "--area 1986.084", 1,
         "The area 1986.084 looks like ha: as 19.8608 km2 the gauge snaps to 135.02152777777778 "
         "35.03930555555556 (row 202 col 77), 19.8608 km2 (0.0% off).\n"},
    };
    // The case's name is also its working directory, so each case starts without a folder, and the
    // files of three of them (accepted, hectares, twoReaches) are read after the loop. Renaming a
    // case means changing those paths.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run =
            runCommand(sample.dir.path, catchmentCommand(c.options + " " + c.name));
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 1) {
            EXPECT_EQ(run.err.substr(0, c.said.size()), c.said);
            // A refusal must leave no folder, even though the message already says which cell
            // would have been taken.
            EXPECT_FALSE(fs::exists(sample.at(c.name)));
        } else {
            EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        }
    }
    const std::string json = readFile(sample.at("accepted/catchment.json"));
    // The file keeps more digits than the 3.6:1 of the message. Only the first ones are compared,
    // so a small numerical change does not fail the test.
    EXPECT_NE(json.find("\"confidence\": 3.63"), std::string::npos) << json;
    EXPECT_NE(json.find("\"rival\": {\n      \"row\": 97,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"accept_ambiguous\": true"), std::string::npos) << json;
    // What is recorded is the area after conversion, 16.9267 km2, not the 1692.67 that was typed.
    EXPECT_NE(readFile(sample.at("hectares/catchment.json")).find("\"reported_km2\": 16.9267"),
              std::string::npos);

    writeFile(sample.at("gauges.csv"),
              "id,lon,lat,area_km2\nbetween,135.07416666666667,35.06777777777778,0.8245\n"
              "metres,135.1068,35.0262,16926700\nreaches,135.095278,35.078611,5.1801\n");
    // The same gauges as a list and without any option that accepts or converts, so the first two
    // are refused and the third is taken with its warning.
    const CommandRun batch =
        runCommand(sample.dir.path, catchmentCommand("--gauges gauges.csv batch"));
    EXPECT_EQ(batch.status, 1);
    const auto rows = csvRows(readFile(sample.at("batch/catchments.csv")));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3][14].rfind("another reach of the same river is almost as likely (1.2:1)", 0),
              0u)
        << rows[3][14];
    EXPECT_NE(readFile(sample.at("twoReaches/catchment.json")).find("\"reach_confidence\": 1.2"),
              std::string::npos);
    // Advice of several lines becomes one field, its lines joined by " | ", so a row of the table
    // stays on one line of text.
    EXPECT_EQ(rows[1][14].rfind("the best: | 135.0740277777778 35.06763888888889 (row 100", 0), 0u)
        << rows[1][14];
    EXPECT_NE(rows[1][14].find(" | give the gauge's position"), std::string::npos);
    // The odds refused for and the rival's area are in the row.
    EXPECT_EQ(rows[1][16].rfind("3.63", 0), 0u) << rows[1][16];
    EXPECT_EQ(rows[1][17].rfind("0.8236", 0), 0u) << rows[1][17];
    // The row refused for its unit has no odds to report: the field stays empty rather than 0,
    // which would read as a result.
    EXPECT_EQ(rows[2][16], "");
    EXPECT_EQ(rows[2][14], "--area takes km2: give 16.9267, or take it so with --allow-units.");
}

// The list is checked as a whole before anything is made: two faults in different rows appear in
// one message, and no batch folder exists afterwards.
TEST(CatchmentBatch, ABadListIsRefusedBeforeAnyWork) {
    SampleCopy sample;
    writeFile(sample.at("gauges.csv"), "id,lon,lat\na,135.1,35.02\nA,135.1,35.02\nb,135;1,35\n");
    const CommandRun run =
        runCommand(sample.dir.path, catchmentCommand("--gauges gauges.csv batch"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Every faulty row at once.
    EXPECT_EQ(run.err,
              "gauges.csv line 3: the id 'A' repeats that of line 2 (ids must differ ignoring "
              "case).\n  gauges.csv line 4: lon '135;1' is not a number.\n");
    EXPECT_FALSE(fs::exists(sample.at("batch")));
    const CommandRun both =
        runCommand(sample.dir.path, catchmentCommand("--gauge 1 2 --gauges gauges.csv batch"));
    // One gauge and a list exclude each other. This is a fault of the command line, so the status
    // is 2, while a faulty list gives 1.
    EXPECT_EQ(both.status, 2);
    // A decimal comma on the command line is named as in a list.
    const CommandRun comma =
        runCommand(sample.dir.path, catchmentCommand("--gauge 135,1068 35.0262 w"));
    EXPECT_EQ(comma.status, 2);
    EXPECT_NE(comma.err.find("--gauge: '135,1068' is not a number: it has a decimal comma; write "
                             "a decimal point (135.1068), as spreadsheets do when set to English "
                             "number formats."),
              std::string::npos)
        << comma.err;
}

// Takes the example workflow through its life in one folder: a first run, one with nothing to do,
// a list that grows, a dataset that changes, a run killed part way and a work folder elsewhere.
// The times of the run.csv files tell which gauges were run again.
TEST(CatchmentBatch, TheSnakefileRunsEveryGoodGaugeOnce) {
#ifdef TOPOPREP_SANITIZED
    GTEST_SKIP() << "the workflow's own logic: the programs it calls are tested sanitized "
                    "elsewhere";
#endif
    if (std::system("command -v snakemake >/dev/null") != 0)
        GTEST_SKIP() << "snakemake is not installed";
    TempDir dir;
    // The workflow is run on copies in a temporary folder, with the sample beside the batch
    // folder, because the test edits both the list and a raster.
    copyBatchExample(dir.path / "batch");
    fs::copy(kSampleDir, dir.path / "sample", fs::copy_options::recursive);
    const std::string bin = fs::path(TOPOPREP_CATCHMENT_BINARY).parent_path().string() + "/";
    // At most two jobs run at once. --config stands last on purpose of the appended text: a
    // further word such as workdir=... at the end is then read as one more setting.
    const std::string command = "snakemake -j 2 --config bin=" + bin;
    const CommandRun first = runCommand(dir.path / "batch", command);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto rows = csvRows(readFile(dir.path / "batch/work/results.csv"));
    ASSERT_EQ(rows.size(), 7u);
    // The batch table's 18 columns followed by six that the workflow adds, numbers 18 to 23.
    ASSERT_EQ(rows[0].size(), 24u);
    EXPECT_EQ(rows[0][18], "topoprep_status");
    EXPECT_EQ(rows[0][21], "outlets");
    EXPECT_EQ(rows[0][22], "host");
    EXPECT_EQ(rows[0][23], "slurm_job_id");
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r][0]);
        const fs::path folder = dir.path / "batch/work" / rows[r][0];
        if (rows[r][0] == "offmap") {
            EXPECT_EQ(rows[r][1], "failed");
            // Empty and not 0: topoprep was not run for this gauge, and a 0 would read as success.
            EXPECT_EQ(rows[r][18], "");
            continue;
        }
        EXPECT_EQ(rows[r][18], "0");
        EXPECT_EQ(rows[r][19], "0");
        // The number of outlets must equal the number of lines of riverNumList.dat, so it is
        // compared with topoprep's own output and not with a fixed figure.
        EXPECT_EQ(rows[r][21],
                  std::to_string(linesOf(readFile(folder / "output/riverNumList.dat")).size()));
        EXPECT_FALSE(rows[r][22].empty());
        EXPECT_EQ(rows[r][23], "");  // no Slurm here
        EXPECT_TRUE(fs::exists(folder / "output/quicklook/basins.png"));
        EXPECT_TRUE(fs::exists(folder / "output/quicklook/arcgis/flowAcc.vrt"));
        EXPECT_TRUE(fs::exists(folder / "output/quicklook/rivers.gpkg"));
    }
    // The same record alone gives the same cell as the workflow's row for it.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // Failed gauges have no cell to compare, and gauges without a reported area are left out
        // because the command below passes one.
        if (rows[r][1] != "ok" || rows[r][9].empty()) continue;
        SCOPED_TRACE(rows[r][0] + " alone");
        const CommandRun alone =
            runCommand(dir.path, catchmentCommand("--tile sample/input/n35e135 --gauge " +
                                                  rows[r][3] + " " + rows[r][4] + " --area " +
                                                  rows[r][9] + " alone_" + rows[r][0]));
        ASSERT_EQ(alone.status, 0) << alone.err;
        // Columns 5 and 6 hold the snapped position. They are compared as text, so the single run
        // must print the same digits as the table.
        EXPECT_NE(alone.out.find("centre " + rows[r][5] + " " + rows[r][6] + ","),
                  std::string::npos)
            << alone.out;
    }
    const CommandRun second = runCommand(dir.path / "batch", command);
    EXPECT_EQ(second.status, 0);
    // Snakemake reports its progress on standard error, so the phrase is searched for there.
    EXPECT_NE(second.err.find("Nothing to be done"), std::string::npos) << second.err;

    // A gauge added to the list is the only one run; the others' runs stand.
    std::map<std::string, fs::file_time_type> runs;
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (rows[r][1] == "ok")
            runs[rows[r][0]] =
                fs::last_write_time(dir.path / "batch/work" / rows[r][0] / "run.csv");
    writeFile(dir.path / "batch/gauges.csv",
              readFile(dir.path / "batch/gauges.csv") + "added,Added creek,135.0931,35.0585,\n");
    const CommandRun third = runCommand(dir.path / "batch", command);
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_TRUE(fs::exists(dir.path / "batch/work/added/run.csv"));
    for (const auto& [id, time] : runs)
        EXPECT_EQ(fs::last_write_time(dir.path / "batch/work" / id / "run.csv"), time) << id;
    // The header and seven gauges, the failed one among them.
    EXPECT_EQ(csvRows(readFile(dir.path / "batch/work/results.csv")).size(), 8u);

    // A changed dataset prepares every gauge again: the gauges whose catchment it changes
    // are replaced and run again, the others stand.
    const fs::path elevation = dir.path / "sample/input/n35e135_elv.asc";
    const auto main = nlohmann::json::parse(readFile(dir.path / "batch/work/main/catchment.json"));
    // Changes the elevation of one cell, the one where the main gauge was put, after the file's
    // six header lines. That cell lies in the main gauge's study area, so its cut raster must
    // change.
    writeFile(elevation, withValue(readFile(elevation), 6, main["snapped"]["row"].get<int>(),
                                   main["snapped"]["col"].get<int>(), "999"));
    // Read after the third run and before the fourth, so the difference found below can come only
    // from the changed dataset.
    const auto mainRun = fs::last_write_time(dir.path / "batch/work/main/run.csv");
    const CommandRun fourth = runCommand(dir.path / "batch", command);
    ASSERT_EQ(fourth.status, 0) << fourth.err;
    EXPECT_NE(fs::last_write_time(dir.path / "batch/work/main/run.csv"), mainRun);
    // The northern gauge's cut rasters come out the same, so its run from the very first call is
    // still the valid one.
    EXPECT_EQ(fs::last_write_time(dir.path / "batch/work/north/run.csv"), runs.at("north"));

    // Killed part way: what docs/batch.md says to do next brings the run to its end.
    fs::remove_all(dir.path / "batch/work");
    const CommandRun killed =
        runCommand(dir.path / "batch",
                   "setsid " + command + " >/dev/null 2>&1 & sleep 2; kill -9 -$!; sleep 0.2");
    // Run once without any repair, to see how the interruption shows. A status of 0 is accepted as
    // well, since where the kill falls is a matter of timing.
    const CommandRun locked = runCommand(dir.path / "batch", command);
    // Snakemake refuses for its lock left behind or, when the kill came after it had let the
    // lock go, for the jobs cut off; the same two commands go on.
    if (locked.status != 0) {
        EXPECT_TRUE(locked.err.find("Directory cannot be locked") != std::string::npos ||
                    locked.err.find("IncompleteFilesException") != std::string::npos)
            << locked.err;
    }
    // --unlock only removes the lock and runs nothing, so the workflow is called again after it,
    // with the option that repeats jobs whose files were cut off.
    const CommandRun unlocked =
        runCommand(dir.path / "batch", "snakemake --unlock --config bin=" + bin + " && " + command +
                                           " --rerun-incomplete");
    EXPECT_EQ(unlocked.status, 0) << unlocked.err;
    EXPECT_EQ(csvRows(readFile(dir.path / "batch/work/results.csv")).size(), 8u);
    // A work folder elsewhere holds all the workflow makes: the example's folder gains
    // nothing but Snakemake's own metadata.
    fs::remove_all(dir.path / "batch/work");
    // The extra word lands behind --config and moves the work folder. The one in the example's
    // folder was removed just before, so its absence afterwards shows that nothing was written
    // there.
    const CommandRun elsewhere = runCommand(
        dir.path / "batch", command + " workdir=" + (dir.path / "elsewhere/work").string());
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(csvRows(readFile(dir.path / "elsewhere/work/results.csv")).size(), 8u);
    EXPECT_TRUE(fs::exists(dir.path / "elsewhere/work/catchments.log"));
    EXPECT_FALSE(fs::exists(dir.path / "batch/work"));
    // What the runs left in the example's folder, git ignores: its files alone are new.
    if (std::system("command -v git >/dev/null") == 0) {
        const CommandRun status = runCommand(
            dir.path / "batch", "git init -q && git status --porcelain --untracked-files=all");
        EXPECT_EQ(status.out,
                  "?? .gitignore\n?? Snakefile\n?? gauges.csv\n?? profiles/sbatch/config.yaml\n"
                  "?? profiles/sbatch/status\n?? profiles/slurm/config.yaml\n")
            << status.err;
    }
}

// Changes one keyword in one header and leaves its number alone. The command must take the value
// as a corner, as it does without the change, and say so in the summary and in catchment.json.
TEST(CatchmentRun, CentreKeywordsAreReadAsTopoprepReadsThemAndTold) {
    SampleCopy sample;
    ASSERT_EQ(
        runCommand(sample.dir.path, "sed -i 3s/xllcorner/XLLCENTER/ input/n35e135_elv.asc").status,
        0);
    const CommandRun run =
        runCommand(sample.dir.path, catchmentCommand("--gauge 135.1068 35.0262 w"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string warning =
        "./input/n35e135_elv.asc: the header gives xllcenter or yllcenter; its value is taken "
        "as the corner, as topoprep takes it, so the rasters lie half a cell off.";
    EXPECT_NE(run.out.find("  Warning: " + warning + "\n"), std::string::npos) << run.out;
    EXPECT_NE(readFile(sample.at("w/catchment.json")).find(warning), std::string::npos);
}

TEST(CatchmentRun, HelpAndVersion) {
    TempDir dir;
    const CommandRun help = runCommand(dir.path, catchmentCommand("--help"));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // An option that is added to the program but not to its help is found only if it is added to
    // this list too.
    for (const char* option : {"--gauge", "--tile", "--elv", "--dir", "--upa", "--upg", "--radius",
                               "--min-area", "--area", "--area-tol", "--no-snap", "--margin",
                               "--allow-incomplete", "--allow-units", "--force"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const CommandRun version = runCommand(dir.path, catchmentCommand("--version"));
    EXPECT_EQ(version.status, 0);
    // Just the name in front is compared, so the test does not change with the version number.
    EXPECT_EQ(version.out.rfind("topoprep-catchment ", 0), 0u);
}

// Upstream areas as a GeoTIFF stores them: integers with a declared scale are read as
// meant (and catchment.json says so); areas in square metres or scaled without saying so
// are refused, or go on with a warning under --allow-units.
TEST(CatchmentRun, UpstreamAreasAreReadAsMeantAndInKm2) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    SampleCopy sample;
    // -scale 0 1 0 1000 multiplies the values by 1000, so 3.725 km2 is stored as the integer 3725.
    // -a_scale only writes the factor into the file and leaves the values alone: scaled.tif and
    // thousandths.tif hold the same integers, and one of them says what they mean.
    const char* const script =
        "set -e; a=input/n35e135_upa.asc; "
        "gdal_translate -q -ot Int32 -scale 0 1 0 1000 $a thousandths.tif; "
        "gdal_translate -q -a_scale 0.001 thousandths.tif scaled.tif; "
        "gdal_translate -q -ot Float32 -scale 0 1 0 1000000 $a m2.tif";
    ASSERT_EQ(runCommand(sample.dir.path, std::string("bash -c '") + script + "'").status, 0);
    const std::string gauge = "--gauge 135.0907 35.0762 ";

    const CommandRun scaled =
        runCommand(sample.dir.path, catchmentCommand(gauge + "--upa scaled.tif s"));
    ASSERT_EQ(scaled.status, 0) << scaled.err;
    // The area is back in km2, which shows that the declared factor was applied before the value
    // was used.
    EXPECT_NE(scaled.out.find("Upstream area 3.725 km2"), std::string::npos) << scaled.out;
    const std::string json = readFile(sample.at("s/catchment.json"));
    EXPECT_NE(json.find("\"raster\": \"upstream_area\",\n      \"scale\": 0.001"),
              std::string::npos)
        << json;

    const CommandRun undeclared =
        runCommand(sample.dir.path, catchmentCommand(gauge + "--upa thousandths.tif u"));
    EXPECT_EQ(undeclared.status, 1);
    // The check sets the area against the cell count: 4771 cells of 0.000780732 km2 make 3.72487
    // km2, and 3725 divided by that is 1000.03. The raster of upstream cells therefore reveals a
    // wrong unit without any help from the user.
    EXPECT_EQ(undeclared.err.substr(0, undeclared.err.find('\n')),
              "The upstream area is not in km2: at the snapped cell it is 3725 for 4771 upstream "
              "cells of 0.000780732 km2 each (ratio 1000.03); is it scaled by about 1000.03 "
              "without saying so?");
    EXPECT_FALSE(fs::exists(sample.at("u")));

    const CommandRun m2 = runCommand(sample.dir.path, catchmentCommand(gauge + "--upa m2.tif m"));
    EXPECT_EQ(m2.status, 1);
    EXPECT_NE(m2.err.find("(ratio 1.00005e+06); it looks like square metres.\n"), std::string::npos)
        << m2.err;
    // The same folder name as in the refused run, which works without --force only because that
    // run left no folder behind.
    const CommandRun allowed =
        runCommand(sample.dir.path, catchmentCommand(gauge + "--allow-units --upa m2.tif m"));
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_NE(allowed.out.find("  Warning: the upstream area is not in km2"), std::string::npos);
}

// Where the gauge lies: outside the rasters, but inside with its coordinates swapped.
TEST(CatchmentRun, SwappedCoordinatesAreTold) {
    SampleCopy sample;
    const CommandRun run =
        runCommand(sample.dir.path, catchmentCommand("--gauge 35.0762 135.0907 w"));
    EXPECT_EQ(run.status, 1);
    // The whole of standard error is compared. The bounds follow from the tile's size: 135 + 403 /
    // 3600 = 135.11194 and 35 + 344 / 3600 = 35.09556.
    EXPECT_EQ(run.err,
              "The gauge 35.0762 135.0907 lies outside the rasters (longitude 135 to "
              "135.11194444444445, latitude 35 to 35.095555555555556).\n"
              "  did you swap longitude and latitude? 135.0907 35.0762 lies inside them "
              "(--gauge takes LON LAT).\n");
}

// The flow below the gauge, changed one cell downstream of it: where it no longer reaches
// an outlet, topoprep would not count the catchment at the gauge, and the command says why
// (or, with --allow-incomplete, warns); a sea cell there makes the gauge an outlet.
TEST(CatchmentRun, ABrokenPathBelowTheGaugeIsNamed) {
    SampleCopy sample;
    // --no-snap keeps the gauge on its own cell. With snapping, the changed direction could move
    // the gauge, and the changed cell would no longer be the one just below it.
    const std::string gauge = "--no-snap --gauge 135.0907 35.0762 ";
    // This run serves only to learn the gauge's row and column from catchment.json, which the
    // edits below need.
    ASSERT_EQ(runCommand(sample.dir.path, catchmentCommand(gauge + "ref")).status, 0);
    const auto json = nlohmann::json::parse(readFile(sample.at("ref/catchment.json")));
    const int row = json["snapped"]["row"].get<int>();
    const int col = json["snapped"]["col"].get<int>();
    const fs::path dirPath = sample.at("input/n35e135_dir.asc");
    // The untouched text is kept, and each case edits a fresh copy of it, so the changes do not
    // add up.
    const std::string directions = readFile(dirPath);
    const Grid grid = readGrid(dirPath);
    // ESRI codes and their steps: 1 east, 2 south-east, 4 south, ... 128 north-east.
    const std::map<int, std::pair<int, int>> steps = {{1, {0, 1}},   {2, {1, 1}},   {4, {1, 0}},
                                                      {8, {1, -1}},  {16, {0, -1}}, {32, {-1, -1}},
                                                      {64, {-1, 0}}, {128, {-1, 1}}};
    const int code = static_cast<int>(grid.at(row, col));
    // Stops here if the gauge's cell has no direction of its own: there would be no cell
    // downstream to change, and steps.at would throw.
    ASSERT_EQ(steps.count(code), 1u);
    const int nextRow = row + steps.at(code).first, nextCol = col + steps.at(code).second;
    int back = 0;  // the code that points from the next cell back to the gauge
    for (const auto& [c, step] : steps)
        if (step.first == -steps.at(code).first && step.second == -steps.at(code).second) back = c;
    const std::string at = "row " + std::to_string(nextRow) + " col " + std::to_string(nextCol);

    struct Case {
        std::string value;
        std::string end;  // empty: the run succeeds without a warning of it
    };
    // The three endings one cell below the gauge: no data there, a direction that points back, and
    // a sea cell. The loop counts as 2 cells downstream because the way goes to the next cell and
    // returns to the gauge.
    for (const Case& c :
         {Case{"-9999", "a cell of no data, 1 cell downstream at " + at},
          Case{std::to_string(back), "a closed loop, 2 cells downstream at row " +
                                         std::to_string(row) + " col " + std::to_string(col)},
          Case{"-1", ""}}) {
        SCOPED_TRACE(c.value);
        writeFile(dirPath, withValue(directions, 6, nextRow, nextCol, c.value));
        fs::remove_all(sample.at("w"));
        const CommandRun run = runCommand(sample.dir.path, catchmentCommand(gauge + "w"));
        if (c.end.empty()) {
            // The sea cell's neighbours become outlets, some of the catchment's among them:
            // told, with the gauge's flowAcc as topoprep will write it.
            EXPECT_EQ(run.status, 0) << run.err;
            const auto made = nlohmann::json::parse(readFile(sample.at("w/catchment.json")));
            // The trace counts what lies upstream by direction, while topoprep turns cells next to
            // the sea cell into outlets, which then take their share away. The gauge's flowAcc
            // must therefore be smaller than the traced count.
            EXPECT_LT(made["gauge_flowAcc"].get<int>(), made["cells_traced"].get<int>());
            EXPECT_NE(run.out.find(" catchment cells drain to outlets that topoprep makes next to "
                                   "-1 (sea) cells: topoprep would give the gauge a flowAcc of " +
                                   made["gauge_flowAcc"].dump()),
                      std::string::npos)
                << run.out;
            ASSERT_EQ(runCommand(sample.at("w"), std::string("'") + TOPOPREP_BINARY + "'").status,
                      0);
            const Grid flowAcc = readGrid(sample.at("w/output/arcgis/flowAcc.asc"));
            // These indices are taken as they are, from 0 and from the north, so they fit at()
            // without the conversion that the Row.asc and Col.asc numbers need.
            const int r = made["gauge_in_outputs"]["row"].get<int>();
            const int k = made["gauge_in_outputs"]["col"].get<int>();
            // The predicted value is checked against topoprep's own output, so the rule for
            // outlets beside the sea has to be the same in both programs.
            EXPECT_EQ(flowAcc.at(r, k), made["gauge_flowAcc"].get<double>());
            continue;
        }
        EXPECT_EQ(run.status, 1);
        const std::string first = run.err.substr(0, run.err.find('\n'));
        EXPECT_EQ(first.rfind("Below the gauge the flow ends at " + c.end, 0), 0u) << first;
        // Without an outlet below it, the gauge would be left with a count of 1. The message has
        // to give this consequence besides the place where the flow breaks off.
        EXPECT_NE(first.find("): topoprep would give the gauge a flowAcc of 1 instead of the "),
                  std::string::npos)
            << first;
        EXPECT_FALSE(fs::exists(sample.at("w")));
        const CommandRun allowed =
            runCommand(sample.dir.path, catchmentCommand("--allow-incomplete " + gauge + "w"));
        EXPECT_EQ(allowed.status, 0) << allowed.err;
        // The same finding as a warning, with a small first letter because it follows the word
        // "Warning:".
        EXPECT_NE(allowed.out.find("  Warning: below the gauge the flow ends at " + c.end),
                  std::string::npos)
            << allowed.out;
    }
    writeFile(dirPath, directions);
}

// The rasters' coordinate system goes with the cut: named in the summary when it is not
// WGS 84 (or when there is none, then taken as WGS 84), recorded in catchment.json, and in
// .prj files that GDAL reads back.
TEST(CatchmentRun, TheCoordinateSystemIsCarriedThrough) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    SampleCopy sample;
    // The rasters are given two coordinate systems, and one WGS 84 raster is set aside for the
    // mixed case. The loop variable $r survives because the whole script goes to bash in single
    // quotes, so the outer shell does not replace it.
    const char* const script =
        "set -e; mkdir jgd wgs; for r in elv dir upa upg; do "
        "gdal_translate -q -a_srs EPSG:6668 input/n35e135_$r.asc jgd/n35e135_$r.tif; "
        "gdal_translate -q -a_srs EPSG:4326 input/n35e135_$r.asc wgs/n35e135_$r.tif; done; "
        "cp wgs/n35e135_upa.tif mixed_upa.tif";
    ASSERT_EQ(runCommand(sample.dir.path, std::string("bash -c '") + script + "'").status, 0);
    const std::string gauge = "--gauge 135.0907 35.0762 ";
    struct Case {
        const char* tile;
        const char* line;  // of the summary, empty for none
        int epsg;
    };
    // WGS 84 is the silent case. Another system is named with its code, and rasters without one
    // are taken as WGS 84, which has to be told because it is an assumption.
    for (const Case& c : {Case{"jgd",
                               "  Coordinate system: JGD2011 (EPSG:6668), geographic; the "
                               "cut rasters and outlines keep it.\n",
                               6668},
                          Case{"wgs", "", 4326},
                          Case{"input",
                               "  Coordinate system: none given; taken as WGS 84 "
                               "(EPSG:4326).\n",
                               4326}}) {
        SCOPED_TRACE(c.tile);
        const std::string work = std::string("w_") + c.tile;
        const CommandRun run = runCommand(
            sample.dir.path, catchmentCommand(gauge + "--tile " + c.tile + "/n35e135 " + work));
        ASSERT_EQ(run.status, 0) << run.err;
        if (*c.line != '\0')
            EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        else
            EXPECT_EQ(run.out.find("Coordinate system"), std::string::npos) << run.out;
        const auto json = nlohmann::json::parse(readFile(sample.at(work + "/catchment.json")));
        EXPECT_EQ(json["crs"]["epsg"], c.epsg);
        for (const char* file : {"catchment.asc", "input/n35e135_elv.asc"}) {
            // The header of an ESRI ASCII grid has no field for a coordinate system, so what GDAL
            // reports here comes from the .prj file next to it.
            const CommandRun srs =
                runCommand(sample.at(work), std::string("gdalsrsinfo -o epsg ") + file);
            EXPECT_NE(srs.out.find("EPSG:" + std::to_string(c.epsg)), std::string::npos)
                << file << ": " << srs.out << srs.err;
        }
    }
    const CommandRun mixed = runCommand(
        sample.dir.path, catchmentCommand(gauge + "--tile jgd/n35e135 --upa mixed_upa.tif m"));
    // One raster of the four in another system is enough for a refusal: cells of equal row and
    // column would otherwise lie at different places. The message names the odd file and the one
    // it was compared with.
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.err,
              "mixed_upa.tif: its coordinate system WGS 84 (EPSG:4326) differs from "
              "jgd/n35e135_elv.tif's (JGD2011 (EPSG:6668)).\n");
}

// Twice the signed area of a GeoJSON ring ([[lon, lat], ...], closed), positive when
// counter-clockwise.
double twiceArea(const nlohmann::json& ring) {
    // Adds x1 y2 - x2 y1 over the ring's edges. For the unit square 0 0, 1 0, 1 1, 0 1, 0 0 the
    // terms are 0, 1, 1 and 0, so the sum is 2, twice its area.
    double sum = 0;
    // The loop stops one point early because the last point repeats the first, so the closing edge
    // is already included. A ring that was not closed would lose an edge.
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
        sum += ring[i][0].get<double>() * ring[i + 1][1].get<double>() -
               ring[i + 1][0].get<double>() * ring[i][1].get<double>();
    return sum;
}

// The outline in a GeoPackage (read back through OGR) and in GeoJSON: valid, of exactly the
// catchment's cells, with the gauge, the outlet and the study area beside it.
TEST(CatchmentRun, TheOutlineOpensInAGis) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    SampleCopy sample;
    ASSERT_EQ(runCommand(sample.dir.path, catchmentCommand("--gauge 135.1068 35.0262 --area 17 w"))
                  .status,
              0);
    // Kept as text, since it goes into the SQL statement, where dividing an area in square degrees
    // by the square of it gives a number of cells.
    const std::string cell = "0.000277777777777778";
    const CommandRun sql = runCommand(
        sample.at("w"),
        "ogrinfo -q -dialect sqlite catchment.gpkg -sql \"select ST_IsValid(geom) as valid, "
        "cells, round(ST_Area(geom) / (" +
            cell + " * " + cell +
            "), 3) as cell_area, "
            "(select count(*) from gauge) + (select count(*) from outlet) + "
            "(select count(*) from study_area) as others, "
            "(select ST_X(geom) || ' ' || ST_Y(geom) from gauge) as gauge, "
            "(select count(*) from catchment where ST_GeometryType(geom) <> (select "
            "geometry_type_name from gpkg_geometry_columns where table_name = 'catchment')) "
            "as nonconforming from catchment\"");
    ASSERT_EQ(sql.status, 0) << sql.err;
    // Several statements are needed together: the outline is valid, its cells field says 21675 and
    // its area is that many cells. An outline that left out or filled a hole would still be valid
    // but miss the area.
    EXPECT_NE(sql.out.find("valid (Integer) = 1"), std::string::npos) << sql.out;
    EXPECT_NE(sql.out.find("cells (Integer64) = 21675"), std::string::npos) << sql.out;
    EXPECT_NE(sql.out.find("cell_area (Real) = 21675"), std::string::npos) << sql.out;
    // One gauge, one outlet and one study area, each in a layer of its own.
    EXPECT_NE(sql.out.find("others (Integer) = 3"), std::string::npos) << sql.out;
    // The gauge layer holds the position as it was given, not the centre of the cell it was moved
    // to.
    EXPECT_NE(sql.out.find("gauge (String) = 135.1068 35.0262"), std::string::npos) << sql.out;
    // GeoPackage wants every feature of the layer's geometry type.
    EXPECT_NE(sql.out.find("nonconforming (Integer) = 0"), std::string::npos) << sql.out;

    const auto geojson = nlohmann::json::parse(readFile(sample.at("w/catchment.geojson")));
    ASSERT_EQ(geojson["features"].size(), 1u);
    const auto& feature = geojson["features"][0];
    EXPECT_EQ(feature["properties"]["cells"], 21675);
    EXPECT_EQ(feature["properties"]["id"], "gauge");
    const auto& geometry = feature["geometry"];
    // A catchment in one piece may come as a Polygon and one in several as a MultiPolygon.
    // Wrapping the first in an array gives both the same nesting: polygons, rings, points.
    const auto polygons = geometry["type"] == "Polygon"
                              ? nlohmann::json::array({geometry["coordinates"]})
                              : geometry["coordinates"];
    double area = 0;
    for (const auto& polygon : polygons) {
        // RFC 7946: outer rings counter-clockwise, holes clockwise, rings closed.
        EXPECT_GT(twiceArea(polygon[0]), 0);
        for (std::size_t h = 1; h < polygon.size(); ++h)
            EXPECT_LT(twiceArea(polygon[h]), 0);
        for (const auto& ring : polygon) {
            EXPECT_EQ(ring.front(), ring.back());
            // Holes run clockwise and have a negative area, so adding all rings subtracts them
            // without a special case.
            area += twiceArea(ring) / 2;
        }
    }
    const double cellsize = 0.000277777777777778;
    // Dividing by a cell's area in square degrees turns the sum into cells. The tolerance of a
    // thousandth of a cell leaves room for rounding and none for a cell too many or too few.
    EXPECT_NEAR(area / (cellsize * cellsize), 21675, 1e-3);
    EXPECT_NEAR(
        nlohmann::json::parse(readFile(sample.at("w/catchment.json")))["area_km2"].get<double>(),
        16.9267, 1e-3);
}

}  // namespace
}  // namespace topoprep::testing

namespace topoprep::testing {
namespace {

// A grid file's values, without its header (its corner and cell size print the raster's
// georeference, which a mosaic gives in other digits).
std::string gridBody(const fs::path& path) {
    const std::string text = readFile(path);
    std::size_t at = 0;
    // Each pass moves to the start of the next line, so after six passes the text begins with the
    // first row of values.
    for (int line = 0; line < 6 && at != std::string::npos; ++line)
        at = text.find('\n', at) + 1;
    return text.substr(at);
}

// The same gauge is run on the tile and on a virtual raster of 70000 x 70000 cells that contains
// the tile, and must give the same cut. Memory use is then bounded, and two oversized margins must
// be refused before the work starts.
TEST(CatchmentRun, AMosaicOfBillionsOfCellsCostsTheCatchmentOnly) {
    if (!haveGdalTools()) GTEST_SKIP() << "gdal-bin is not installed";
    SampleCopy sample;
    // A 70000 x 70000 VRT (4.9e9 cells, over 2^32), empty but for the sample tile twice:
    // in its north-west corner and in its south-east one, where the gauge is.
    const int size = 70000, cols = 403, rows = 344;
    const double cell = 0.000277777777777778;
    // The south-eastern copy starts at column 69597 and row 69656, so its cells have indices
    // beyond what 32 bits can count. The copy in the north-western corner holds the same values at
    // small indices, far from the gauge.
    const int xoff = size - cols, yoff = size - rows;
    std::string script = "set -e; ";
    for (const char* name : {"elv", "dir", "upa", "upg"}) {
        script += std::string("gdal_translate -q -of GTiff input/n35e135_") + name + ".asc piece_" +
                  name + ".tif; ";
        const std::string type =
            std::string(name) == "elv" || std::string(name) == "upa" ? "Float32" : "Int32";
        std::ostringstream vrt;
        // 17 significant digits let a double be read back unchanged. The stream's usual 6 would
        // shift the origin by many cells.
        vrt.precision(17);
        // The raster's origin lies xoff cells west and yoff cells north of the tile's corner,
        // which puts the south-eastern copy exactly where the tile really lies. The same gauge
        // coordinates therefore serve both runs.
        vrt << "<VRTDataset rasterXSize=\"" << size << "\" rasterYSize=\"" << size << "\">\n"
            << "  <GeoTransform>" << 135.0 - xoff * cell << ", " << cell << ", 0, "
            << 35.095555555555556 + yoff * cell << ", 0, " << -cell << "</GeoTransform>\n"
            << "  <VRTRasterBand dataType=\"" << type << "\" band=\"1\" blockXSize=\"256\" "
            << "blockYSize=\"256\">\n    <NoDataValue>-9999</NoDataValue>\n";
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{xoff, yoff}})
            vrt << "    <SimpleSource><SourceFilename relativeToVRT=\"1\">piece_" << name
                << ".tif</SourceFilename><SourceBand>1</SourceBand><SrcRect xOff=\"0\" "
                << "yOff=\"0\" xSize=\"" << cols << "\" ySize=\"" << rows << "\"/><DstRect xOff=\""
                << x << "\" yOff=\"" << y << "\" xSize=\"" << cols << "\" ySize=\"" << rows
                << "\"/></SimpleSource>\n";
        vrt << "  </VRTRasterBand>\n</VRTDataset>\n";
        // Named big_elv.vrt and so on, the pattern that --tile big looks for. Writing them before
        // the pieces exist is fine, since they are opened only by the run further down.
        writeFile(sample.at(std::string("big_") + name + ".vrt"), vrt.str());
    }
    ASSERT_EQ(runCommand(sample.dir.path, "bash -c '" + script + "'").status, 0);

    const std::string gauge = "--gauge 135.1068 35.0262 --area 17 ";
    const CommandRun tile = runCommand(sample.dir.path, catchmentCommand(gauge + "from_tile"));
    ASSERT_EQ(tile.status, 0) << tile.err;
    const CommandRun big =
        runCommand(sample.dir.path, catchmentCommand(gauge + "--tile big from_big"));
    ASSERT_EQ(big.status, 0) << big.err;
    // Rows are counted in the big raster, where the copy begins at row 69656, so the number
    // printed starts with 69. It shows that the run used the copy in the south-east.
    EXPECT_NE(big.out.find("from row 69"), std::string::npos) << big.out;
    for (const char* file : {"catchment.asc", "input/n35e135_elv.asc", "input/n35e135_dir.asc",
                             "input/n35e135_upa.asc", "input/n35e135_upg.asc"})
        EXPECT_EQ(gridBody(sample.at(std::string("from_big/") + file)),
                  gridBody(sample.at(std::string("from_tile/") + file)))
            << file;
    // The study area keeps its values although the raster around it is much larger: they must come
    // from the position on the ground and not from the raster's row and column numbers.
    EXPECT_EQ(readFile(sample.at("from_big/clipArea.dat")),
              readFile(sample.at("from_tile/clipArea.dat")));
    // Far below a byte a raster cell (4.9 GB): the blocks the gauge reached, no more.
    rusage usage{};
    // Gives the largest resident size among the child processes waited for so far, including the
    // commands run before, so the bound holds for the biggest of them. Linux counts it in KiB, and
    // 256 x 1024 is 256 MiB.
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KiB";

    // A study area that topoprep could not take, or this process could not check, is
    // refused before any pass over it (not after reading it for minutes).
    const CommandRun wide =
        runCommand(sample.dir.path, catchmentCommand(gauge + "--margin 100000 --tile big wide"));
    EXPECT_EQ(wide.status, 1);
    // The margin of 100000 cells is cut at the raster's edges, which leaves the full 70000 x 70000
    // = 4900000000 cells, more than a signed 32-bit integer can count.
    EXPECT_EQ(wide.err.substr(0, wide.err.find('\n')),
              "The study area (the catchment's box and 100000 cells around it) would be 70000 x "
              "70000 cells, more than the 2147483647 cells topoprep takes.")
        << wide.err;
    EXPECT_FALSE(fs::exists(sample.at("wide")));
#ifndef TOPOPREP_SANITIZED
    const CommandRun limited =
        runCommand(sample.dir.path, "ulimit -v 2000000 && " +
                                        catchmentCommand(gauge + "--margin 20000 --tile big wide"));
    // A margin of 20000 cells reaches that far only to the west and north, as the gauge lies near
    // the south-eastern corner. That makes somewhat over 20000 x 20000, about 400 million cells:
    // within the limit on cells, so it is the memory that must be found too small.
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err.rfind("The study area of ", 0), 0u) << limited.err;
    EXPECT_NE(limited.err.find(" MiB for topoprep's flow network, more than the "),
              std::string::npos)
        << limited.err;
    // 2000000 KiB divided by 1024 is 1953 whole MiB. The message names the limit as its source,
    // since the machine itself may have more memory.
    EXPECT_NE(limited.err.find("(the address space is limited to 1953 MiB by ulimit -v)."),
              std::string::npos)
        << limited.err;
#endif
}

}  // namespace
}  // namespace topoprep::testing

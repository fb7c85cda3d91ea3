// Whole runs of the built binary in a temporary working directory, comparing the
// transcript and the output files byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace topoprep::testing {
namespace {

// A 6 x 5 tile whose 4 x 3 window (tile rows 1..3, columns 1..4) holds values that show
// the parsing and the formatting: signs, ties, exponents, underflow.
TextTile smallTile() {
    TextTile t;
    t.ncols = 6;
    t.nrows = 5;
    t.elevation = {"1", "2",        "3",      "4",       "5",         "6",   //
                   "7", "110.50",   "-0.0",   "486000.5", "1e-05",    "8",   //
                   "9", "12345.25", "0.0001", "+5",       ".75",      "10",  //
                   "11", "5.",      "-9999",  "-9999.0",  "999999.5", "12",  //
                   "13", "14",      "15",     "16",       "17",       "18"};
    t.direction = {"1", "1",  "1",  "1",     "1",   "1",  //
                   "1", "1",  "2",  "4",     "8",   "1",  //
                   "1", "16", "32", "64",    "128", "1",  //
                   "1", "0",  "-1", "-9999", "+1",  "1",  //
                   "1", "1",  "1",  "1",     "1",   "1"};
    t.area = {"0", "0",      "0",        "0",     "0",      "0",  //
              "0", "0.0001", "12345.25", "1e-50", "-1e-50", "0",  //
              "0", "3.4e38", "2.5",      "0",     "1",      "0",  //
              "0", "7",      "8",        "9",     "10",     "0",  //
              "0", "0",      "0",        "0",     "0",      "0"};
    t.count = {"0", "0", "0",  "0",  "0",  "0",  //
               "0", "1", "2",  "3",  "4",  "0",  //
               "0", "5", "6",  "7",  "8",  "0",  //
               "0", "9", "10", "11", "12", "0",  //
               "0", "0", "0",  "0",  "0",  "0"};
    return t;
}

// Half a cell east of column 1's west edge and half a cell south of row 3's south edge.
const std::string kSmallClipArea = "4 3 135.000416666667 35.000138888889\n";

const std::string kEcho =
    "1) Reading location of study area.\n"
    "  Number of column : 4\n"
    "  Number of row : 3\n"
    "  Longitude (degree) of South West corner : 135\n"
    "  Latitude (degree) of South West corner : 35.0001\n";
const std::string kCutHeader =
    "ncols 4\nnrows 3\nxllcorner 135\nyllcorner 35.0001\ncellsize 0.000277778\n"
    "NODATA_value -9999\n";
const std::vector<std::string> kCutFiles = {"cutDem.asc", "cutDir.asc", "cutUpa.asc",
                                            "cutUpg.asc"};

const std::string kStage3 =
    "3) Processing topography data.\n"
    "  Memory allocation.\n"
    "  Setting downstream grid number.\n"
    "  Setting upstream grid number.\n"
    "  Setting the outlet.\n"
    "  Calculating the distance from the outlet.\n"
    "  Calculating basin area.\n"
    "  Setting river number.\n";

std::string cutLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "  Writing ./output/arcgis/" + kCutFiles[static_cast<std::size_t>(i)] + " done.\n";
    return lines;
}

TEST(WholeRun, SmallTileGivesTheTranscriptAndClippedGrids) {
    Workspace work(smallTile(), kSmallClipArea);
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript, kEcho +
                                     "2) Reading topography data.\n"
                                     "  reading 0/5th row data.\n" +
                                     cutLines(4) + kStage3 + "\nProgram ends!\n");
    EXPECT_EQ(readFile(work.at("output/arcgis/cutDem.asc")),
              kCutHeader + " 110.5 -0 486001 1e-05\n 12345.3 0.0001 5 0.75\n 5 -9999 -9999 1e+06\n");
    EXPECT_EQ(readFile(work.at("output/arcgis/cutDir.asc")),
              kCutHeader + " 1 2 4 8\n 16 32 64 128\n 0 -1 -9999 1\n");
    EXPECT_EQ(readFile(work.at("output/arcgis/cutUpa.asc")),
              kCutHeader + " 0.0001 12345.3 0 -0\n 3.4e+38 2.5 0 1\n 7 8 9 10\n");
    EXPECT_EQ(readFile(work.at("output/arcgis/cutUpg.asc")),
              kCutHeader + " 1 2 3 4\n 5 6 7 8\n 9 10 11 12\n");
}

TEST(WholeRun, CrlfTabsExtraBlankLinesInTheElevationHeaderAndNoFinalNewline) {
    TextTile tile = smallTile();
    Workspace work(tile, "4\t3\r\n135.000416666667\r\n35.000138888889");
    std::string elevation = readFile(work.at("input/n35e135_elv.asc"));
    elevation.insert(elevation.find("nrows"), "\r\n\r\n");
    for (auto& c : elevation)
        if (c == ' ') c = '\t';
    elevation.pop_back();  // the final line break
    writeFile(work.at("input/n35e135_elv.asc"), elevation);
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0) << result.transcript;
    EXPECT_EQ(readFile(work.at("output/arcgis/cutDem.asc")),
              kCutHeader + " 110.5 -0 486001 1e-05\n 12345.3 0.0001 5 0.75\n 5 -9999 -9999 1e+06\n");
}

TEST(WholeRun, ProgressLineForEveryHundredTileRows) {
    TextTile tile;
    tile.ncols = 3;
    tile.nrows = 250;
    for (int i = 0; i < 750; ++i) {
        tile.elevation.push_back(std::to_string(i));
        tile.direction.push_back("1");
        tile.area.push_back("0.5");
        tile.count.push_back("1");
    }
    // Zero rows and columns at the tile's south-west corner: empty grids, whole tile read.
    Workspace work(tile, "0 0 135.0001 35.0001\n");
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript,
              "1) Reading location of study area.\n"
              "  Number of column : 0\n"
              "  Number of row : 0\n"
              "  Longitude (degree) of South West corner : 135\n"
              "  Latitude (degree) of South West corner : 35.0001\n"
              "2) Reading topography data.\n"
              "  reading 0/250th row data.\n"
              "  reading 100/250th row data.\n"
              "  reading 200/250th row data.\n" +
                  cutLines(4) + kStage3 + "\nProgram ends!\n");
    EXPECT_EQ(readFile(work.at("output/arcgis/cutUpg.asc")),
              "ncols 0\nnrows 0\nxllcorner 135\nyllcorner 35.0001\ncellsize 0.000277778\n"
              "NODATA_value -9999\n");
}

TEST(WholeRun, MissingStudyAreaFileWaitsForOneCharacter) {
    for (bool asDirectory : {false, true}) {
        Workspace work(smallTile(), "");
        fs::remove(work.at("clipArea.dat"));
        if (asDirectory) fs::create_directory(work.at("clipArea.dat"));
        // With input at its end the wait returns at once; with a key it returns after it.
        for (const std::string input : {"/dev/null", "keys"}) {
            writeFile(work.at("../" + work.path().filename().string() + ".keys"), "\nrest");
            const std::string source =
                input == "keys" ? (work.path().string() + ".keys") : input;
            const RunResult result = work.run(source);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.transcript,
                      "1) Reading location of study area.\nclipArea.dat cannot open.\n\n"
                      "Program ends. Hit any key!\n");
            fs::remove(work.path().string() + ".keys");
        }
    }
}

// A failing run: what is changed, the expected end of the transcript, and how many of the
// clipped grids exist afterwards.
struct FailureCase {
    const char* name;
    std::function<void(TextTile&, std::string&)> changeInput;
    std::function<void(Workspace&)> changeWorkspace;
    std::string expectedEnd;  // the transcript's last lines
    int cutFilesWritten;
};

const std::string kProgress = "2) Reading topography data.\n  reading 0/5th row data.\n";

void setValue(std::vector<std::string>& grid, int row, int col, const std::string& token) {
    grid[static_cast<std::size_t>(row * 6 + col)] = token;
}

void replaceInFile(const fs::path& path, const std::string& from, const std::string& to) {
    std::string content = readFile(path);
    content.replace(content.find(from), from.size(), to);
    writeFile(path, content);
}

const auto noInputChange = [](TextTile&, std::string&) {};
const auto noWorkspaceChange = [](Workspace&) {};

std::vector<FailureCase> failureCases() {
    return {
        {"elevation tile missing", noInputChange,
         [](Workspace& w) { fs::remove(w.at("input/n35e135_elv.asc")); },
         kEcho + "Elevation file cannot open.\n", 0},
        {"elevation tile is a directory", noInputChange,
         [](Workspace& w) {
             fs::remove(w.at("input/n35e135_elv.asc"));
             fs::create_directory(w.at("input/n35e135_elv.asc"));
         },
         kEcho + "Elevation file cannot open.\n", 0},
        {"direction tile missing", noInputChange,
         [](Workspace& w) { fs::remove(w.at("input/n35e135_dir.asc")); },
         kEcho + "Flow Direction file cannot open.\n", 0},
        {"area tile missing", noInputChange,
         [](Workspace& w) { fs::remove(w.at("input/n35e135_upa.asc")); },
         kEcho + "Flow Accumulation Area file cannot open.\n", 0},
        {"count tile missing", noInputChange,
         [](Workspace& w) { fs::remove(w.at("input/n35e135_upg.asc")); },
         kEcho + "Flow Accumulation Grid file cannot open.\n", 0},
        {"study area missing its latitude", [](TextTile&, std::string& c) { c = "4 3 135.000416666667"; },
         noWorkspaceChange,
         "  Longitude (degree) of South West corner : 135\n"
         "clipArea.dat: latitude of South West corner is missing.\n",
         0},
        {"study area with a garbled row count", [](TextTile&, std::string& c) { c = "4 3x 135 35"; },
         noWorkspaceChange,
         "  Number of column : 4\nclipArea.dat: number of row is not a valid number.\n", 0},
        {"study area with a column count beyond 32 bits",
         [](TextTile&, std::string& c) { c = "4294967296 3 135 35"; }, noWorkspaceChange,
         "1) Reading location of study area.\nclipArea.dat: number of column is out of range.\n", 0},
        {"elevation header value garbled", [](TextTile& t, std::string&) { t.cellsize = "1/3600"; },
         noWorkspaceChange,
         kEcho + "./input/n35e135_elv.asc: header cellsize is not a valid number.\n", 0},
        {"direction tile of other width", noInputChange,
         [](Workspace& w) { replaceInFile(w.at("input/n35e135_dir.asc"), "ncols 6", "ncols 7"); },
         kEcho + "./input/n35e135_dir.asc: ncols differs from the elevation file.\n", 0},
        {"count tile of other height, beyond 32 bits", noInputChange,
         [](Workspace& w) {
             replaceInFile(w.at("input/n35e135_upg.asc"), "nrows 5", "nrows 4294967301");
         },
         kEcho + "./input/n35e135_upg.asc: nrows differs from the elevation file.\n", 0},
        {"area and count differ: the first round of lines wins", noInputChange,
         [](Workspace& w) {
             replaceInFile(w.at("input/n35e135_upg.asc"), "ncols 6", "ncols 5");
             replaceInFile(w.at("input/n35e135_upa.asc"), "nrows 5", "nrows 4");
         },
         kEcho + "./input/n35e135_upg.asc: ncols differs from the elevation file.\n", 0},
        {"negative row count", [](TextTile&, std::string& c) { c = "4 -3 135.000416666667 35.000138888889"; },
         noWorkspaceChange, "clipArea.dat: number of row is negative.\n", 0},
        {"study area beyond the tile", [](TextTile&, std::string& c) { c = "6 3 135.000416666667 35.000138888889"; },
         noWorkspaceChange,
         "  Latitude (degree) of South West corner : 35.0001\n"
         "The study area does not lie inside the tile.\n",
         0},
        {"cellsize zero", [](TextTile& t, std::string&) { t.cellsize = "0"; }, noWorkspaceChange,
         "The study area does not lie inside the tile.\n", 0},
        {"study area too large for 32-bit cell numbers",
         [](TextTile& t, std::string& c) {
             t.ncols = 100000;
             t.nrows = 100000;
             c = "50000 50000 135.0001 35.0001";
         },
         noWorkspaceChange, "The study area is too large: rows x cols exceeds 2147483647 cells.\n", 0},
        {"garbage elevation value", [](TextTile& t, std::string&) { setValue(t.elevation, 0, 3, "4,5"); },
         noWorkspaceChange,
         kEcho + kProgress + "./input/n35e135_elv.asc: value at row 0 col 3 is not a valid number.\n", 0},
        {"nan in the area tile", [](TextTile& t, std::string&) { setValue(t.area, 4, 5, "nan"); },
         noWorkspaceChange,
         kProgress + "./input/n35e135_upa.asc: value at row 4 col 5 is not a valid number.\n", 0},
        {"float in the direction tile", [](TextTile& t, std::string&) { setValue(t.direction, 2, 2, "64.0"); },
         noWorkspaceChange,
         kProgress + "./input/n35e135_dir.asc: value at row 2 col 2 is not a valid number.\n", 0},
        {"count beyond 32 bits", [](TextTile& t, std::string&) { setValue(t.count, 3, 0, "2147483648"); },
         noWorkspaceChange,
         kProgress + "./input/n35e135_upg.asc: value at row 3 col 0 is out of range.\n", 0},
        {"elevation overflowing a float", [](TextTile& t, std::string&) { setValue(t.elevation, 1, 1, "1e39"); },
         noWorkspaceChange,
         kProgress + "./input/n35e135_elv.asc: value at row 1 col 1 is out of range.\n", 0},
        {"the earlier column wins over the earlier file",
         [](TextTile& t, std::string&) {
             setValue(t.elevation, 2, 4, "x");
             setValue(t.count, 2, 3, "x");
         },
         noWorkspaceChange,
         kProgress + "./input/n35e135_upg.asc: value at row 2 col 3 is not a valid number.\n", 0},
        {"in the same column the earlier file wins",
         [](TextTile& t, std::string&) {
             setValue(t.area, 2, 3, "x");
             setValue(t.direction, 2, 3, "x");
         },
         noWorkspaceChange,
         kProgress + "./input/n35e135_dir.asc: value at row 2 col 3 is not a valid number.\n", 0},
        {"truncated direction tile", [](TextTile& t, std::string&) { t.direction.resize(27); },
         noWorkspaceChange,
         kProgress + "./input/n35e135_dir.asc: value at row 4 col 3 is missing.\n", 0},
        {"empty elevation tile", noInputChange,
         [](Workspace& w) { writeFile(w.at("input/n35e135_elv.asc"), ""); },
         kEcho + "./input/n35e135_elv.asc: header ncols is missing.\n", 0},
        {"blank line inside the direction header", noInputChange,
         [](Workspace& w) { replaceInFile(w.at("input/n35e135_dir.asc"), "xllcorner", "\nxllcorner"); },
         kProgress + "./input/n35e135_dir.asc: value at row 0 col 0 is not a valid number.\n", 0},
        {"no output/arcgis directory", noInputChange,
         [](Workspace& w) { fs::remove_all(w.at("output/arcgis")); },
         kProgress + "cutDem.asc file cannot open \n", 0},
        {"cutDir.asc cannot be created", noInputChange,
         [](Workspace& w) { fs::create_directory(w.at("output/arcgis/cutDir.asc")); },
         kProgress + cutLines(1) + "cutDir.asc file cannot open \n", 1},
        {"invalid direction code inside the window",
         [](TextTile& t, std::string&) { setValue(t.direction, 2, 3, "3"); }, noWorkspaceChange,
         cutLines(4) +
             "3) Processing topography data.\n  Memory allocation.\n"
             "setElabation: Flow direction is wrong.\nrow = 1 col = 2 dir = 3\n",
         4},
        {"disk full while writing cutUpa.asc", noInputChange,
         [](Workspace& w) { fs::create_symlink("/dev/full", w.at("output/arcgis/cutUpa.asc")); },
         kProgress + cutLines(2) + "cutUpa.asc file cannot be written.\n", 3},
    };
}

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class WholeRunFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WholeRunFailure, EndsWithItsMessageAndStatusOne) {
    const FailureCase& c = GetParam();
    TextTile tile = smallTile();
    std::string clipArea = kSmallClipArea;
    c.changeInput(tile, clipArea);
    Workspace work(tile, clipArea);
    c.changeWorkspace(work);
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 1);
    ASSERT_GE(result.transcript.size(), c.expectedEnd.size()) << result.transcript;
    EXPECT_EQ(result.transcript.substr(result.transcript.size() - c.expectedEnd.size()),
              c.expectedEnd)
        << result.transcript;
    for (std::size_t i = 0; i < kCutFiles.size(); ++i) {
        const fs::path path = work.at("output/arcgis/" + kCutFiles[i]);
        EXPECT_EQ(fs::exists(path) && !fs::is_directory(path),
                  static_cast<int>(i) < c.cutFilesWritten)
            << kCutFiles[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeRunFailure, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return testName(info.param.name);
                         });

TEST(WholeRun, ElevationNodataWrittenAsAFloatIsTakenAsTheInteger) {
    TextTile tile = smallTile();
    tile.nodata = "-9999.0";
    Workspace work(tile, kSmallClipArea);
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0) << result.transcript;
    EXPECT_NE(readFile(work.at("output/arcgis/cutDem.asc")).find("NODATA_value -9999\n"),
              std::string::npos);
}

TEST(WholeRun, WarnsWhenTheCellsizeIsNotOneArcSecond) {
    TextTile tile = smallTile();
    tile.cellsize = "0.0005";
    Workspace work(tile, "2 2 135.0001 35.0001\n");
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0) << result.transcript;
    EXPECT_NE(result.transcript.find(
                  "  Latitude (degree) of South West corner : 35.0001\n"
                  "  Warning: the tile's cellsize is not one arc-second; the study area is placed "
                  "as if it were.\n2) Reading topography data.\n"),
              std::string::npos)
        << result.transcript;
}

TEST(WholeRun, WarnsAboutClosedFlowLoopsAndGoesOn) {
    // A 7 x 6 window whose cells (2,2) and (2,3) drain into each other, fed by (3,2).
    TextTile tile;
    tile.ncols = 6;
    tile.nrows = 7;
    for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 6; ++col) {
            const bool loop = row == 2 && (col == 2 || col == 3);
            tile.elevation.push_back("100");
            tile.direction.push_back(loop ? (col == 2 ? "1" : "16") : (row == 3 && col == 2) ? "64" : "0");
            tile.area.push_back("1");
            tile.count.push_back("1");
        }
    }
    Workspace work(tile, "6 7 135.0001 35.0001\n");
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0) << result.transcript;
    EXPECT_NE(result.transcript.find(
                  "  Setting river number.\n"
                  "  Warning: 3 cells drain into closed flow loops and have no river number.\n"),
              std::string::npos)
        << result.transcript;
}

#ifndef TOPOPREP_SANITIZED
TEST(WholeRun, StudyAreaMemoryThatCannotBeHadIsAnError) {
    // 2 * 10^9 cells of rasters need far more than the 2 GB address space allowed here.
    TextTile tile = smallTile();
    tile.ncols = 50000;
    tile.nrows = 50000;
    Workspace work(tile, "40000 50000 135.0001 35.0001\n");
    const RunResult result = work.run("/dev/null", "ulimit -v 2000000;");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(linesOf(result.transcript).back(), "Memory for the study area cannot be allocated.");
}
#endif

}  // namespace
}  // namespace topoprep::testing

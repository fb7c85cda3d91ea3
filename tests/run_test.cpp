// Whole runs of the built binary in a temporary working directory, comparing the
// transcript and the output files byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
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
    // The window's values each show a rule in cutDem.asc, which has six significant digits: 110.50
    // loses its zero, -0.0 keeps its sign, and ties go away from zero, 486000.5 to 486001 and
    // 12345.25 to 12345.3. 999999.5 becomes 1e+06.
    t.elevation = {"1",  "2",        "3",      "4",        "5",        "6",   //
                   "7",  "110.50",   "-0.0",   "486000.5", "1e-05",    "8",   //
                   "9",  "12345.25", "0.0001", "+5",       ".75",      "10",  //
                   "11", "5.",       "-9999",  "-9999.0",  "999999.5", "12",  //
                   "13", "14",       "15",     "16",       "17",       "18"};
    // The window holds the eight direction codes, the powers of two from 1 to 128, and below them
    // 0, -1, -9999 and +1, the last to show that a plus sign is accepted.
    t.direction = {"1", "1",  "1",  "1",     "1",   "1",  //
                   "1", "1",  "2",  "4",     "8",   "1",  //
                   "1", "16", "32", "64",    "128", "1",  //
                   "1", "0",  "-1", "-9999", "+1",  "1",  //
                   "1", "1",  "1",  "1",     "1",   "1"};
    // 1e-50 and -1e-50 are too small for a float and become 0 and -0 instead of an error; 3.4e38
    // is just below the largest float. Overflow such as 1e39 is refused, as failureCases() shows.
    t.area = {"0", "0",      "0",        "0",     "0",      "0",  //
              "0", "0.0001", "12345.25", "1e-50", "-1e-50", "0",  //
              "0", "3.4e38", "2.5",      "0",     "1",      "0",  //
              "0", "7",      "8",        "9",     "10",     "0",  //
              "0", "0",      "0",        "0",     "0",      "0"};
    // The window's cells are numbered 1 to 12 in reading order, with 0 around them, so a window
    // cut one row or column off shows at once in cutUpg.asc.
    t.count = {"0", "0", "0",  "0",  "0",  "0",  //
               "0", "1", "2",  "3",  "4",  "0",  //
               "0", "5", "6",  "7",  "8",  "0",  //
               "0", "9", "10", "11", "12", "0",  //
               "0", "0", "0",  "0",  "0",  "0"};
    return t;
}

// Half a cell east of column 1's west edge and half a cell south of row 3's south edge.
const std::string kSmallClipArea = "4 3 135.000416666667 35.000138888889\n";

// Six significant digits again: 135.000416666667 is echoed as 135 and 35.000138888889 as 35.0001.
// Failure cases begin with this text where clipArea.dat has to be read whole before the message.
const std::string kEcho =
    "1) Reading location of study area.\n"
    "  Number of column : 4\n"
    "  Number of row : 3\n"
    "  Longitude (degree) of South West corner : 135\n"
    "  Latitude (degree) of South West corner : 35.0001\n";
// Ends with a line break, which the cut grids need before their first row and which layoutB()
// takes off.
const std::string kCutHeader =
    "ncols 4\nnrows 3\nxllcorner 135\nyllcorner 35.0001\ncellsize 0.000277778\n"
    "NODATA_value -9999\n";
// In the order of writing: cutLines() and FailureCase::cutFilesWritten both take the first so many
// of these.
const std::vector<std::string> kCutFiles = {"cutDem.asc", "cutDir.asc", "cutUpa.asc", "cutUpg.asc"};

// A warning about flow loops would follow the last of these lines, so a transcript with kStage4
// right behind it also shows that there was none.
const std::string kStage3 =
    "3) Processing topography data.\n"
    "  Memory allocation.\n"
    "  Setting downstream grid number.\n"
    "  Setting upstream grid number.\n"
    "  Setting the outlet.\n"
    "  Calculating the distance from the outlet.\n"
    "  Calculating basin area.\n"
    "  Setting river number.\n";

// One heading and twelve files; the line for modDem.bin has no "done.". So stage4Lines(1) is the
// heading alone, and stage4Lines(n + 1) ends with the n-th file of kResultFiles.
const std::string kStage4 =
    "4) Writing output files\n"
    "  Writing ./output/modDem.bin\n"
    "  Writing ./output/arcgis/modDem.asc done.\n"
    "  Writing ./output/arcgis/Row.asc done.\n"
    "  Writing ./output/arcgis/Col.asc done.\n"
    "  Writing ./output/arcgis/distance.asc done.\n"
    "  Writing ./output/flowDir.bin done.\n"
    "  Writing ./output/arcgis/flowDir.asc done.\n"
    "  Writing ./output/flowAcc.bin done.\n"
    "  Writing ./output/arcgis/flowAcc.asc done.\n"
    "  Writing ./output/riverNum.bin done.\n"
    "  Writing ./output/arcgis/riverNum.asc done.\n"
    "  Writing ./output/riverNumList.dat done.\n";

// The first `count` lines of kStage4.
std::string stage4Lines(int count) {
    std::string lines;
    std::size_t at = 0;
    // Each step moves `at` just past the next line break, so count 0 gives an empty string. count
    // must stay within the 13 lines: past them find() gives npos, and npos + 1 wraps to 0.
    for (int i = 0; i < count; ++i)
        at = kStage4.find('\n', at) + 1;
    return kStage4.substr(0, at);
}

// Layout B: the header without its final line break, then "\n" and a row per string.
std::string layoutB(const std::string& header, const std::vector<std::string>& rows) {
    // The header must end with a line break, since its last character is dropped unseen. Each row
    // then brings its own break in front, so the text ends without one, unlike the cut grids.
    std::string text = header.substr(0, header.size() - 1);
    for (const std::string& row : rows)
        text += "\n" + row;
    return text;
}

// A binary raster of the given values, listed north first: written southernmost row first.
template <class Value>
std::string binaryOf(int cols, const std::vector<Value>& northFirst) {
    std::string bytes;
    const int rows = static_cast<int>(northFirst.size()) / cols;
    for (int row = rows - 1; row >= 0; --row) {
        for (int col = 0; col < cols; ++col) {
            std::uint32_t bits = 0;
            // Copies the bit pattern, so Value has to be four bytes wide, as float and
            // std::int32_t are here.
            std::memcpy(&bits, &northFirst[static_cast<std::size_t>(row * cols + col)], 4);
            // Lowest byte first, whatever the host's byte order: -9999 is FFFFD8F1 in hex and
            // gives F1 D8 FF FF; 104.5f is 42D10000 and gives 00 00 D1 42.
            for (int b = 0; b < 4; ++b)
                bytes += static_cast<char>(bits >> (8 * b) & 0xFF);
        }
    }
    return bytes;
}

std::string cutLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "  Writing ./output/arcgis/" + kCutFiles[static_cast<std::size_t>(i)] + " done.\n";
    return lines;
}

// Compares the whole transcript, then the cut grids, where the tile's values come through, and
// last the results, which hold no data because this window is too small for a network.
TEST(WholeRun, SmallTileGivesTheTranscriptAndClippedGrids) {
    Workspace work(smallTile(), kSmallClipArea);
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript, kEcho +
                                     "2) Reading topography data.\n"
                                     "  reading 0/5th row data.\n" +
                                     cutLines(4) + kStage3 + kStage4 + "\nProgram ends!\n");
    EXPECT_EQ(
        readFile(work.at("output/arcgis/cutDem.asc")),
        kCutHeader + " 110.5 -0 486001 1e-05\n 12345.3 0.0001 5 0.75\n 5 -9999 -9999 1e+06\n");
    EXPECT_EQ(readFile(work.at("output/arcgis/cutDir.asc")),
              kCutHeader + " 1 2 4 8\n 16 32 64 128\n 0 -1 -9999 1\n");
    EXPECT_EQ(readFile(work.at("output/arcgis/cutUpa.asc")),
              kCutHeader + " 0.0001 12345.3 0 -0\n 3.4e+38 2.5 0 1\n 7 8 9 10\n");
    EXPECT_EQ(readFile(work.at("output/arcgis/cutUpg.asc")),
              kCutHeader + " 1 2 3 4\n 5 6 7 8\n 9 10 11 12\n");

    // Both interior cells lie on the second ring and become outlets that nothing drains
    // into, so the network has no outlet left: every result is no data.
    const std::string noData = " -9999 -9999 -9999 -9999";
    const std::vector<std::string> allNoData = {noData, noData, noData};
    for (const char* name : {"modDem", "distance", "flowDir", "flowAcc", "riverNum"})
        EXPECT_EQ(readFile(work.at(std::string("output/arcgis/") + name + ".asc")),
                  layoutB(kCutHeader, allNoData))
            << name;
    // Rows count from 1 in the south, so the northernmost line holds 3. Row.asc and Col.asc keep
    // their numbers where the other results have no data.
    EXPECT_EQ(readFile(work.at("output/arcgis/Row.asc")),
              layoutB(kCutHeader, {" 3 3 3 3", " 2 2 2 2", " 1 1 1 1"}));
    EXPECT_EQ(readFile(work.at("output/arcgis/Col.asc")),
              layoutB(kCutHeader, {" 1 2 3 4", " 1 2 3 4", " 1 2 3 4"}));
    // modDem.bin holds floats, the other three rasters 32-bit integers: the same -9999 has
    // different bytes in them.
    EXPECT_EQ(readFile(work.at("output/modDem.bin")),
              binaryOf(4, std::vector<float>(12, -9999.0f)));
    for (const char* name : {"flowDir", "flowAcc", "riverNum"})
        EXPECT_EQ(readFile(work.at(std::string("output/") + name + ".bin")),
                  binaryOf(4, std::vector<std::int32_t>(12, -9999)))
            << name;
    EXPECT_EQ(readFile(work.at("output/riverNumList.dat")), "");
}

// A 5 x 5 tile that is its own study area. Inside the edge ring only the centre lies off
// the second ring: it drains south-west into the south-western interior corner (3,1);
// (1,3) has no elevation, so it stays a plain cell and drains south into (2,3). These two
// second-ring cells stay outlets, the other six are cleared.
TextTile fiveByFive(const std::string& nodata) {
    TextTile t;
    t.ncols = 5;
    t.nrows = 5;
    t.nodata = nodata;
    t.elevation = {"90",  "91",     "92",    "93",    "94",     //
                   "95",  "101.25", "102",   "-9999", "96",     //
                   "97",  "103",    "104.5", "105",   "98",     //
                   "99",  "106",    "107",   "108",   "100.5",  //
                   "109", "110",    "111",   "112",   "113"};
    // The -1 and -9999 on the north edge let the test with a nodata of 0 list cells whose own
    // direction was negative.
    t.direction = {"1",  "-1",  "-9999", "4", "64",  //
                   "1",  "2",   "4",     "4", "8",   //
                   "16", "64",  "8",     "1", "1",   //
                   "1",  "128", "1",     "1", "1",   //
                   "1",  "1",   "1",     "1", "0"};
    // Each cell of the count tile holds 1, so the 2 in the expected flowAcc grids is counted by
    // the run itself and not copied from the tile.
    t.area.assign(25, "1.5");
    t.count.assign(25, "1");
    return t;
}

// Half a cell east and north of the tile's south-west corner. With all 5 x 5 cells asked for, the
// window is the whole tile, and a row of the expected grids is the same row of the tile.
const std::string kFiveClipArea = "5 5 135.000138888889 35.000138888889\n";

std::string fiveHeader(const std::string& nodata) {
    return "ncols 5\nnrows 5\nxllcorner 135\nyllcorner 35.0001\ncellsize 0.000277778\n"
           "NODATA_value " +
           nodata + "\n";
}

// The full path through a network that works: two basins of two cells each, (1,3) into (2,3) and
// (2,2) into (3,1), counted in tile rows and columns from 0. The grids below show different
// properties of these four cells.
TEST(WholeRun, FiveByFiveGivesEveryResultFile) {
    Workspace work(fiveByFive("-9999"), kFiveClipArea);
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript,
              "1) Reading location of study area.\n"
              "  Number of column : 5\n"
              "  Number of row : 5\n"
              "  Longitude (degree) of South West corner : 135\n"
              "  Latitude (degree) of South West corner : 35.0001\n"
              "2) Reading topography data.\n"
              "  reading 0/5th row data.\n" +
                  cutLines(4) + kStage3 + kStage4 + "\nProgram ends!\n");
    const std::string h = fiveHeader("-9999");
    const std::string nd5 = " -9999 -9999 -9999 -9999 -9999";
    // Three cells keep their elevation. (1,3) belongs to a basin but has no elevation of its own
    // and stays -9999.
    EXPECT_EQ(readFile(work.at("output/arcgis/modDem.asc")),
              layoutB(h, {nd5, nd5, " -9999 -9999 104.5 105 -9999", " -9999 106 -9999 -9999 -9999",
                          nd5}));
    EXPECT_EQ(readFile(work.at("output/arcgis/Row.asc")),
              layoutB(h, {" 5 5 5 5 5", " 4 4 4 4 4", " 3 3 3 3 3", " 2 2 2 2 2", " 1 1 1 1 1"}));
    const std::string cols = " 1 2 3 4 5";
    EXPECT_EQ(readFile(work.at("output/arcgis/Col.asc")),
              layoutB(h, {cols, cols, cols, cols, cols}));
    // Distance counts the cells down to the outlet, which has 0. The diagonal step from (2,2) to
    // (3,1) counts 1, like the straight one from (1,3).
    EXPECT_EQ(readFile(work.at("output/arcgis/distance.asc")),
              layoutB(h, {nd5, " -9999 -9999 -9999 1 -9999", " -9999 -9999 1 0 -9999",
                          " -9999 0 -9999 -9999 -9999", nd5}));
    // An outlet's direction is replaced by 0: (2,3) held 1 and (3,1) held 128 in the tile. The two
    // cells draining into them keep their codes 4 and 8.
    EXPECT_EQ(readFile(work.at("output/arcgis/flowDir.asc")),
              layoutB(h, {nd5, " -9999 -9999 -9999 4 -9999", " -9999 -9999 8 0 -9999",
                          " -9999 0 -9999 -9999 -9999", nd5}));
    // Flow accumulation includes the cell itself: 1 where nothing flows in, 2 at the outlets.
    EXPECT_EQ(readFile(work.at("output/arcgis/flowAcc.asc")),
              layoutB(h, {nd5, " -9999 -9999 -9999 1 -9999", " -9999 -9999 1 2 -9999",
                          " -9999 2 -9999 -9999 -9999", nd5}));
    // The cells of a basin share the number of its outlet. The two basins are equally large, and
    // the northern outlet gets number 1.
    EXPECT_EQ(readFile(work.at("output/arcgis/riverNum.asc")),
              layoutB(h, {nd5, " -9999 -9999 -9999 1 -9999", " -9999 -9999 2 1 -9999",
                          " -9999 2 -9999 -9999 -9999", nd5}));
    const float e = -9999.0f;
    // Values are listed north first and turned over by binaryOf(). Index 12 is row 2, column 2,
    // since 2 * 5 + 2 = 12, and holds 104.5.
    EXPECT_EQ(readFile(work.at("output/modDem.bin")),
              binaryOf(5, std::vector<float>{e,      e, e, e,      e, e, e, e, e, e, e, e, 104.5f,
                                             105.0f, e, e, 106.0f, e, e, e, e, e, e, e, e}));
    const std::int32_t n = -9999;
    // The binary raster has codes of its own: south, 4 in flowDir.asc, is 5 here, and south-west,
    // 8 there, is 6. An outlet is 0 in both.
    EXPECT_EQ(readFile(work.at("output/flowDir.bin")),
              binaryOf(5, std::vector<std::int32_t>{n, n, n, n, n, n, n, n, 5, n, n, n, 6,
                                                    0, n, n, 0, n, n, n, n, n, n, n, n}));
    EXPECT_EQ(readFile(work.at("output/flowAcc.bin")),
              binaryOf(5, std::vector<std::int32_t>{n, n, n, n, n, n, n, n, 1, n, n, n, 1,
                                                    2, n, n, 2, n, n, n, n, n, n, n, n}));
    EXPECT_EQ(readFile(work.at("output/riverNum.bin")),
              binaryOf(5, std::vector<std::int32_t>{n, n, n, n, n, n, n, n, 1, n, n, n, 2,
                                                    1, n, n, 2, n, n, n, n, n, n, n, n}));
    // The south-western interior corner is column 2, row 2; centres in float arithmetic.
    EXPECT_EQ(readFile(work.at("output/riverNumList.dat")),
              "1 2 4 3 486004 126003 135.001 35.0008\n"
              "2 2 2 2 486002 126002 135.001 35.0006\n");
}

// A nodata of 0 collides with the 0 that marks an outlet. The test pins down what follows: the two
// cannot be told apart in flowDir.asc, and the list takes in both.
TEST(WholeRun, NodataZeroMasksWithZeroAndListsEveryNegativeDirection) {
    Workspace work(fiveByFive("0"), kFiveClipArea);
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0) << result.transcript;
    const std::string h = fiveHeader("0");
    const std::string zero5 = " 0 0 0 0 0";
    EXPECT_EQ(readFile(work.at("output/arcgis/flowDir.asc")),
              layoutB(h, {zero5, " 0 0 0 4 0", " 0 0 8 0 0", " 0 0 0 0 0", zero5}));
    // The edge is masked with the nodata value, here 0, while interior cells outside the basins
    // keep -9999 in flowAcc.asc.
    EXPECT_EQ(
        readFile(work.at("output/arcgis/flowAcc.asc")),
        layoutB(h, {zero5, " 0 -9999 -9999 1 0", " 0 -9999 1 2 0", " 0 2 -9999 -9999 0", zero5}));
    // distance is not masked: its own -9999 stays.
    EXPECT_EQ(readFile(work.at("output/arcgis/distance.asc")).substr(h.size() - 1, 31),
              "\n -9999 -9999 -9999 -9999 -9999");
    // flowDir.bin keeps the literal -9999 of `down` inside and masks the edge with 0.
    const std::int32_t n = -9999;
    EXPECT_EQ(readFile(work.at("output/flowDir.bin")),
              binaryOf(5, std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, n, n, 5, 0, 0, n, 6,
                                                    0, 0, 0, 0, n, n, 0, 0, 0, 0, 0, 0}));
    // Every cell whose direction was negative now reads 0 and is listed with the outlets.
    const std::vector<std::string> lines = linesOf(readFile(work.at("output/riverNumList.dat")));
    // 25 cells less (1,3) and (2,2), whose directions are 4 and 8, leave 23. The list goes from
    // north to south and from west to east: outlet (2,3) is cell 13, less the two left out before
    // it, so lines[11].
    ASSERT_EQ(lines.size(), 23u);
    // The accumulation in the list is not masked: flowAcc.asc has 0 at both of these edge cells,
    // the list 1 and -9999.
    EXPECT_EQ(lines[0], "-9999 1 1 5 486001 126005 135 35.0014");
    EXPECT_EQ(lines[1], "-9999 -9999 2 5 486002 126005 135.001 35.0014");
    // River number, cells, column and row counted from 1 in the south-west, then 486000 plus the
    // column, 126000 plus the row, and the centre. The latitude starts from the one in
    // clipArea.dat: 35.000138888889 + 2.5 / 3600 = 35.00083, printed as 35.0008.
    EXPECT_EQ(lines[11], "1 2 4 3 486004 126003 135.001 35.0008");
    EXPECT_EQ(lines[14], "2 2 2 2 486002 126002 135.001 35.0006");
}

TEST(WholeRun, NodataBeyondSixteenBitsIsWrittenWholeAndListsOnlyTheOutlets) {
    // 65536 and -131072 have sixteen low bits of 0: only a nodata of 0 itself may list the
    // no-data directions with the outlets.
    for (const std::string nodata : {"65536", "-131072", "2147483647"}) {
        Workspace work(fiveByFive(nodata), kFiveClipArea);
        const RunResult result = work.run();
        EXPECT_EQ(result.status, 0) << result.transcript;
        const std::string h = fiveHeader(nodata);
        const std::string n = " " + nodata;
        const std::string n5 = n + n + n + n + n;
        // Here the nodata value also fills the interior cells outside the basins, and the outlets'
        // 0 stays distinct from it.
        EXPECT_EQ(
            readFile(work.at("output/arcgis/flowDir.asc")),
            layoutB(h, {n5, n + n + n + " 4" + n, n + n + " 8 0" + n, n + " 0" + n + n + n, n5}));
        EXPECT_EQ(readFile(work.at("output/riverNumList.dat")),
                  "1 2 4 3 486004 126003 135.001 35.0008\n"
                  "2 2 2 2 486002 126002 135.001 35.0006\n")
            << nodata;
    }
}

TEST(WholeRun, CrlfTabsExtraBlankLinesInTheElevationHeaderAndNoFinalNewline) {
    TextTile tile = smallTile();
    // The four numbers may be parted by a tab or a CRLF as well as by a space, and the last one
    // needs no break behind it.
    Workspace work(tile, "4\t3\r\n135.000416666667\r\n35.000138888889");
    std::string elevation = readFile(work.at("input/n35e135_elv.asc"));
    // The first "nrows" is the keyword of the second header line, so the blank lines fall inside
    // the header. They are passed over in this tile, while the direction tile's header does not
    // allow them.
    elevation.insert(elevation.find("nrows"), "\r\n\r\n");
    for (auto& c : elevation)
        if (c == ' ') c = '\t';
    elevation.pop_back();  // the final line break
    writeFile(work.at("input/n35e135_elv.asc"), elevation);
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0) << result.transcript;
    EXPECT_EQ(
        readFile(work.at("output/arcgis/cutDem.asc")),
        kCutHeader + " 110.5 -0 486001 1e-05\n 12345.3 0.0001 5 0.75\n 5 -9999 -9999 1e+06\n");
}

// Progress is printed at rows 0, 100 and 200 of the tile; there is no line for the end at row 250.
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
                  cutLines(4) + kStage3 + kStage4 + "\nProgram ends!\n");
    // An empty grid is its header alone, with the final line break and no line for a row.
    EXPECT_EQ(readFile(work.at("output/arcgis/cutUpg.asc")),
              "ncols 0\nnrows 0\nxllcorner 135\nyllcorner 35.0001\ncellsize 0.000277778\n"
              "NODATA_value -9999\n");
}

TEST(WholeRun, MissingStudyAreaFileWaitsForOneCharacter) {
    // A missing file and a directory in its place must give the same message and status, since
    // neither can be read as a study area.
    for (bool asDirectory : {false, true}) {
        Workspace work(smallTile(), "");
        fs::remove(work.at("clipArea.dat"));
        if (asDirectory) fs::create_directory(work.at("clipArea.dat"));
        // With input at its end the wait returns at once; with a key it returns after it.
        for (const std::string input : {"/dev/null", "keys"}) {
            // The path leads to a sibling of the working directory, named like it plus ".keys", so
            // the input does not lie inside the directory under test. The line break is the one
            // key awaited; "rest" is more than the run has to wait for.
            writeFile(work.at("../" + work.path().filename().string() + ".keys"), "\nrest");
            const std::string source = input == "keys" ? (work.path().string() + ".keys") : input;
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
    // Acts on the finished working directory, for what a TextTile is not used to express: missing
    // files, directories in their place, headers that differ between tiles.
    std::function<void(Workspace&)> changeWorkspace;
    std::string expectedEnd;  // the transcript's last lines
    // Counts from the front of kCutFiles. A file that was opened but could not be written counts
    // as existing, and so does one linked to /dev/full.
    int cutFilesWritten;
    int resultFilesWritten = 0;
};

// In the order of kStage4, so that a run failing at one file leaves those before it, and
// FailureCase::resultFilesWritten can be a plain count.
const std::vector<std::string> kResultFiles = {
    "modDem.bin",          "arcgis/modDem.asc", "arcgis/Row.asc",      "arcgis/Col.asc",
    "arcgis/distance.asc", "flowDir.bin",       "arcgis/flowDir.asc",  "flowAcc.bin",
    "arcgis/flowAcc.asc",  "riverNum.bin",      "arcgis/riverNum.asc", "riverNumList.dat"};

const std::string kProgress = "2) Reading topography data.\n  reading 0/5th row data.\n";

// 6 is the width of smallTile(), so this fits no tile of another width. Row and column are tile
// indices from 0, as in the messages of the reading stage; the "setElabation" message counts
// inside the window, where tile cell (2,3) is row 1, column 2.
void setValue(std::vector<std::string>& grid, int row, int col, const std::string& token) {
    grid[static_cast<std::size_t>(row * 6 + col)] = token;
}

// Changes the first occurrence only. If `from` is absent, replace() gets npos and throws
// std::out_of_range, so a case does not go on with an unchanged file.
void replaceInFile(const fs::path& path, const std::string& from, const std::string& to) {
    std::string content = readFile(path);
    content.replace(content.find(from), from.size(), to);
    writeFile(path, content);
}

const auto noInputChange = [](TextTile&, std::string&) {};
const auto noWorkspaceChange = [](Workspace&) {};

// Expected ends of several lines pin down how far the run came as well as its message. In the
// truncated direction tile 27 values remain: 4 * 6 + 3 = 27, so row 4, column 3 is the first one
// missing.
std::vector<FailureCase> failureCases() {
    return {
        {"elevation tile missing", noInputChange,
         [](Workspace& w) { fs::remove(w.at("input/n35e135_elv.asc")); },
         kEcho + "Elevation file cannot open.\n", 0},
        {"elevation tile is a directory", noInputChange,
         [](Workspace& w) {
             // The file has to go first, because a directory cannot be created over it.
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
        {"study area missing its latitude",
         [](TextTile&, std::string& c) { c = "4 3 135.000416666667"; }, noWorkspaceChange,
         "  Longitude (degree) of South West corner : 135\n"
         "clipArea.dat: latitude of South West corner is missing.\n",
         0},
        {"study area with a garbled row count",
         [](TextTile&, std::string& c) { c = "4 3x 135 35"; }, noWorkspaceChange,
         "  Number of column : 4\nclipArea.dat: number of row is not a valid number.\n", 0},
        {"study area with a column count beyond 32 bits",
         [](TextTile&, std::string& c) { c = "4294967296 3 135 35"; }, noWorkspaceChange,
         "1) Reading location of study area.\nclipArea.dat: number of column is out of range.\n",
         0},
        {"elevation header value garbled", [](TextTile& t, std::string&) { t.cellsize = "1/3600"; },
         noWorkspaceChange,
         kEcho + "./input/n35e135_elv.asc: header cellsize is not a valid number.\n", 0},
        {"direction tile of other width", noInputChange,
         [](Workspace& w) { replaceInFile(w.at("input/n35e135_dir.asc"), "ncols 6", "ncols 7"); },
         kEcho + "./input/n35e135_dir.asc: ncols differs from the elevation file.\n", 0},
        {"count tile of other height, beyond 32 bits", noInputChange,
         [](Workspace& w) {
             // 4294967301 is 2^32 + 5: cut to 32 bits it would be 5, the right height, and the
             // difference would be missed.
             replaceInFile(w.at("input/n35e135_upg.asc"), "nrows 5", "nrows 4294967301");
         },
         kEcho + "./input/n35e135_upg.asc: nrows differs from the elevation file.\n", 0},
        {"area and count differ: the first round of lines wins", noInputChange,
         [](Workspace& w) {
             // The area tile comes before the count tile in the order of files, yet the count
             // tile's message is expected: ncols is compared in all tiles before nrows is compared
             // in the first.
             replaceInFile(w.at("input/n35e135_upg.asc"), "ncols 6", "ncols 5");
             replaceInFile(w.at("input/n35e135_upa.asc"), "nrows 5", "nrows 4");
         },
         kEcho + "./input/n35e135_upg.asc: ncols differs from the elevation file.\n", 0},
        {"negative row count",
         [](TextTile&, std::string& c) { c = "4 -3 135.000416666667 35.000138888889"; },
         noWorkspaceChange, "clipArea.dat: number of row is negative.\n", 0},
        {"study area beyond the tile",
         [](TextTile&, std::string& c) { c = "6 3 135.000416666667 35.000138888889"; },
         noWorkspaceChange,
         "  Latitude (degree) of South West corner : 35.0001\n"
         "The study area does not lie inside the tile.\n",
         0},
        {"cellsize zero", [](TextTile& t, std::string&) { t.cellsize = "0"; }, noWorkspaceChange,
         "The study area does not lie inside the tile.\n", 0},
        {"study area too large for 32-bit cell numbers",
         [](TextTile& t, std::string& c) {
             // 50000 * 50000 is 2.5 * 10^9 cells, above 2147483647. The declared tile must be
             // larger still, or the study area would be refused for lying outside it; its 30
             // values stay as they are.
             t.ncols = 100000;
             t.nrows = 100000;
             c = "50000 50000 135.0001 35.0001";
         },
         noWorkspaceChange, "The study area is too large: rows x cols exceeds 2147483647 cells.\n",
         0},
        {"garbage elevation value",
         [](TextTile& t, std::string&) { setValue(t.elevation, 0, 3, "4,5"); }, noWorkspaceChange,
         kEcho + kProgress +
             "./input/n35e135_elv.asc: value at row 0 col 3 is not a valid number.\n",
         0},
        {"nan in the area tile", [](TextTile& t, std::string&) { setValue(t.area, 4, 5, "nan"); },
         noWorkspaceChange,
         kProgress + "./input/n35e135_upa.asc: value at row 4 col 5 is not a valid number.\n", 0},
        {"float in the direction tile",
         [](TextTile& t, std::string&) { setValue(t.direction, 2, 2, "64.0"); }, noWorkspaceChange,
         kProgress + "./input/n35e135_dir.asc: value at row 2 col 2 is not a valid number.\n", 0},
        {"count beyond 32 bits",
         [](TextTile& t, std::string&) { setValue(t.count, 3, 0, "2147483648"); },
         noWorkspaceChange,
         kProgress + "./input/n35e135_upg.asc: value at row 3 col 0 is out of range.\n", 0},
        {"elevation overflowing a float",
         [](TextTile& t, std::string&) { setValue(t.elevation, 1, 1, "1e39"); }, noWorkspaceChange,
         kProgress + "./input/n35e135_elv.asc: value at row 1 col 1 is out of range.\n", 0},
        {"the earlier column wins over the earlier file",
         [](TextTile& t, std::string&) {
             // Reading goes cell by cell through the four tiles together, so column 3 of the last
             // tile is met before column 4 of the first.
             setValue(t.elevation, 2, 4, "x");
             setValue(t.count, 2, 3, "x");
         },
         noWorkspaceChange,
         kProgress + "./input/n35e135_upg.asc: value at row 2 col 3 is not a valid number.\n", 0},
        {"in the same column the earlier file wins",
         [](TextTile& t, std::string&) {
             // Within a cell the direction tile is read before the area tile, whatever the order
             // in which the damages are set here.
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
         [](Workspace& w) {
             // The blank line takes one of the six lines that are skipped, so the NODATA_value
             // line is left over and is read as the first value.
             replaceInFile(w.at("input/n35e135_dir.asc"), "xllcorner", "\nxllcorner");
         },
         kProgress + "./input/n35e135_dir.asc: value at row 0 col 0 is not a valid number.\n", 0},
        {"no output/arcgis directory", noInputChange,
         [](Workspace& w) { fs::remove_all(w.at("output/arcgis")); },
         kProgress + "cutDem.asc file cannot open \n", 0},
        {"cutDir.asc cannot be created", noInputChange,
         [](Workspace& w) { fs::create_directory(w.at("output/arcgis/cutDir.asc")); },
         kProgress + cutLines(1) + "cutDir.asc file cannot open \n", 1},
        {"invalid direction code inside the window",
         [](TextTile& t, std::string&) { setValue(t.direction, 2, 3, "3"); }, noWorkspaceChange,
         cutLines(4) + "3) Processing topography data.\n  Memory allocation.\n"
                       "setElabation: Flow direction is wrong.\nrow = 1 col = 2 dir = 3\n",
         4},
        {"Col.asc cannot be created", noInputChange,
         [](Workspace& w) { fs::create_directory(w.at("output/arcgis/Col.asc")); },
         stage4Lines(4) + "Col.asc file can not open\n", 4, 3},
        {"flowDir.bin cannot be created", noInputChange,
         [](Workspace& w) { fs::create_directory(w.at("output/flowDir.bin")); },
         stage4Lines(6) + "flowDir.bin file cannot open.\n", 4, 5},
        {"disk full while writing modDem.bin", noInputChange,
         [](Workspace& w) { fs::create_symlink("/dev/full", w.at("output/modDem.bin")); },
         stage4Lines(1) + "modDem.bin file cannot be written.\n", 4, 1},
        {"disk full while writing flowAcc.bin", noInputChange,
         [](Workspace& w) { fs::create_symlink("/dev/full", w.at("output/flowAcc.bin")); },
         stage4Lines(8) + "flowAcc.bin file cannot be written.\n", 4, 8},
        {"riverNumList.dat cannot be created", noInputChange,
         [](Workspace& w) { fs::create_directory(w.at("output/riverNumList.dat")); },
         stage4Lines(12) + "riverNumList.dat file can not open\n", 4, 11},
        {"disk full while writing cutUpa.asc", noInputChange,
         [](Workspace& w) { fs::create_symlink("/dev/full", w.at("output/arcgis/cutUpa.asc")); },
         kProgress + cutLines(2) + "cutUpa.asc file cannot be written.\n", 3},
    };
}

// gtest finds this through the argument's namespace; without it a failed case would be printed as
// the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class WholeRunFailure : public ::testing::TestWithParam<FailureCase> {};

// Only the end of the transcript is compared, so a case gives just the lines next to its failure.
// What exists on disk afterwards is then checked file by file.
TEST_P(WholeRunFailure, EndsWithItsMessageAndStatusOne) {
    const FailureCase& c = GetParam();
    TextTile tile = smallTile();
    std::string clipArea = kSmallClipArea;
    c.changeInput(tile, clipArea);
    Workspace work(tile, clipArea);
    c.changeWorkspace(work);
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 1);
    // With a shorter transcript the subtraction below would wrap round, so the test has to stop
    // here.
    ASSERT_GE(result.transcript.size(), c.expectedEnd.size()) << result.transcript;
    EXPECT_EQ(result.transcript.substr(result.transcript.size() - c.expectedEnd.size()),
              c.expectedEnd)
        << result.transcript;
    // The written files form the front part of the list: those with an index below the count must
    // exist, the others must not. A directory placed there by the case is not taken for a written
    // file.
    for (std::size_t i = 0; i < kCutFiles.size(); ++i) {
        const fs::path path = work.at("output/arcgis/" + kCutFiles[i]);
        EXPECT_EQ(fs::exists(path) && !fs::is_directory(path),
                  static_cast<int>(i) < c.cutFilesWritten)
            << kCutFiles[i];
    }
    for (std::size_t i = 0; i < kResultFiles.size(); ++i) {
        const fs::path path = work.at("output/" + kResultFiles[i]);
        EXPECT_EQ(fs::exists(path) && !fs::is_directory(path),
                  static_cast<int>(i) < c.resultFilesWritten)
            << kResultFiles[i];
    }
}

// /dev/full refuses what is written to it, but the small tile's outlet list is empty, so nothing
// would be refused there. This tile has two outlets to write.
TEST(WholeRun, DiskFullWhileWritingTheOutletList) {
    Workspace work(fiveByFive("-9999"), kFiveClipArea);
    fs::create_symlink("/dev/full", work.at("output/riverNumList.dat"));
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 1);
    const std::string end = stage4Lines(12) + "riverNumList.dat file cannot be written.\n";
    ASSERT_GE(result.transcript.size(), end.size());
    EXPECT_EQ(result.transcript.substr(result.transcript.size() - end.size()), end);
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeRunFailure, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return testName(info.param.name);
                         });

TEST(WholeRun, ElevationNodataWrittenAsAFloatIsTakenAsTheInteger) {
    TextTile tile = smallTile();
    // A nodata with a zero fraction is read as the integer and printed without the fraction in the
    // cut grid's header.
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
    // The text around the warning fixes its place, after the echo and before the tiles are read.
    // The run still ends with status 0.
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
            // The loop and the cell feeding it lie in rows 2 and 3 and columns 2 and 3, off the
            // edge and the second ring. On that ring the cells would be turned into outlets and
            // the loop would be broken.
            const bool loop = row == 2 && (col == 2 || col == 3);
            tile.elevation.push_back("100");
            // 1 leads east from (2,2) to (2,3) and 16 leads back west; 64 leads north from (3,2)
            // into the loop. The other cells have 0 and drain nowhere.
            tile.direction.push_back(loop                     ? (col == 2 ? "1" : "16")
                                     : (row == 3 && col == 2) ? "64"
                                                              : "0");
            tile.area.push_back("1");
            tile.count.push_back("1");
        }
    }
    Workspace work(tile, "6 7 135.0001 35.0001\n");
    const RunResult result = work.run();
    EXPECT_EQ(result.status, 0) << result.transcript;
    // The count of 3 includes (3,2), which is not in the loop but has no other way out.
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
    // 40000 * 50000 is 2 * 10^9, just below 2147483647, so the study area passes the size check
    // and comes as far as the allocation.
    tile.ncols = 50000;
    tile.nrows = 50000;
    Workspace work(tile, "40000 50000 135.0001 35.0001\n");
    // ulimit -v takes units of 1024 bytes, so about 2 * 10^9 bytes are allowed. One raster with
    // four bytes per cell would take 8 * 10^9.
    const RunResult result = work.run("/dev/null", "ulimit -v 2000000;");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(linesOf(result.transcript).back(), "Memory for the study area cannot be allocated.");
}
#endif

// The bad-input matrix: every input file under the same damages, each case with its
// expected outcome (the run goes through, or the message it ends with). A failing run ends
// before any output file exists; a run that goes through writes all sixteen.
namespace matrix {

// What the damages need to know about an input file: where its values start, which numbers
// overflow it and which form of message is due.
struct InputFile {
    std::string path;  // relative to the working directory
    int headerLines;   // lines before the values
    // False for clipArea.dat although its first two numbers are integers; damages() asks for
    // studyArea as well where that matters.
    bool integers;
    bool elevation;  // the only tile whose header is read
    bool studyArea;
    std::string openMessage;  // the last line when it cannot be opened
};

// For the tiles the message about opening is itself the last line. For clipArea.dat the run goes
// on to wait for a key, so the prompt comes last.
const std::vector<InputFile> kFiles = {
    {"input/n35e135_elv.asc", 6, false, true, false, "Elevation file cannot open."},
    {"input/n35e135_dir.asc", 6, true, false, false, "Flow Direction file cannot open."},
    {"input/n35e135_upa.asc", 6, false, false, false, "Flow Accumulation Area file cannot open."},
    {"input/n35e135_upg.asc", 6, true, false, false, "Flow Accumulation Grid file cannot open."},
    {"clipArea.dat", 0, false, false, true, "Program ends. Hit any key!"},
};

// A value's place: tile row and column, or for the study area the number's position.
struct Place {
    int row;
    int col;
};
Place firstValue(const InputFile&) {
    return {0, 0};
}
// In clipArea.dat position 2 is the longitude. In a tile, row 2, column 3 lies inside the window,
// so this value would also reach the cut grids.
Place middleValue(const InputFile& f) {
    return f.studyArea ? Place{0, 2} : Place{2, 3};
}
// Follows the size of smallTile(), 5 rows of 6 columns: with a larger tile this would no longer be
// the last value.
Place lastValue(const InputFile& f) {
    return f.studyArea ? Place{0, 3} : Place{4, 5};
}

// The message for a bad value at a place.
std::string valueMessage(const InputFile& f, Place at, const std::string& problem) {
    static const char* const kNumbers[] = {"number of column", "number of row",
                                           "longitude of South West corner",
                                           "latitude of South West corner"};
    // at.col picks the name, so it must lie between 0 and 3; at.row plays no part here.
    if (f.studyArea) return std::string("clipArea.dat: ") + kNumbers[at.col] + " " + problem;
    return "./" + f.path + ": value at row " + std::to_string(at.row) + " col " +
           std::to_string(at.col) + " " + problem;
}

std::string replaceValue(const std::string& text, const InputFile& f, Place at,
                         const std::string& token) {
    return withValue(text, f.headerLines, at.row, at.col, token);
}

std::string cutBefore(const std::string& text, const InputFile& f, Place at) {
    return cutBeforeValue(text, f.headerLines, at.row, at.col);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // Going on behind the inserted text keeps the line break in "\r\n" from being found again,
    // which would never end. `from` must not be empty.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// The last line of a good run, and in expectOutcome() the mark that tells a run that must succeed
// from one that must fail.
const std::string kRuns = "Program ends!";

// `apply` turns the text of a good file into the damaged one; `expectedLastLine` works out from
// the file's description alone what the run must end with, so the two have to be changed together.
struct Damage {
    const char* name;
    std::function<std::string(const std::string&, const InputFile&)> apply;
    std::function<std::string(const InputFile&)> expectedLastLine;
};

std::vector<Damage> damages() {
    return {
        {"cut inside the header",
         [](const std::string& t, const InputFile& f) {
             // For clipArea.dat this leaves "4 ", the column count alone. In a tile the lines for
             // ncols and nrows are left.
             return f.studyArea ? t.substr(0, 2) : t.substr(0, t.find("xllcorner"));
         },
         [](const InputFile& f) {
             if (f.studyArea) return valueMessage(f, {0, 1}, "is missing.");
             if (f.elevation) return "./" + f.path + ": header xllcorner is missing.";
             return valueMessage(f, {0, 0}, "is missing.");  // the six-line skip ran out
         }},
        {"cut before the first value",
         [](const std::string& t, const InputFile& f) { return cutBefore(t, f, firstValue(f)); },
         [](const InputFile& f) { return valueMessage(f, firstValue(f), "is missing."); }},
        {"cut before a middle value",
         [](const std::string& t, const InputFile& f) { return cutBefore(t, f, middleValue(f)); },
         [](const InputFile& f) { return valueMessage(f, middleValue(f), "is missing."); }},
        {"cut before the last value",
         [](const std::string& t, const InputFile& f) { return cutBefore(t, f, lastValue(f)); },
         [](const InputFile& f) { return valueMessage(f, lastValue(f), "is missing."); }},
        {"garbage first value",
         [](const std::string& t, const InputFile& f) {
             // A parser that stops at the first unfit character would take this as 4; the value
             // has to be refused as a whole.
             return replaceValue(t, f, firstValue(f), "4,5");
         },
         [](const InputFile& f) {
             return valueMessage(f, firstValue(f), "is not a valid number.");
         }},
        {"garbage middle value",
         [](const std::string& t, const InputFile& f) {
             return replaceValue(t, f, middleValue(f), "7x");
         },
         [](const InputFile& f) {
             return valueMessage(f, middleValue(f), "is not a valid number.");
         }},
        {"garbage last value",
         [](const std::string& t, const InputFile& f) {
             return replaceValue(t, f, lastValue(f), "--1");
         },
         [](const InputFile& f) {
             return valueMessage(f, lastValue(f), "is not a valid number.");
         }},
        {"nan",
         [](const std::string& t, const InputFile& f) {
             // Common number parsers such as strtod() accept nan and inf as text; here neither
             // counts as a valid number.
             return replaceValue(t, f, middleValue(f), "nan");
         },
         [](const InputFile& f) {
             return valueMessage(f, middleValue(f), "is not a valid number.");
         }},
        {"inf",
         [](const std::string& t, const InputFile& f) {
             return replaceValue(t, f, firstValue(f), "-inf");
         },
         [](const InputFile& f) {
             return valueMessage(f, firstValue(f), "is not a valid number.");
         }},
        {"number out of range",
         [](const std::string& t, const InputFile& f) {
             // the study area's first number is an integer
             const bool integer = f.integers || f.studyArea;
             // 2147483648 is one above the largest 32-bit integer. -1e39 fits a double but not a
             // float, whose limit is about 3.4e38.
             return replaceValue(t, f, firstValue(f), integer ? "2147483648" : "-1e39");
         },
         [](const InputFile& f) { return valueMessage(f, firstValue(f), "is out of range."); }},
        {"empty file", [](const std::string&, const InputFile&) { return std::string(); },
         [](const InputFile& f) {
             if (f.elevation) return "./" + f.path + ": header ncols is missing.";
             return valueMessage(f, firstValue(f), "is missing.");
         }},
        {"blank lines inside the header",
         [](const std::string& t, const InputFile& f) {
             if (f.studyArea) return "\n\n" + t;
             const std::size_t second = t.find('\n', t.find('\n') + 1) + 1;
             return t.substr(0, second) + "\n\n" + t.substr(second);
         },
         [](const InputFile& f) {
             // keywords count by position in the elevation header; the other tiles skip six
             // lines whole and meet the header's rest as values
             if (f.elevation || f.studyArea) return kRuns;
             // The six skipped lines are ncols, nrows, the two blank ones, xllcorner and
             // yllcorner, so the word cellsize is read as the first value.
             return valueMessage(f, firstValue(f), "is not a valid number.");
         }},
        {"CRLF line ends",
         [](const std::string& t, const InputFile&) { return replaceAll(t, "\n", "\r\n"); },
         [](const InputFile&) { return kRuns; }},
        {"no final line break",
         [](const std::string& t, const InputFile&) { return t.substr(0, t.size() - 1); },
         [](const InputFile&) { return kRuns; }},
        {"tabs between values",
         [](const std::string& t, const InputFile&) { return replaceAll(t, " ", "\t"); },
         [](const InputFile&) { return kRuns; }},
    };
}

// The sixteen outputs below output/: the clipped grids, then the results.
std::vector<std::string> allOutputs() {
    std::vector<std::string> names;
    for (const std::string& cut : kCutFiles)
        names.push_back("arcgis/" + cut);
    names.insert(names.end(), kResultFiles.begin(), kResultFiles.end());
    return names;
}

void expectOutcome(const Workspace& work, const std::string& expectedLastLine) {
    const RunResult result = work.run();
    const std::vector<std::string> lines = linesOf(result.transcript);
    // back() on an empty vector is undefined, so the helper returns here. ASSERT leaves this
    // function only, and the loops of the callers go on.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), expectedLastLine) << result.transcript;
    const bool runs = expectedLastLine == kRuns;
    EXPECT_EQ(result.status, runs ? 0 : 1);
    for (const std::string& output : allOutputs())
        EXPECT_EQ(fs::exists(work.at("output/" + output)), runs) << output;
}

}  // namespace matrix

// Five files under fifteen damages make 75 runs, each in a new working directory, so no damage or
// output is carried over to the next.
TEST(BadInputMatrix, EveryFileUnderEveryDamage) {
    for (const matrix::InputFile& file : matrix::kFiles) {
        for (const matrix::Damage& damage : matrix::damages()) {
            SCOPED_TRACE(file.path + ": " + damage.name);
            Workspace work(smallTile(), kSmallClipArea);
            writeFile(work.at(file.path), damage.apply(readFile(work.at(file.path)), file));
            matrix::expectOutcome(work, damage.expectedLastLine(file));
        }
    }
}

TEST(BadInputMatrix, DirectoryInPlaceOfAFile) {
    for (const matrix::InputFile& file : matrix::kFiles) {
        SCOPED_TRACE(file.path);
        Workspace work(smallTile(), kSmallClipArea);
        fs::remove(work.at(file.path));
        fs::create_directory(work.at(file.path));
        matrix::expectOutcome(work, file.openMessage);
    }
}

TEST(BadInputMatrix, UnreadableFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, which reads files of mode 000";
    for (const matrix::InputFile& file : matrix::kFiles) {
        SCOPED_TRACE(file.path);
        Workspace work(smallTile(), kSmallClipArea);
        fs::permissions(work.at(file.path), fs::perms::none);
        matrix::expectOutcome(work, file.openMessage);
    }
}

// A header declaring two billion columns over a tiny file ends at the first missing value
// without allocating or reading for long.
TEST(BadInputMatrix, HugeDeclaredWidthOverATinyFileFailsFast) {
    TextTile tile = smallTile();
    Workspace work(tile, kSmallClipArea);
    // All four headers have to be changed, or the check for equal widths would end the run before
    // a value is read.
    for (const char* name : {"input/n35e135_elv.asc", "input/n35e135_dir.asc",
                             "input/n35e135_upa.asc", "input/n35e135_upg.asc"})
        replaceInFile(work.at(name), "ncols 6", "ncols 2000000000");
#ifdef TOPOPREP_SANITIZED
    const RunResult result = work.run();  // the sanitizers reserve address space of their own
#else
    // 1048576 units of 1024 bytes are 1 GiB. A buffer for one declared row would need 8 * 10^9
    // bytes at four bytes a value and so could not be had.
    const RunResult result = work.run("/dev/null", "ulimit -v 1048576;");  // no huge allocation
#endif
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = linesOf(result.transcript);
    ASSERT_FALSE(lines.empty());
    // A line break does not end a row: the file's 30 values, 6 * 5, fill columns 0 to 29 of row 0,
    // and column 30 is the first one missing.
    EXPECT_EQ(lines.back(), "./input/n35e135_elv.asc: value at row 0 col 30 is missing.")
        << result.transcript;
}

}  // namespace
}  // namespace topoprep::testing

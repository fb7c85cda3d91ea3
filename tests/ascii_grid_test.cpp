#include "output/ascii_grid.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace topoprep {
namespace {

using testing::readFile;
using testing::TempDir;

std::string writeTwoByTwo(GridLayout layout, const GridHeader& header) {
    TempDir dir;
    const std::string path = (dir.path / "grid.asc").string();
    const int values[2][2] = {{1, 2}, {3, 4}};
    EXPECT_EQ(writeAsciiGrid(path.c_str(), layout, header,
                             [&](char* out, std::int32_t row, std::int32_t col) {
                                 return formatInt(out, values[row][col]);
                             }),
              WriteStatus::ok);
    return readFile(path);
}

const GridHeader kHeader{2, 2, 135.0279166667, 35.0037500001, 0.000277777777777778, -9999};
const std::string kHeaderText =
    "ncols 2\nnrows 2\nxllcorner 135.028\nyllcorner 35.0038\ncellsize 0.000277778\n"
    "NODATA_value -9999";

TEST(AsciiGrid, LayoutAEndsEveryRowWithALineBreak) {
    EXPECT_EQ(writeTwoByTwo(GridLayout::A, kHeader), kHeaderText + "\n 1 2\n 3 4\n");
}

TEST(AsciiGrid, LayoutBPutsTheLineBreakBeforeEveryRow) {
    EXPECT_EQ(writeTwoByTwo(GridLayout::B, kHeader), kHeaderText + "\n 1 2\n 3 4");
}

TEST(AsciiGrid, EmptyGridIsJustTheHeader) {
    const GridHeader empty{0, 0, 135.0, 35.0, 0.25, 0};
    TempDir dir;
    const std::string path = (dir.path / "grid.asc").string();
    for (GridLayout layout : {GridLayout::A, GridLayout::B}) {
        ASSERT_EQ(writeAsciiGrid(path.c_str(), layout, empty,
                                 [](char* out, std::int32_t, std::int32_t) { return out; }),
                  WriteStatus::ok);
        EXPECT_EQ(readFile(path), std::string("ncols 0\nnrows 0\nxllcorner 135\nyllcorner 35\n"
                                              "cellsize 0.25\nNODATA_value 0") +
                                      (layout == GridLayout::A ? "\n" : ""));
    }
}

TEST(AsciiGrid, ReportsOpenAndWriteFailures) {
    TempDir dir;
    auto cell = [](char* out, std::int32_t, std::int32_t) { return formatInt(out, 7); };
    EXPECT_EQ(writeAsciiGrid((dir.path / "missing/grid.asc").c_str(), GridLayout::A, kHeader, cell),
              WriteStatus::cannotOpen);
    EXPECT_EQ(writeAsciiGrid("/dev/full", GridLayout::A, kHeader, cell), WriteStatus::writeFailed);
}

}  // namespace
}  // namespace topoprep

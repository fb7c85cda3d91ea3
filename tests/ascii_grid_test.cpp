/*
 * Writes small grids through writeAsciiGrid into temporary directories and compares the whole
 * file, byte for byte, with text built by hand or cell by cell. Layout A ends each row with a line
 * break and B puts one before each row, so the expected texts differ just in where the breaks
 * stand. The cell callback receives the output position with a row and a column and returns the
 * position after what it wrote. Thread counts are varied because the text must not depend on how
 * the cells are shared out, and failures must come back as a WriteStatus.
 */
#include "output/ascii_grid.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace topoprep {
namespace {

using testing::readFile;
using testing::TempDir;

// The file is read into the returned string before dir leaves scope. EXPECT_EQ is used because a
// fatal ASSERT needs a function that returns void.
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

// The coordinates carry more digits than the header prints: six significant digits are expected,
// so 135.0279166667 becomes 135.028. The last digit of 35.0037500001 lifts it above the halfway
// point, so it rounds up to 35.0038.
const GridHeader kHeader{2, 2, 135.0279166667, 35.0037500001, 0.000277777777777778, -9999};
// Has no final line break, because the two layouts differ in what follows the header; the tests
// append it themselves.
const std::string kHeaderText =
    "ncols 2\nnrows 2\nxllcorner 135.028\nyllcorner 35.0038\ncellsize 0.000277778\n"
    "NODATA_value -9999";

TEST(AsciiGrid, LayoutAEndsEveryRowWithALineBreak) {
    EXPECT_EQ(writeTwoByTwo(GridLayout::A, kHeader), kHeaderText + "\n 1 2\n 3 4\n");
}

TEST(AsciiGrid, LayoutBPutsTheLineBreakBeforeEveryRow) {
    EXPECT_EQ(writeTwoByTwo(GridLayout::B, kHeader), kHeaderText + "\n 1 2\n 3 4");
}

// With no rows, layout A still closes the header line, while B writes no break at all since its
// breaks belong to rows.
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

// Three rows without cells give layout A four breaks, one after the header and one per row, and B
// three, one before each row. Two threads have no cells to share here, yet the breaks must still
// come out.
TEST(AsciiGrid, RowsWithoutCellsAreLineBreaks) {
    const GridHeader noColumns{0, 3, 135.0, 35.0, 0.25, -9999};
    const std::string head =
        "ncols 0\nnrows 3\nxllcorner 135\nyllcorner 35\ncellsize 0.25\nNODATA_value -9999";
    TempDir dir;
    const std::string path = (dir.path / "grid.asc").string();
    for (GridLayout layout : {GridLayout::A, GridLayout::B}) {
        for (int threads : {1, 2}) {
            ASSERT_EQ(writeAsciiGrid(
                          path.c_str(), layout, noColumns,
                          [](char* out, std::int32_t, std::int32_t) { return out; }, threads),
                      WriteStatus::ok);
            EXPECT_EQ(readFile(path), head + (layout == GridLayout::A ? "\n\n\n\n" : "\n\n\n"));
        }
    }
}

TEST(AsciiGrid, PiecesMayEndAnywhereInARow) {
    // Pieces hold a share of the cells regardless of rows, so with several threads they
    // begin and end inside rows; the text must be the one written cell by cell.
    struct Shape {
        std::int32_t cols, rows;
    };
    // Many short rows, rows of a single cell, rows longer than a share is likely to respect, and
    // five cells for up to eight threads.
    for (const Shape shape : {Shape{7, 1000}, Shape{1, 999}, Shape{2501, 3}, Shape{5, 1}}) {
        const GridHeader header{shape.cols, shape.rows, 135.0, 35.0, 0.25, -9999};
        // Since every column is below 10000, row * 10000 + col differs for each cell, so a lost,
        // repeated or swapped cell changes the text.
        auto cell = [](char* out, std::int32_t row, std::int32_t col) {
            return formatInt(out, std::int64_t{row} * 10000 + col);
        };
        for (GridLayout layout : {GridLayout::A, GridLayout::B}) {
            std::string expected = gridHeaderText(header, layout);
            for (std::int32_t row = 0; row < shape.rows; ++row) {
                if (layout == GridLayout::B) expected += '\n';
                for (std::int32_t col = 0; col < shape.cols; ++col)
                    expected += " " + std::to_string(std::int64_t{row} * 10000 + col);
                if (layout == GridLayout::A) expected += '\n';
            }
            for (int threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(std::to_string(shape.cols) + " x " + std::to_string(shape.rows) +
                             ", " + std::to_string(threads) + " threads");
                TempDir dir;
                const std::string path = (dir.path / "grid.asc").string();
                ASSERT_EQ(writeAsciiGrid(path.c_str(), layout, header, cell, threads),
                          WriteStatus::ok);
                // EXPECT_TRUE on the comparison keeps a mismatch from printing thousands of cells;
                // the trace above names the shape and thread count.
                EXPECT_TRUE(readFile(path) == expected);
            }
        }
    }
}

TEST(AsciiGrid, ReportsOpenAndWriteFailures) {
    TempDir dir;
    auto cell = [](char* out, std::int32_t, std::int32_t) { return formatInt(out, 7); };
    EXPECT_EQ(writeAsciiGrid((dir.path / "missing/grid.asc").c_str(), GridLayout::A, kHeader, cell),
              WriteStatus::cannotOpen);
    // /dev/full opens like a normal file but refuses data for want of space, which separates a
    // failed write from a failed open.
    EXPECT_EQ(writeAsciiGrid("/dev/full", GridLayout::A, kHeader, cell), WriteStatus::writeFailed);
}

}  // namespace
}  // namespace topoprep

/*
 * Checks how direction codes and elevations become cell records, and which coordinates the grid's
 * rows and columns get. filledGrid builds small grids for the value tests; the others call
 * createCellGrid directly on the result of clippedOf, handing the grids over by move. That call
 * either fills the grid or returns false with a message and leaves the cells empty. The last two
 * tests repeat it with one to three threads and with blocks of different bytes per cell, since
 * neither may change the records or the reported error.
 */
#include "network/cell.h"

#include <gtest/gtest.h>

#include "network_fixture.h"

namespace topoprep::testing {
namespace {

// In a 3 x 3 grid the centre, index 4 of each list, is the one interior cell: its 64 (north)
// becomes 1 and its 5.5 stays. The eight codes around it are valid too, yet each is replaced by
// kEdgeCell.
TEST(CreateCellGrid, EdgeCellsLoseDirectionAndElevation) {
    const CellGrid grid =
        filledGrid(3, 3, {1, 2, 4, 8, 64, 16, 32, 0, 128}, {1, 2, 3, 4, 5.5f, 6, 7, 8, 9});
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const cellObject& c = grid.at(row, col);
            if (row == 1 && col == 1) {
                EXPECT_EQ(c.down, 1);
                EXPECT_EQ(c.elevation, 5.5f);
            } else {
                EXPECT_EQ(c.down, kEdgeCell) << row << "," << col;
                EXPECT_EQ(c.elevation, kNoDataElevation);
            }
            EXPECT_EQ(c.distance, kNoData);
            EXPECT_EQ(c.flowAcc, 1);
            EXPECT_EQ(c.riverNum, kNoData);
            EXPECT_EQ(c.up, 0);
        }
    }
}

TEST(CreateCellGrid, SeaAndNoDataCodesStartWithoutFlowAccumulation) {
    // Interior row: 0, -1, -9999, 4; the edge -1 keeps its flowAcc too.
    const CellGrid grid = filledGrid(3, 6,
                                     {-1, 1, 1, 1, 1, 1,      //
                                      1, 0, -1, -9999, 4, 1,  //
                                      1, 1, 1, 1, 1, 1});
    EXPECT_EQ(grid.at(1, 1).down, kOutlet);
    EXPECT_EQ(grid.at(1, 1).flowAcc, 1);
    EXPECT_EQ(grid.at(1, 2).down, kSeaCode);
    EXPECT_EQ(grid.at(1, 2).flowAcc, kNoData);
    EXPECT_EQ(grid.at(1, 3).down, kNoData);
    EXPECT_EQ(grid.at(1, 3).flowAcc, kNoData);
    // 4 (south) becomes 5.
    EXPECT_EQ(grid.at(1, 4).down, 5);
    EXPECT_EQ(grid.at(0, 0).down, kEdgeCell);
    EXPECT_EQ(grid.at(0, 0).flowAcc, kNoData);
}

TEST(CreateCellGrid, CellCentresInFloatArithmetic) {
    CellGrid grid;
    std::string error;
    // StudyArea takes columns before rows, whereas clippedOf takes rows before columns.
    const StudyArea area{296, 320, 135.0279166667, 35.00375};
    ClippedGrids grids = clippedOf(320, 296, std::vector<int>(320 * 296, 1));
    ASSERT_TRUE(createCellGrid(area, std::move(grids), 1, grid, error));
    // The float product lonSW * 3600 is 486100.53125; a double sum would give 486101.0.
    EXPECT_EQ(grid.lonSec(0), 486101.03125f);
    EXPECT_EQ(grid.lonSec(295), 486396.03125f);
    // 35.00375 * 3600 is 126013.5, and half a second more gives the centre, 126014; row 0 lies 319
    // seconds further north.
    EXPECT_EQ(grid.latSec(319), 126014.0f);  // the southernmost row
    EXPECT_EQ(grid.latSec(0), 126333.0f);    // rows - 1 arc-seconds further north
}

TEST(CreateCellGrid, InvalidDirectionIsReportedAtTheFirstCellInRowMajorOrder) {
    struct Case {
        std::vector<int> codes;
        const char* message;
    };
    const Case cases[] = {
        {{1, 3, 1, 1, 1, 1, 1, 1, 1},
         "setElabation: Flow direction is wrong.\nrow = 0 col = 1 dir = 3"},
        {{1, 1, 1, 1, 1, 1, 1, 1, 200},
         "setElabation: Flow direction is wrong.\nrow = 2 col = 2 dir = 200"},
        {{1, 1, 1, 1, -2, 1, 7, 1, 1},
         "setElabation: Flow direction is wrong.\nrow = 1 col = 1 dir = -2"},
        // in the first and the last row band: the first band's code wins
        {{1, 1, 5, 1, 1, 1, 6, 1, 1},
         "setElabation: Flow direction is wrong.\nrow = 0 col = 2 dir = 5"},
    };
    for (const Case& c : cases) {
        // Splitting the rows among threads must not change which bad cell is reported, even when a
        // later band meets its own first.
        for (int threads : {1, 2, 3}) {
            // In the grids' own block, the code is read before its record overwrites it.
            for (std::size_t cellBytes : {kCellRecordBytes, ClippedGrids::kMinCellBytes}) {
                CellGrid grid;
                std::string error;
                EXPECT_FALSE(createCellGrid(StudyArea{3, 3, 135, 35},
                                            clippedOf(3, 3, c.codes, {}, cellBytes), threads, grid,
                                            error));
                EXPECT_EQ(error, c.message)
                    << threads << " threads, " << cellBytes << " bytes a cell";
                EXPECT_TRUE(grid.cells.empty());
            }
        }
    }
}

TEST(CreateCellGrid, RecordsInTheGridsOwnBlockEqualRecordsInFreshStorage) {
    const int rows = 9;
    const int cols = 11;
    const int kCodes[] = {1, 2, 4, 8, 16, 32, 64, 128, 0, -1, -9999};
    std::vector<int> codes;
    std::vector<float> elevations;
    // 7 and 11 share no factor, so a row of eleven cells holds each code once; the no-data, sea
    // and outlet codes fall in columns 3, 6 and 9, inside the edge. No-data elevations come at
    // every 13th cell, independently of the codes.
    for (int i = 0; i < rows * cols; ++i) {
        codes.push_back(kCodes[(i * 7) % 11]);
        elevations.push_back(i % 13 == 0 ? -9999.0f : 0.5f * static_cast<float>(i));
    }
    const StudyArea area{cols, rows, 135.0, 35.0};
    for (int threads : {1, 2, 3}) {
        CellGrid inPlace;
        CellGrid fresh;
        std::string error;
        ClippedGrids own = clippedOf(rows, cols, codes, elevations, kCellRecordBytes);
        ASSERT_TRUE(createCellGrid(area, std::move(own), threads, inPlace, error));
        ASSERT_TRUE(createCellGrid(area, clippedOf(rows, cols, codes, elevations, 16), threads,
                                   fresh, error));
        // Reading the moved-from grids is deliberate: an empty block shows that the records took
        // its storage.
        EXPECT_EQ(own.block.size(), 0u);  // taken over
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col)
                EXPECT_EQ(fieldsOf(inPlace, row, col), fieldsOf(fresh, row, col));
    }
}

}  // namespace
}  // namespace topoprep::testing

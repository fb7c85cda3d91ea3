// Tracing catchments on literal direction grids: eight inflows, closed loops, sea
// neighbours, paths that end; read whole and through small blocks that the cache evicts.
#include "catchment/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "catchment_fixture.h"

namespace topoprep::catchment::testing {
namespace {

struct TraceCase {
    const char* name;
    const char* codes;
    CellPos outlet;
    std::int64_t cells;
    std::int64_t minRow, maxRow, minCol, maxCol;
    std::int64_t seaNeighbours;
    bool onLoop;
};

class TraceTable : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceTable, TracesTheCatchment) {
    const TraceCase& c = GetParam();
    FlowCodes flow = flowOf(c.codes);
    const Catchment catchment = traceCatchment(flow, c.outlet);
    EXPECT_EQ(static_cast<std::int64_t>(catchment.cells.size()), c.cells);
    EXPECT_EQ(catchment.cells.front(), c.outlet.row * flow.ncols + c.outlet.col);
    EXPECT_EQ(catchment.minRow, c.minRow);
    EXPECT_EQ(catchment.maxRow, c.maxRow);
    EXPECT_EQ(catchment.minCol, c.minCol);
    EXPECT_EQ(catchment.maxCol, c.maxCol);
    EXPECT_EQ(catchment.seaNeighbours, c.seaNeighbours);
    EXPECT_EQ(catchment.onClosedLoop, c.onLoop);
    // Every cell once; a second trace gives the same.
    std::vector<std::int64_t> sorted = catchment.cells;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(traceCatchment(flow, c.outlet).cells, catchment.cells);
    EXPECT_FALSE(flow.failed());
    // Through blocks of 1 x 1, 2 x 3 and 2 x 2 cells, one or two of them held at a time:
    // catchments cross block edges and blocks are evicted and read again.
    for (const auto& [rows, cols, held] :
         {std::tuple{1, 1, 1}, std::tuple{2, 3, 1}, std::tuple{2, 3, 2}, std::tuple{2, 2, 2}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols) + ", " +
                     std::to_string(held) + " held");
        FlowCodes blocked = flowOf(c.codes, rows, cols, static_cast<std::size_t>(held));
        const Catchment again = traceCatchment(blocked, c.outlet);
        EXPECT_EQ(again.cells, catchment.cells);
        EXPECT_EQ(again.seaNeighbours, catchment.seaNeighbours);
        EXPECT_EQ(again.onClosedLoop, catchment.onClosedLoop);
    }
}

TEST(TraceBlocks, AReadFailureReadsAsNoDataAndIsTold) {
    FlowCodes flow;
    flow.open(
        [](std::int64_t row, std::int64_t, std::int64_t, std::int64_t width, double* out,
           std::string& error) {
            if (row >= 2) {
                error = "dirs.tif: block unreadable";
                return false;
            }
            for (std::int64_t c = 0; c < 2 * width; ++c)
                out[c] = 4;  // south
            return true;
        },
        4, 3, 2, 3, 2, 2);
    const Catchment catchment = traceCatchment(flow, {1, 1});
    EXPECT_EQ(catchment.cells.size(), 2u);  // the cell and the one north of it
    EXPECT_TRUE(flow.failed());
    EXPECT_EQ(flow.error, "dirs.tif: block unreadable");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceTable,
    ::testing::Values(
        // All eight neighbours drain into the centre, which drains nowhere (code 0).
        TraceCase{"eightInflows", "2 4 8 | 1 0 16 | 128 64 32", {1, 1}, 9, 0, 2, 0, 2, 0, false},
        // A river along row 1 flowing east; cells of rows 0 and 2 drain into it, except a
        // no-data cell and a cell draining off the raster.
        TraceCase{"river", "2 4 n 64 | 1 1 1 1 | 128 64 64 128", {1, 3}, 9, 0, 2, 0, 3, 0, false},
        // A closed loop of four cells with one cell draining into it: from a loop cell the
        // whole loop and its inflow are traced, and the loop is told.
        TraceCase{"loop", "1 4 0 | 64 16 16 | 0 0 0", {0, 0}, 5, 0, 1, 0, 2, 0, true},
        // A -1 cell next to the river: the three catchment cells beside it are counted.
        TraceCase{"seaNeighbours", "-1 4 4 | 1 1 0 | 0 0 0", {1, 2}, 5, 0, 1, 0, 2, 3, false},
        // A code 0 cell beside the river keeps what drains into it.
        TraceCase{"pathEnds", "4 4 | 0 4 | 64 4 | 64 0", {3, 1}, 4, 0, 3, 1, 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace topoprep::catchment::testing

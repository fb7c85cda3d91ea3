#include "catchment/gauge_network.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <unordered_set>

#include "driver/process.h"
#include "network/build.h"
#include "network/cell.h"
#include "network/measures.h"
#include "output/console.h"

namespace topoprep::catchment {

namespace {

// The values as topoprep reads them back from the cut grids: 32-bit float elevations and
// integer codes, no data as -9999.
float elevationOf(double value) {
    // Beyond a float's range the cut grid is refused as it is written; no data until then.
    return std::isnan(value) || std::fabs(value) > std::numeric_limits<float>::max()
               ? kNoDataElevation
               : static_cast<float>(value);
}
std::int32_t codeOf(double value) {
    // Codes were checked before (every one is topoprep's, or no data).
    return std::isnan(value) || !(std::fabs(value) <= 1e9) ? kNoData
                                                           : static_cast<std::int32_t>(value);
}

// topoprep's own words for a network that did not fit say nothing of a limit: a gauge's
// line names the limit it ran into (each core's thread takes its stack out of it).
bool namedLimit(std::string& error) {
    if (error == "Memory for the flow network cannot be allocated.")
        error = cannotAllocate("the study area's flow network");
    return false;
}

}  // namespace

bool gaugeInNetwork(const StudyArea& area, const StudyAreaRows& rows, CellPos gauge,
                    GaugeInNetwork& result, std::string& error) {
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    CellGrid grid;
    try {
        ClippedGrids grids;
        grids.allocate(area.rows, area.cols, kCellRecordBytes);
        std::byte* block = grids.block.data();
        std::vector<double> elevations(static_cast<std::size_t>(area.cols));
        std::vector<double> directions(static_cast<std::size_t>(area.cols));
        for (std::int32_t row = 0; row < area.rows; ++row) {
            if (!rows(row, elevations.data(), directions.data(), error)) return false;
            for (std::int32_t col = 0; col < area.cols; ++col) {
                const auto i = static_cast<std::size_t>(col);
                const float z = elevationOf(elevations[i]);
                const std::int32_t code = codeOf(directions[i]);
                std::memcpy(block + grids.offsetOf(kElevationTile, row, col), &z, 4);
                std::memcpy(block + grids.offsetOf(kDirectionTile, row, col), &code, 4);
            }
        }
        if (!createCellGrid(area, std::move(grids), threads, grid, error)) return namedLimit(error);
    } catch (const std::bad_alloc&) {
        error = cannotAllocate("the study area's flow network");
        return false;
    }
    // topoprep's passes talk; here nobody listens.
    const QuietConsole quiet;
    buildNetwork(grid, quiet.console, threads);
    const bool measured = computeMeasures(grid, quiet.console, threads, error);
    if (!measured) return namedLimit(error);

    const auto row = static_cast<std::int32_t>(gauge.row);
    const auto col = static_cast<std::int32_t>(gauge.col);
    result.flowAcc = grid.at(row, col).flowAcc;
    // Downstream from the gauge until the flow stops, or meets a cell of its path again.
    CellIndex cell = grid.index(row, col);
    std::unordered_set<CellIndex> path{cell};
    result.steps = 0;
    for (;;) {
        const cellObject& here = grid.cells[cell];
        const CellIndex next = grid.downCell(cell);
        if (next == kNoCell) {
            result.end = here.distance == 0       ? PathEnd::outlet
                         : here.down == kSeaCode  ? PathEnd::sea
                         : here.down == kEdgeCell ? PathEnd::edge
                                                  : PathEnd::noData;
            break;
        }
        cell = next;
        ++result.steps;
        if (!path.insert(cell).second) {
            result.end = PathEnd::loop;
            break;
        }
    }
    result.endCell = {cell / grid.cols, cell % grid.cols};
    return true;
}

const char* pathEndText(PathEnd end) {
    switch (end) {
        case PathEnd::outlet:
            return "an outlet";
        case PathEnd::noData:
            return "a cell of no data";
        case PathEnd::sea:
            return "a -1 (sea) cell";
        case PathEnd::edge:
            return "a cell on the study area's outer ring";
        case PathEnd::loop:
            return "a closed loop";
    }
    return "";
}

}  // namespace topoprep::catchment

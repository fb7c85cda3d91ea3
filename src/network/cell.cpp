#include "network/cell.h"

#include <new>

#include "output/number_format.h"

namespace topoprep {

namespace {

// A double as the nearest float; beyond the float range (where a plain conversion is
// undefined) the infinity it rounds to.
float toFloat(double value) {
    constexpr double kOverflow = 0x1.ffffffp127;  // largest float plus half an ulp
    if (value >= kOverflow) return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace

void cellObject::checkOutlet() {
    if (up != 0) {
        distance = 0;
    } else {
        down = kNoData;
        elevation = kNoDataElevation;
        flowAcc = kNoData;
    }
}

void CellGrid::setNeighbors(std::int32_t row, std::int32_t col) {
    at(row, col) = cellObject{};
}

bool CellGrid::setElabation(std::int32_t row, std::int32_t col, float elevationValue,
                            std::int32_t directionCode, float latSW, float lonSW) {
    cellObject& cell = at(row, col);
    // One arc-second per cell, summed in float; the half-cell shift to the centre is added
    // in double and rounded back.
    const float latBase = latSW * 3600.0f + 1.0f * static_cast<float>(rows - row - 1);
    const float lonBase = lonSW * 3600.0f + 1.0f * static_cast<float>(col);
    latSecOfRow[static_cast<std::size_t>(row)] =
        static_cast<float>(static_cast<double>(latBase) + 0.5);
    lonSecOfCol[static_cast<std::size_t>(col)] =
        static_cast<float>(static_cast<double>(lonBase) + 0.5);
    cell.elevation = elevationValue;
    if (!downOfEsriCode(directionCode, cell.down)) return false;
    if (cell.down == kSeaCode || cell.down == kNoData) cell.flowAcc = kNoData;
    if (isEdge(row, col)) {
        cell.down = kEdgeCell;
        cell.elevation = kNoDataElevation;
    }
    return true;
}

bool createCellGrid(const StudyArea& area, const ClippedGrids& grids, CellGrid& grid,
                    std::string& error) {
    grid.rows = area.rows;
    grid.cols = area.cols;
    try {
        grid.cells.clear();
        grid.cells.reserve(static_cast<std::size_t>(grid.size()));
        grid.latSecOfRow.assign(static_cast<std::size_t>(grid.rows), 0.0f);
        grid.lonSecOfCol.assign(static_cast<std::size_t>(grid.cols), 0.0f);
    } catch (const std::bad_alloc&) {
        error = "Memory for the flow network cannot be allocated.";
        return false;
    }
    // One pass: a record gets its start values (setNeighbors) and is filled (setElabation)
    // while it is in cache. Links are derived from positions, so no record needs another
    // record's links to exist first.
    const float latSW = toFloat(area.latSW);
    const float lonSW = toFloat(area.lonSW);
    for (std::int32_t row = 0; row < grid.rows; ++row) {
        for (std::int32_t col = 0; col < grid.cols; ++col) {
            grid.cells.emplace_back();
            grid.setNeighbors(row, col);
            const auto i = static_cast<std::size_t>(grids.index(row, col));
            if (!grid.setElabation(row, col, grids.elevation[i], grids.direction[i], latSW,
                                   lonSW)) {
                error = "setElabation: Flow direction is wrong.\nrow = " + intText(row) +
                        " col = " + intText(col) + " dir = " + intText(grids.direction[i]);
                return false;
            }
        }
    }
    return true;
}

}  // namespace topoprep

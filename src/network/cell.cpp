#include "network/cell.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "network/parallel.h"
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

void CellGrid::setCellCentres(float latSW, float lonSW) {
    // One arc-second per cell, summed in float; the half-cell shift to the centre is added
    // in double and rounded back.
    for (std::int32_t row = 0; row < rows; ++row) {
        const float latBase = latSW * 3600.0f + 1.0f * static_cast<float>(rows - row - 1);
        latSecOfRow[static_cast<std::size_t>(row)] =
            static_cast<float>(static_cast<double>(latBase) + 0.5);
    }
    for (std::int32_t col = 0; col < cols; ++col) {
        const float lonBase = lonSW * 3600.0f + 1.0f * static_cast<float>(col);
        lonSecOfCol[static_cast<std::size_t>(col)] =
            static_cast<float>(static_cast<double>(lonBase) + 0.5);
    }
}

bool CellGrid::setElabation(std::int32_t row, std::int32_t col, float elevationValue,
                            std::int32_t directionCode) {
    cellObject& cell = at(row, col);
    cell.elevation = elevationValue;
    if (!downOfEsriCode(directionCode, cell.down)) return false;
    if (cell.down == kSeaCode || cell.down == kNoData) cell.flowAcc = kNoData;
    if (isEdge(row, col)) {
        cell.down = kEdgeCell;
        cell.elevation = kNoDataElevation;
    }
    return true;
}

namespace {

// Constructs and fills the records of rows [first, last). Returns the row-major index of
// the first invalid direction code, or -1; records after it stay unconstructed.
std::int64_t fillRows(CellGrid& grid, const ClippedGrids& grids, std::int32_t first,
                      std::int32_t last) {
    for (std::int32_t row = first; row < last; ++row) {
        for (std::int32_t col = 0; col < grid.cols; ++col) {
            const CellIndex i = grid.index(row, col);
            std::construct_at(&grid.cells[i]);
            // A record gets its start values and is filled while it is in cache. Links are
            // derived from positions, so no record needs another's links to exist first.
            grid.setNeighbors(row, col);
            if (!grid.setElabation(row, col, grids.elevation[i], grids.direction[i])) return i;
        }
    }
    return -1;
}

}  // namespace

bool createCellGrid(const StudyArea& area, const ClippedGrids& grids, int threads, CellGrid& grid,
                    std::string& error) {
    grid.rows = area.rows;
    grid.cols = area.cols;
    try {
        grid.cells.allocate(static_cast<std::size_t>(grid.size()));
        grid.latSecOfRow.assign(static_cast<std::size_t>(grid.rows), 0.0f);
        grid.lonSecOfCol.assign(static_cast<std::size_t>(grid.cols), 0.0f);
    } catch (const std::bad_alloc&) {
        grid.cells.release();
        error = "Memory for the flow network cannot be allocated.";
        return false;
    }
    grid.setCellCentres(toFloat(area.latSW), toFloat(area.lonSW));

    // Bands of rows, one per thread; the first band with an invalid code holds the first
    // one in row-major order.
    const int bands = rowBandCount(grid.rows, threads);
    std::vector<std::int64_t> failure(static_cast<std::size_t>(bands), -1);
    forEachRowBand(grid.rows, bands, [&](int band, std::int32_t first, std::int32_t last) {
        failure[static_cast<std::size_t>(band)] = fillRows(grid, grids, first, last);
    });

    for (const std::int64_t i : failure) {
        if (i < 0) continue;
        const auto row = static_cast<std::int32_t>(i / grid.cols);
        const auto col = static_cast<std::int32_t>(i % grid.cols);
        error = "setElabation: Flow direction is wrong.\nrow = " + intText(row) +
                " col = " + intText(col) +
                " dir = " + intText(grids.direction[static_cast<std::size_t>(i)]);
        grid.cells.release();  // some records were never constructed
        return false;
    }
    return true;
}

}  // namespace topoprep

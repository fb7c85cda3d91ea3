#include "network/cell.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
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
    std::int32_t down = 0;
    if (!downOfEsriCode(directionCode, down)) return false;
    cell.down = static_cast<std::int16_t>(down);
    if (cell.down == kSeaCode || cell.down == kNoData) cell.flowAcc = kNoData;
    if (isEdge(row, col)) {
        cell.down = kEdgeCell;
        cell.elevation = kNoDataElevation;
    }
    return true;
}

namespace {

// A cell whose direction code is invalid.
struct InvalidCode {
    std::int64_t cell = -1;  // none
    std::int32_t code = 0;
};

// One row's elevations and direction codes, copied out of the clipped grids.
struct RowValues {
    std::vector<float> elevations;
    std::vector<std::int32_t> codes;
};

// Constructs and fills the records of rows [first, last) from the values of `grids` in
// `block`, which may be the records' own storage: a row's values are copied out before
// its records are placed over them. Returns the first cell with an invalid code; records
// after it stay unconstructed.
InvalidCode fillRows(CellGrid& grid, const ClippedGrids& grids, const std::byte* block,
                     RowValues& buffer, std::int32_t first, std::int32_t last) {
    const auto cols = static_cast<std::size_t>(grid.cols);
    auto& elevations = buffer.elevations;
    auto& codes = buffer.codes;
    if (cols == 0) return {};
    for (std::int32_t row = first; row < last; ++row) {
        std::memcpy(elevations.data(), block + grids.offsetOf(kElevationTile, row, 0), cols * 4);
        std::memcpy(codes.data(), block + grids.offsetOf(kDirectionTile, row, 0), cols * 4);
        for (std::int32_t col = 0; col < grid.cols; ++col) {
            std::construct_at(&grid.at(row, col));
            // A record gets its start values and is filled while it is in cache. Links are
            // derived from positions, so no record needs another's links to exist first.
            grid.setNeighbors(row, col);
            const auto c = static_cast<std::size_t>(col);
            if (!grid.setElabation(row, col, elevations[c], codes[c]))
                return {grid.index(row, col), codes[c]};
        }
    }
    return {};
}

}  // namespace

bool createCellGrid(const StudyArea& area, ClippedGrids&& grids, int threads, CellGrid& grid,
                    std::string& error, InvalidDirection* invalidDirection) {
    grid.rows = area.rows;
    grid.cols = area.cols;
    const auto cells = static_cast<std::size_t>(grid.size());
    const int bands = rowBandCount(grid.rows, threads);
    std::vector<RowValues> rowValues(static_cast<std::size_t>(bands));
    const std::byte* block = grids.block.data();
    try {
        for (RowValues& values : rowValues) {
            values.elevations.resize(static_cast<std::size_t>(grid.cols));
            values.codes.resize(static_cast<std::size_t>(grid.cols));
        }
        grid.latSecOfRow.assign(static_cast<std::size_t>(grid.rows), 0.0f);
        grid.lonSecOfCol.assign(static_cast<std::size_t>(grid.cols), 0.0f);
        // The records of a row take exactly the row's bytes in a block of kCellRecordBytes
        // a cell.
        if (grids.cellBytes == kCellRecordBytes && grids.block.size() == cells * kCellRecordBytes)
            grid.cells.adopt(std::move(grids.block), cells);
        else
            grid.cells.allocate(cells);
    } catch (const std::bad_alloc&) {
        grid.cells.release();
        error = "Memory for the flow network cannot be allocated.";
        return false;
    }
    grid.setCellCentres(toFloat(area.latSW), toFloat(area.lonSW));

    // Bands of rows, one per thread; the first band with an invalid code holds the first
    // one in row-major order.
    std::vector<InvalidCode> failure(static_cast<std::size_t>(bands));
    forEachRowBand(grid.rows, bands, [&](int band, std::int32_t first, std::int32_t last) {
        const auto b = static_cast<std::size_t>(band);
        failure[b] = fillRows(grid, grids, block, rowValues[b], first, last);
    });
    grids = ClippedGrids{};

    for (const InvalidCode& invalid : failure) {
        if (invalid.cell < 0) continue;
        const auto row = static_cast<std::int32_t>(invalid.cell / grid.cols);
        const auto col = static_cast<std::int32_t>(invalid.cell % grid.cols);
        error = "setElabation: Flow direction is wrong.\nrow = " + intText(row) +
                " col = " + intText(col) + " dir = " + intText(invalid.code);
        if (invalidDirection != nullptr) *invalidDirection = {row, col, invalid.code};
        grid.cells.release();  // some records were never constructed
        return false;
    }
    return true;
}

}  // namespace topoprep

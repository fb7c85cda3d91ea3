// The flow network's per-cell record `cellObject` and the `CellGrid` that owns all
// records, with the operations that create and fill it.
//
// Links between cells are not stored as pointers: a cell's eight neighbours follow from
// its position, its `downCell` from `down` (the neighbour `down` names when it is 1..8),
// and its `up` list is a mask of the neighbour directions that drain into it. A cell
// centre's latitude depends on its row only and its longitude on its column only, so the
// grid keeps one per row and one per column. `down` holds only the small values above, so
// 16 bits suffice. This keeps a record at 20 bytes.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "input/input.h"
#include "network/directions.h"
#include "network/record_array.h"

namespace topoprep {

using CellIndex = std::uint32_t;  // row-major cell number; cell counts fit 31 bits
inline constexpr CellIndex kNoCell = std::numeric_limits<CellIndex>::max();

struct cellObject {
    float elevation = 0;              // -9999.0 for no data
    std::int32_t distance = kNoData;  // flow steps to the outlet
    std::int32_t flowAcc = 1;         // cells whose flow passes through this one
    std::int32_t riverNum = kNoData;  // number of the outlet the cell drains to
    std::int16_t down = 0;  // neighbour index 1..8 or kOutlet, kSeaCode, kEdgeCell, kNoData
    std::uint8_t up = 0;    // bit k set: neighbour k drains into this cell and is linked

    // Confirms an outlet that something drains into (distance 0) or clears it to no data.
    void checkOutlet();
};
static_assert(sizeof(cellObject) == 20, "the record's size decides the run's memory");

// Bytes a cell for clipped grids whose block the network is to take over.
inline constexpr std::size_t kCellRecordBytes = sizeof(cellObject);
static_assert(kCellRecordBytes >= ClippedGrids::kMinCellBytes);

struct CellGrid {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    RecordArray<cellObject> cells;   // row-major
    std::vector<float> latSecOfRow;  // latitude of the cell centres of each row, arc-seconds
    std::vector<float> lonSecOfCol;  // longitude of the cell centres of each column

    float latSec(std::int32_t row) const { return latSecOfRow[static_cast<std::size_t>(row)]; }
    float lonSec(std::int32_t col) const { return lonSecOfCol[static_cast<std::size_t>(col)]; }

    std::int64_t size() const { return std::int64_t{rows} * cols; }
    CellIndex index(std::int32_t row, std::int32_t col) const {
        return static_cast<CellIndex>(std::int64_t{row} * cols + col);
    }
    cellObject& at(std::int32_t row, std::int32_t col) { return cells[index(row, col)]; }
    const cellObject& at(std::int32_t row, std::int32_t col) const {
        return cells[index(row, col)];
    }
    bool isEdge(std::int32_t row, std::int32_t col) const {
        return row == 0 || col == 0 || row == rows - 1 || col == cols - 1;
    }

    // The neighbour k (0 north, then clockwise) of an interior cell.
    CellIndex neighbor(CellIndex cell, int k) const {
        return static_cast<CellIndex>(std::int64_t{cell} + std::int64_t{kRowStep[k]} * cols +
                                      kColStep[k]);
    }
    // The cell this one drains into, or kNoCell. Only interior cells have a direction.
    CellIndex downCell(CellIndex cell) const {
        const std::int32_t down = cells[cell].down;
        return isNeighborIndex(down) ? neighbor(cell, down - 1) : kNoCell;
    }

    // Resets the record at [row][col] to its start values; its neighbours follow from the
    // position.
    void setNeighbors(std::int32_t row, std::int32_t col);
    // The positions of the cell centres: latSec of every row and lonSec of every column,
    // one arc-second per cell from the study area's south-west corner.
    void setCellCentres(float latSW, float lonSW);
    // Fills elevation and `down` of the record at [row][col]; false when the direction
    // code is invalid.
    bool setElabation(std::int32_t row, std::int32_t col, float elevationValue,
                      std::int32_t directionCode);
};

// Creates the filled grid from the study area and its clipped grids, with up to `threads`
// threads filling row bands side by side, and leaves the clipped grids empty. When their
// block has kCellRecordBytes a cell, the records are built in it, each row's records over
// the row's own bytes; otherwise in fresh storage. On failure (no memory,
// or an invalid direction code: the first in row-major order) fills `error` with the
// message, leaves the grid without records and returns false; for an invalid code,
// `invalid` (when given) gets its study-area row and column and the code.
struct InvalidDirection {
    std::int32_t row = -1;
    std::int32_t col = -1;
    std::int32_t code = 0;
};
bool createCellGrid(const StudyArea& area, ClippedGrids&& grids, int threads, CellGrid& grid,
                    std::string& error, InvalidDirection* invalid = nullptr);

}  // namespace topoprep

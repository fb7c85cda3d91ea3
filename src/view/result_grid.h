// Reading the result grids of a run (ESRI ASCII grids) back into memory, through the same
// tokenizer and header reader as the tile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/input.h"

namespace topoprep::view {

// A grid held whole (tests build them to feed the block reductions).
template <class Value>
struct ResultGrid {
    TileHeader header;
    Raster<Value> values;  // row-major, north first; grown without zero-filling

    std::int32_t rows() const { return header.nrows; }
    std::int32_t cols() const { return header.ncols; }
    Value at(std::int32_t row, std::int32_t col) const {
        return values[static_cast<std::size_t>(std::int64_t{row} * header.ncols + col)];
    }
};

// Reads a grid row by row, north first: `start` gets the header before the first row, `row`
// each row's values (valid during the call only). On failure fills `error` with one line
// naming the file.
bool readResultRows(const std::string& path, const std::function<void(const TileHeader&)>& start,
                    const std::function<void(std::int32_t, const float*)>& row, std::string& error);
bool readResultRows(const std::string& path, const std::function<void(const TileHeader&)>& start,
                    const std::function<void(std::int32_t, const std::int32_t*)>& row,
                    std::string& error);

// An outlet of riverNumList.dat: its river number, its cell (row from the north), and the
// rest of its line: flowAcc and the coordinates as printed (arc-seconds, then degrees).
struct Outlet {
    std::int32_t riverNum = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::int32_t flowAcc = 0;
    double coordinates[4] = {};  // lonSec, latSec, lon, lat
};

// Reads the outlets with a river number from riverNumList.dat of a grid of `rows` rows.
bool readOutlets(const std::string& path, std::int32_t rows, std::vector<Outlet>& outlets,
                 std::string& error);

}  // namespace topoprep::view

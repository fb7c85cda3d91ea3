// Small literal rasters for the catchment tests: direction grids written as ESRI codes, and
// upstream areas, row by row.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "catchment/flow_codes.h"
#include "catchment/snap.h"

namespace topoprep::catchment::testing {

// Cells separated by blanks, rows by '|'; "n" is no data (NaN). Hands each value to
// `add` and returns the number of (rows, cols).
template <class Add>
std::pair<std::int64_t, std::int64_t> readCells(const std::string& text, Add add) {
    std::istringstream rows(text);
    std::string row;
    std::int64_t rowCount = 0, colCount = 0;
    while (std::getline(rows, row, '|')) {
        std::istringstream cells(row);
        std::string cell;
        colCount = 0;
        while (cells >> cell) {
            add(cell == "n" ? std::nan("") : std::stod(cell));
            ++colCount;
        }
        ++rowCount;
    }
    return {rowCount, colCount};
}

// Direction values in that layout, read through blocks of `blockRows` x `blockCols` cells
// (the whole grid by default), at most `blocksHeld` of them at a time.
inline FlowCodes flowOf(const std::string& text, std::int64_t blockRows = 0,
                        std::int64_t blockCols = 0, std::size_t blocksHeld = 1000) {
    auto values = std::make_shared<std::vector<double>>();
    const auto [rows, cols] = readCells(text, [&](double v) { values->push_back(v); });
    FlowCodes flow;
    flow.open(
        [values, cols = cols](std::int64_t row, std::int64_t count, std::int64_t col,
                              std::int64_t width, double* out, std::string&) {
            for (std::int64_t r = 0; r < count; ++r)
                for (std::int64_t c = 0; c < width; ++c)
                    *out++ = (*values)[static_cast<std::size_t>((row + r) * cols + col + c)];
            return true;
        },
        rows, cols, blockRows > 0 ? blockRows : rows, blockCols > 0 ? blockCols : cols, blocksHeld,
        rows);
    return flow;
}

// Upstream areas in that layout, the whole raster as one window.
inline AreaWindow areasOf(const std::string& text) {
    AreaWindow window;
    std::tie(window.rows, window.cols) =
        readCells(text, [&](double v) { window.upa.push_back(v); });
    return window;
}

}  // namespace topoprep::catchment::testing

// Small literal rasters for the catchment tests: direction grids written as ESRI codes, and
// upstream areas, row by row.
#pragma once

#include <cmath>
#include <cstdint>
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

// Direction codes in that layout.
inline FlowCodes flowOf(const std::string& text) {
    FlowCodes flow;
    std::tie(flow.nrows, flow.ncols) =
        readCells(text, [&](double v) { flow.codes.push_back(flowCodeOf(v)); });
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

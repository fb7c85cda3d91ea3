// Small literal rasters for the catchment tests: direction grids written as ESRI codes, and
// upstream areas, row by row.
#pragma once

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "catchment/flow_codes.h"
#include "catchment/snap.h"

namespace topoprep::catchment::testing {

// Codes separated by blanks, rows by '|'; "n" is no data.
inline FlowCodes flowOf(const std::string& text) {
    FlowCodes flow;
    std::istringstream rows(text);
    std::string row;
    while (std::getline(rows, row, '|')) {
        std::istringstream cells(row);
        std::string cell;
        std::int64_t count = 0;
        while (cells >> cell) {
            flow.codes.push_back(flowCodeOf(cell == "n" ? std::nan("") : std::stod(cell)));
            ++count;
        }
        flow.ncols = count;
        ++flow.nrows;
    }
    return flow;
}

// Areas of the same layout, for the whole raster as one window.
inline AreaWindow areasOf(const std::string& text) {
    AreaWindow window;
    std::istringstream rows(text);
    std::string row;
    while (std::getline(rows, row, '|')) {
        std::istringstream cells(row);
        std::string cell;
        std::int64_t count = 0;
        while (cells >> cell) {
            window.upa.push_back(cell == "n" ? std::nan("") : std::stod(cell));
            ++count;
        }
        window.cols = count;
        ++window.rows;
    }
    return window;
}

}  // namespace topoprep::catchment::testing

// Upstream cell counts and areas over D8 directions: each land cell counts itself and every
// cell whose flow passes through it, in the order of a topological sort (sources first), so
// that no cell is visited twice and no path is walked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dem/dem_grid.h"

namespace topoprep::dem {

struct Accumulation {
    std::vector<std::int32_t> count;  // 0 for sea and no data
    std::vector<double> areaKm2;      // NaN for sea and no data
};

// `rowCellAreaKm2` gives a cell's area in each row. Fails when the directions hold a loop
// or a count passes 2147483647.
bool accumulate(const DemGrid& dem, const std::vector<std::uint8_t>& dirs,
                const std::vector<double>& rowCellAreaKm2, Accumulation& out, std::string& error);

}  // namespace topoprep::dem

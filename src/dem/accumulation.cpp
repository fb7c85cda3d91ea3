#include "dem/accumulation.h"

#include <limits>

namespace topoprep::dem {

bool accumulate(const DemGrid& dem, const std::vector<std::uint8_t>& dirs,
                const std::vector<double>& rowCellAreaKm2, Accumulation& out, std::string& error) {
    const auto cells = static_cast<std::size_t>(dem.cells());
    out.count.assign(cells, 0);
    out.areaKm2.assign(cells, std::numeric_limits<double>::quiet_NaN());
    std::vector<std::uint8_t> inflows(cells, 0);
    auto downstream = [&](std::size_t i) -> std::int64_t {
        const std::uint8_t d = dirs[i];
        if (!isDemFlow(d)) return -1;
        const auto row = static_cast<std::int64_t>(i) / dem.cols + kRowStep[d - 1];
        const auto col = static_cast<std::int64_t>(i) % dem.cols + kColStep[d - 1];
        return dem.inside(row, col) ? dem.index(row, col) : -1;
    };
    std::size_t land = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        if (dirs[i] == kDemSea || dirs[i] == kDemNoData) continue;
        ++land;
        out.count[i] = 1;
        out.areaKm2[i] = rowCellAreaKm2[i / static_cast<std::size_t>(dem.cols)];
        const std::int64_t n = downstream(i);
        if (n >= 0) ++inflows[static_cast<std::size_t>(n)];
    }
    // Sources first: a cell is passed on once all that drains into it has come.
    std::vector<std::int64_t> ready;
    for (std::size_t i = 0; i < cells; ++i)
        if (out.count[i] == 1 && inflows[i] == 0) ready.push_back(static_cast<std::int64_t>(i));
    std::size_t done = 0;
    while (!ready.empty()) {
        const auto i = static_cast<std::size_t>(ready.back());
        ready.pop_back();
        ++done;
        const std::int64_t n = downstream(i);
        if (n < 0) continue;
        const auto next = static_cast<std::size_t>(n);
        if (out.count[next] == 0) continue;  // flow into sea or no data ends there
        if (out.count[i] > std::numeric_limits<std::int32_t>::max() - out.count[next]) {
            error = "an upstream cell count passes 2147483647";
            return false;
        }
        out.count[next] += out.count[i];
        out.areaKm2[next] += out.areaKm2[i];
        if (--inflows[next] == 0) ready.push_back(n);
    }
    if (done != land) {
        error = "the directions hold a loop (" + std::to_string(land - done) + " cells in it)";
        return false;
    }
    return true;
}

}  // namespace topoprep::dem

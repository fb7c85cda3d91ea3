#include "dem/accumulation.h"

#include <limits>

namespace topoprep::dem {

bool accumulate(const DemGrid& dem, const std::vector<std::uint8_t>& dirs,
                const std::vector<double>& rowCellAreaKm2, Accumulation& out, std::string& error) {
    const auto cells = static_cast<std::size_t>(dem.cells());
    out.count.assign(cells, 0);
    out.areaKm2.assign(cells, std::numeric_limits<double>::quiet_NaN());
    // A cell's inflows in the low bits; kLeaves marks a flow that points off the grid (the
    // directions of an edge cell), which ends there.
    constexpr std::uint8_t kLeaves = 0x80;
    std::vector<std::uint8_t> inflows(cells, 0);
    const NeighbourOffsets offsets(dem.cols);
    std::size_t land = 0;
    for (std::int64_t row = 0; row < dem.rows; ++row) {
        const double area = rowCellAreaKm2[static_cast<std::size_t>(row)];
        for (std::int64_t col = 0; col < dem.cols; ++col) {
            const auto i = static_cast<std::size_t>(dem.index(row, col));
            const std::uint8_t d = dirs[i];
            if (d == kDemSea || d == kDemNoData) continue;
            ++land;
            out.count[i] = 1;
            out.areaKm2[i] = area;
            if (!isDemFlow(d)) continue;
            if (!dem.inside(row + kRowStep[d - 1], col + kColStep[d - 1]))
                inflows[i] |= kLeaves;
            else
                ++inflows[static_cast<std::size_t>(static_cast<std::int64_t>(i) +
                                                   offsets.step[d - 1])];
        }
    }
    // Sources first: a cell is passed on once all that drains into it has come.
    std::vector<std::int64_t> ready;
    for (std::size_t i = 0; i < cells; ++i)
        if (out.count[i] == 1 && (inflows[i] & ~kLeaves) == 0)
            ready.push_back(static_cast<std::int64_t>(i));
    std::size_t done = 0;
    while (!ready.empty()) {
        const auto i = static_cast<std::size_t>(ready.back());
        ready.pop_back();
        ++done;
        const std::uint8_t d = dirs[i];
        if (!isDemFlow(d) || (inflows[i] & kLeaves) != 0) continue;
        const auto next =
            static_cast<std::size_t>(static_cast<std::int64_t>(i) + offsets.step[d - 1]);
        if (out.count[next] == 0) continue;  // flow into sea or no data ends there
        if (out.count[i] > std::numeric_limits<std::int32_t>::max() - out.count[next]) {
            error = "an upstream cell count passes 2147483647";
            return false;
        }
        out.count[next] += out.count[i];
        out.areaKm2[next] += out.areaKm2[i];
        if ((--inflows[next] & ~kLeaves) == 0) ready.push_back(static_cast<std::int64_t>(next));
    }
    if (done != land) {
        error = "the directions hold a loop (" + std::to_string(land - done) + " cells in it)";
        return false;
    }
    return true;
}

}  // namespace topoprep::dem

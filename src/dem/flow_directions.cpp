#include "dem/flow_directions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace topoprep::dem {

namespace {

constexpr std::uint8_t kNoFlow = 255;  // a land cell whose direction the flats decide

// The flat cells in one list, each with its flat and its two distances (in steps).
struct Flats {
    std::vector<std::int64_t> cells;
    std::vector<std::int32_t> slotOf;                        // a cell's place in `cells`, or -1
    std::vector<std::int32_t> label;                         // the flat of each slot, from 0
    std::vector<std::int32_t> towardsLower, awayFromHigher;  // 0: not reached
    std::vector<std::int32_t> height;                        // a flat's largest awayFromHigher
    std::int32_t slot(std::int64_t cell) const { return slotOf[static_cast<std::size_t>(cell)]; }
};

// Breadth-first steps through each flat from the seeds (distance 1), into `distance`.
void spread(const DemGrid& dem, Flats& f, std::vector<std::int32_t> seeds,
            std::vector<std::int32_t>& distance) {
    for (std::int32_t s : seeds)
        distance[static_cast<std::size_t>(s)] = 1;
    std::vector<std::int32_t> next;
    for (std::int32_t step = 2; !seeds.empty(); ++step) {
        next.clear();
        for (std::int32_t s : seeds) {
            const std::int32_t label = f.label[static_cast<std::size_t>(s)];
            forEachNeighbour(dem, f.cells[static_cast<std::size_t>(s)], [&](std::int64_t n, int) {
                const std::int32_t ns = f.slot(n);
                if (ns < 0 || f.label[static_cast<std::size_t>(ns)] != label) return;
                auto& d = distance[static_cast<std::size_t>(ns)];
                if (d != 0) return;
                d = step;
                next.push_back(ns);
            });
        }
        seeds.swap(next);
    }
}

}  // namespace

DirectionStats flowDirections(const DemGrid& dem, const std::vector<std::uint8_t>& sea,
                              const CellSpacing& spacing, std::vector<std::uint8_t>& dirs) {
    DirectionStats stats;
    const std::int64_t cells = dem.cells();
    dirs.assign(static_cast<std::size_t>(cells), kDemNoData);
    auto isSea = [&](std::int64_t i) { return !sea.empty() && sea[static_cast<std::size_t>(i)]; };
    auto isLand = [&](std::int64_t i) { return dem.hasData(i) && !isSea(i); };
    Flats f;
    // Every cell left after the edge's has its eight neighbours inside: a step to one is
    // an offset in the array.
    const NeighbourOffsets offsets(dem.cols);
    for (std::int64_t row = 0; row < dem.rows; ++row) {
        const double ns = spacing.northSouth, ew = spacing.eastWestOf(row);
        const double diagonal = std::sqrt(ns * ns + ew * ew);
        const double inverse[8] = {1 / ns, 1 / diagonal, 1 / ew, 1 / diagonal,
                                   1 / ns, 1 / diagonal, 1 / ew, 1 / diagonal};
        for (std::int64_t col = 0; col < dem.cols; ++col) {
            const std::int64_t i = dem.index(row, col);
            if (!isLand(i)) {
                dirs[static_cast<std::size_t>(i)] = isSea(i) ? kDemSea : kDemNoData;
                continue;
            }
            // The DEM's edge is where its flow leaves it, as topoprep takes its tile's edge:
            // no flow comes into the land from there.
            if (row == 0 || col == 0 || row == dem.rows - 1 || col == dem.cols - 1) {
                dirs[static_cast<std::size_t>(i)] = kDemOutlet;
                ++stats.outlets;
                continue;
            }
            const float z = dem.at(i);
            double steepest = 0;
            std::uint8_t best = kNoFlow;
            bool outside = false;
            for (int k = 0; k < 8; ++k) {
                const std::int64_t n = i + offsets.step[k];
                if (!isLand(n)) {
                    outside = true;
                    continue;
                }
                if (!(dem.at(n) < z)) continue;
                const double slope = (static_cast<double>(z) - dem.at(n)) * inverse[k];
                if (slope > steepest) {
                    steepest = slope;
                    best = static_cast<std::uint8_t>(k + 1);
                }
            }
            if (best == kNoFlow && outside) {
                best = kDemOutlet;
                ++stats.outlets;
            }
            dirs[static_cast<std::size_t>(i)] = best;
            if (best == kNoFlow) f.cells.push_back(i);
        }
    }
    if (f.cells.empty()) return stats;

    // Each flat: the 8-connected cells without a way down at one elevation.
    f.slotOf.assign(static_cast<std::size_t>(cells), -1);
    for (std::size_t s = 0; s < f.cells.size(); ++s)
        f.slotOf[static_cast<std::size_t>(f.cells[s])] = static_cast<std::int32_t>(s);
    f.label.assign(f.cells.size(), -1);
    std::int32_t flats = 0;
    std::vector<std::int32_t> stack;
    for (std::size_t s = 0; s < f.cells.size(); ++s) {
        if (f.label[s] >= 0) continue;
        const std::int32_t label = flats++;
        f.label[s] = label;
        stack.push_back(static_cast<std::int32_t>(s));
        while (!stack.empty()) {
            const std::int64_t cell = f.cells[static_cast<std::size_t>(stack.back())];
            stack.pop_back();
            forEachNeighbour(dem, cell, [&](std::int64_t n, int) {
                const std::int32_t ns = f.slot(n);
                if (ns < 0 || f.label[static_cast<std::size_t>(ns)] >= 0 ||
                    dem.at(n) != dem.at(cell))
                    return;
                f.label[static_cast<std::size_t>(ns)] = label;
                stack.push_back(ns);
            });
        }
    }

    // Its low edge: flat cells beside a cell of its elevation that drains; its high edge:
    // flat cells beside higher land.
    std::vector<std::int32_t> low, high;
    for (std::size_t s = 0; s < f.cells.size(); ++s) {
        const std::int64_t cell = f.cells[s];
        const std::int64_t row = cell / dem.cols, col = cell % dem.cols;
        bool drains = false, below = false;
        for (int k = 0; k < 8; ++k) {
            const std::int64_t r = row + kRowStep[k], c = col + kColStep[k];
            if (!dem.inside(r, c)) continue;
            const std::int64_t n = dem.index(r, c);
            if (!isLand(n)) continue;
            const std::uint8_t d = dirs[static_cast<std::size_t>(n)];
            if (d != kNoFlow && dem.at(n) == dem.at(cell)) drains = true;
            if (dem.at(n) > dem.at(cell)) below = true;
        }
        if (drains) low.push_back(static_cast<std::int32_t>(s));
        if (below) high.push_back(static_cast<std::int32_t>(s));
    }
    f.towardsLower.assign(f.cells.size(), 0);
    f.awayFromHigher.assign(f.cells.size(), 0);
    spread(dem, f, std::move(low), f.towardsLower);
    spread(dem, f, std::move(high), f.awayFromHigher);
    f.height.assign(static_cast<std::size_t>(flats), 0);
    for (std::size_t s = 0; s < f.cells.size(); ++s)
        f.height[static_cast<std::size_t>(f.label[s])] =
            std::max(f.height[static_cast<std::size_t>(f.label[s])], f.awayFromHigher[s]);

    // The combined gradient: twice the steps to the low edge, plus the steps left to the
    // high edge's far side. It falls by at least one along every shortest way to the low
    // edge, so each flat cell has a neighbour below it in this order; the low edge's own
    // drained cells count 0.
    auto gradient = [&](std::size_t s) -> std::int64_t {
        const std::int32_t away = f.awayFromHigher[s];
        return 2 * std::int64_t{f.towardsLower[s]} +
               (away > 0 ? f.height[static_cast<std::size_t>(f.label[s])] - away + 1 : 0);
    };
    std::vector<char> resolved(static_cast<std::size_t>(flats), 0);
    for (std::size_t s = 0; s < f.cells.size(); ++s) {
        const std::int64_t cell = f.cells[s];
        if (f.towardsLower[s] == 0) {
            // No way out of the flat: it cannot happen on a filled DEM, and must not loop.
            dirs[static_cast<std::size_t>(cell)] = kDemOutlet;
            ++stats.unresolved;
            continue;
        }
        const std::int64_t row = cell / dem.cols, col = cell % dem.cols;
        std::int64_t lowest = gradient(s);
        std::uint8_t best = kNoFlow;
        for (int k = 0; k < 8; ++k) {
            const std::int64_t r = row + kRowStep[k], c = col + kColStep[k];
            if (!dem.inside(r, c)) continue;
            const std::int64_t n = dem.index(r, c);
            if (!isLand(n) || dem.at(n) != dem.at(cell)) continue;
            const std::int32_t ns = f.slot(n);
            std::int64_t value = 0;
            if (ns >= 0) {
                if (f.label[static_cast<std::size_t>(ns)] != f.label[s]) continue;
                value = gradient(static_cast<std::size_t>(ns));
            } else if (dirs[static_cast<std::size_t>(n)] == kNoFlow) {
                continue;
            }
            if (value < lowest) {
                lowest = value;
                best = static_cast<std::uint8_t>(k + 1);
            }
        }
        if (best == kNoFlow) {
            dirs[static_cast<std::size_t>(cell)] = kDemOutlet;
            ++stats.unresolved;
            continue;
        }
        dirs[static_cast<std::size_t>(cell)] = best;
        ++stats.flatCells;
        resolved[static_cast<std::size_t>(f.label[s])] = 1;
    }
    stats.flats = std::count(resolved.begin(), resolved.end(), 1);
    return stats;
}

}  // namespace topoprep::dem

#include "dem/breach.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <tuple>
#include <vector>

namespace topoprep::dem {

namespace {

// A searched cell's mark in its code while one pit's search lasts: the step it was reached
// by (k = down - 1 of the step from its predecessor), so that the path can be traced back.
// kSettled marks the cells a search reached without cost, at the pit's level: they drain,
// or cannot be drained, as that pit does, and start no search of their own. The marks stay
// land (isDemLand) and are all taken back to kDemLand at the end.
constexpr std::uint8_t kSettled = 15;
constexpr std::uint8_t kSearched = 16;
constexpr std::uint8_t kPitMark = 16 + 8;

bool isPit(const DemGrid& dem, const CellCodes& codes, const NeighbourOffsets& offsets,
           std::int64_t cell) {
    if (codes[static_cast<std::size_t>(cell)] != kDemLand || bordersOutside(dem, codes, cell))
        return false;
    const float z = dem.at(cell);
    for (int k = 0; k < 8; ++k)
        if (dem.at(cell + offsets.step[k]) < z) return false;
    return true;
}

// The cells of the pit's elevation joined to it (into `flat`), and whether one of them
// has a lower neighbour or lets the flow out of the land.
bool flatDrains(const DemGrid& dem, CellCodes& codes, const NeighbourOffsets& offsets,
                std::int64_t pit, std::vector<std::int64_t>& flat) {
    const float level = dem.at(pit);
    constexpr std::uint8_t kInFlat = 14;
    flat.assign(1, pit);
    codes[static_cast<std::size_t>(pit)] = kInFlat;
    bool drains = false;
    for (std::size_t next = 0; next < flat.size(); ++next) {
        const std::int64_t cell = flat[next];
        if (bordersOutside(dem, codes, cell)) drains = true;
        forEachNeighbour(dem, offsets, cell, [&](std::int64_t n, int) {
            std::uint8_t& code = codes[static_cast<std::size_t>(n)];
            if (!isDemLand(code)) return;
            if (dem.at(n) < level) drains = true;
            if (dem.at(n) != level || code == kInFlat) return;
            code = kInFlat;
            flat.push_back(n);
        });
    }
    for (const std::int64_t cell : flat)
        codes[static_cast<std::size_t>(cell)] = kDemLand;
    return drains;
}

struct Entry {
    float cost;
    std::int32_t length;
    std::int64_t cell;
    bool operator>(const Entry& other) const {
        return std::tie(cost, length, cell) > std::tie(other.cost, other.length, other.cell);
    }
};

}  // namespace

BreachStats breachDepressions(DemGrid& dem, CellCodes& codes, const BreachLimits& limits,
                              std::byte* room) {
    BreachStats stats;
    const NeighbourOffsets offsets(dem.cols);
    // The pits, lowest first: a channel cut from one may end in a lower one, already cut.
    std::vector<std::int64_t> pits;
    for (std::int64_t row = 1; row + 1 < dem.rows; ++row)
        for (std::int64_t col = 1; col + 1 < dem.cols; ++col)
            if (isPit(dem, codes, offsets, dem.index(row, col)))
                pits.push_back(dem.index(row, col));
    std::stable_sort(pits.begin(), pits.end(),
                     [&](std::int64_t a, std::int64_t b) { return dem.at(a) < dem.at(b); });

    float* cost = takeOver<float>(room, static_cast<std::size_t>(dem.cells()));
    std::vector<std::pair<std::int64_t, std::uint8_t>> searched;  // each cell, its code before
    std::vector<std::int64_t> flat;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    for (const std::int64_t pit : pits) {
        // An earlier channel drains it now, or an earlier search settled it.
        if (!isPit(dem, codes, offsets, pit)) continue;
        const float level = dem.at(pit);
        // A pit inside a flat that has a way out somewhere, however far, is no pit: the
        // flat drains as it is (a river's flat reach, say), and is settled whole.
        if (flatDrains(dem, codes, offsets, pit, flat)) {
            for (const std::int64_t cell : flat)
                codes[static_cast<std::size_t>(cell)] = kSettled;
            continue;
        }
        open = {};
        searched.clear();
        searched.emplace_back(pit, codes[static_cast<std::size_t>(pit)]);
        codes[static_cast<std::size_t>(pit)] = kPitMark;
        cost[pit] = 0;
        open.push({0, 0, pit});
        std::int64_t end = -1;
        while (!open.empty()) {
            const Entry e = open.top();
            open.pop();
            if (e.cost > cost[e.cell]) continue;
            // The way out: a cell below the pit, or one where the flow leaves the land.
            if (e.cell != pit && (dem.at(e.cell) < level || bordersOutside(dem, codes, e.cell))) {
                end = e.cell;
                break;
            }
            if (e.length >= limits.maxLength) continue;
            forEachNeighbour(dem, offsets, e.cell, [&](std::int64_t n, int k) {
                const std::uint8_t code = codes[static_cast<std::size_t>(n)];
                if (!isDemLand(code)) return;
                const double cut = std::max(0.0, static_cast<double>(dem.at(n)) - level);
                if (cut > limits.maxDepth) return;
                const float next = e.cost + static_cast<float>(cut);
                if (code >= kSearched && next >= cost[n]) return;
                if (code == kPitMark) return;
                if (code < kSearched) searched.emplace_back(n, code);
                codes[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(kSearched + k);
                cost[n] = next;
                open.push({next, e.length + 1, n});
            });
        }
        // The channel: every cell from the way out back to the pit at the pit's level.
        std::int64_t lowered = 0;
        if (end >= 0) {
            for (std::int64_t cell = end; cell != pit;) {
                float& z = dem.z[cell];
                if (z > level) {
                    stats.largestCut = std::max(stats.largestCut, static_cast<double>(z) - level);
                    ++lowered;
                    z = level;
                }
                const int k = codes[static_cast<std::size_t>(cell)] - kSearched;
                cell -= offsets.step[k];
            }
            stats.cellsLowered += lowered;
            stats.breached += lowered > 0 ? 1 : 0;
        }
        // A way out without a cut is a flat that drains, not a pit.
        if (end < 0 || lowered > 0) ++stats.pits;
        for (const auto& [cell, before] : searched) {
            const bool settled = cost[cell] == 0 && dem.at(cell) == level;
            codes[static_cast<std::size_t>(cell)] = settled ? kSettled : before;
        }
    }
    for (std::uint8_t& code : codes)
        if (code == kSettled) code = kDemLand;
    return stats;
}

}  // namespace topoprep::dem

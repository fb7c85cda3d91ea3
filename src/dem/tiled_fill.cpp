#include "dem/tiled_fill.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>

#include "dem/dem_grid.h"
#include "dem/radix_queue.h"
#include "network/directions.h"

namespace topoprep::dem {

namespace {

// A tile's flood: each land cell's label and level (the lowest from which it drains to its
// label's seed without climbing).
struct Flood {
    std::vector<std::uint32_t> label;
    std::vector<float> level;
    std::uint32_t labels = 0;  // the tile's own
};

// Floods the tile from its seeds in an order that depends on the tile alone, so that the
// first and the last step label it alike; `meet(a, b, level)` is told every meeting of two
// labels.
template <class Meet>
Flood flood(const HaloTile& tile, Meet&& meet) {
    const std::int64_t rows = tile.rows, cols = tile.cols, wide = cols + 2;
    auto halo = [&](std::int64_t r, std::int64_t c) {
        return static_cast<std::size_t>((r + 1) * wide + c + 1);
    };
    auto land = [&](std::int64_t r, std::int64_t c) { return isDemLand(tile.codes[halo(r, c)]); };
    Flood f;
    f.label.assign(static_cast<std::size_t>(rows * cols), kNoLabel);
    f.level.assign(f.label.size(), std::numeric_limits<float>::quiet_NaN());
    RadixQueue open;
    auto seed = [&](std::int64_t r, std::int64_t c, std::uint32_t label) {
        const auto i = static_cast<std::size_t>(r * cols + c);
        f.label[i] = label;
        f.level[i] = tile.z[halo(r, c)];
        open.push(keyOf(f.level[i]), r * cols + c);
    };
    // Cells beside no data or sea (the ring holds the neighbours' and, beyond the grid, no
    // data) drain out; the tile's other edge cells each seed a watershed.
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c) {
            if (!land(r, c)) continue;
            bool outside = false;
            for (int k = 0; k < 8 && !outside; ++k)
                outside = !land(r + kRowStep[k], c + kColStep[k]);
            if (outside)
                seed(r, c, kOutsideLabel);
            else if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1)
                seed(r, c, 2 + f.labels++);
        }
    }
    while (!open.empty()) {
        const std::int64_t i = open.pop();
        const std::int64_t r = i / cols, c = i - r * cols;
        const std::uint32_t label = f.label[static_cast<std::size_t>(i)];
        const float level = f.level[static_cast<std::size_t>(i)];
        for (int k = 0; k < 8; ++k) {
            const std::int64_t rr = r + kRowStep[k], cc = c + kColStep[k];
            if (rr < 0 || cc < 0 || rr >= rows || cc >= cols || !land(rr, cc)) continue;
            const auto n = static_cast<std::size_t>(rr * cols + cc);
            if (f.label[n] == kNoLabel) {
                f.label[n] = label;
                f.level[n] = std::max(tile.z[halo(rr, cc)], level);
                open.push(keyOf(f.level[n]), rr * cols + cc);
            } else if (f.label[n] != label) {
                meet(label, f.label[n], std::max(level, f.level[n]));
            }
        }
    }
    return f;
}

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
}

}  // namespace

TileSpills tileSpills(const HaloTile& tile) {
    std::unordered_map<std::uint64_t, float> lowest;
    const Flood f = flood(tile, [&](std::uint32_t a, std::uint32_t b, float level) {
        const auto [it, fresh] = lowest.emplace(pairKey(a, b), level);
        if (!fresh) it->second = std::min(it->second, level);
    });
    TileSpills s;
    s.rows = tile.rows;
    s.cols = tile.cols;
    s.labels = f.labels;
    s.edges.reserve(lowest.size());
    for (const auto& [key, level] : lowest)
        s.edges.push_back({static_cast<std::uint32_t>(key >> 32),
                           static_cast<std::uint32_t>(key & 0xFFFFFFFFu), level});
    // The order of a hash map's entries is no input's: sorted, so that the file of a tile is
    // the same from run to run.
    std::sort(s.edges.begin(), s.edges.end(), [](const SpillEdge& x, const SpillEdge& y) {
        return x.a != y.a ? x.a < y.a : x.b < y.b;
    });
    auto side = [&](TileSide which, std::int64_t count, auto&& cell) {
        for (std::int64_t k = 0; k < count; ++k) {
            const auto i = static_cast<std::size_t>(cell(k));
            s.sideLabels[which].push_back(f.label[i]);
            s.sideZ[which].push_back(tile.z[static_cast<std::size_t>(
                (cell(k) / tile.cols + 1) * (tile.cols + 2) + cell(k) % tile.cols + 1)]);
        }
    };
    const std::int64_t rows = tile.rows, cols = tile.cols;
    side(kNorth, cols, [&](std::int64_t k) { return k; });
    side(kSouth, cols, [&](std::int64_t k) { return (rows - 1) * cols + k; });
    side(kWest, rows, [&](std::int64_t k) { return k * cols; });
    side(kEast, rows, [&](std::int64_t k) { return k * cols + cols - 1; });
    return s;
}

std::vector<std::vector<float>> spillLevels(const std::vector<TileSpills>& tiles,
                                            std::int64_t tileRows, std::int64_t tileCols) {
    // Every label of every tile one node: the outside 0, a tile's own after the earlier
    // tiles'.
    std::vector<std::uint32_t> first(tiles.size() + 1, 1);
    for (std::size_t t = 0; t < tiles.size(); ++t)
        first[t + 1] = first[t] + tiles[t].labels;
    auto node = [&](std::size_t t, std::uint32_t label) {
        return label == kOutsideLabel ? 0u : first[t] + label - 2;
    };
    std::vector<std::vector<std::pair<std::uint32_t, float>>> links(first.back());
    auto link = [&](std::uint32_t a, std::uint32_t b, float level) {
        if (a == b) return;
        links[a].emplace_back(b, level);
        links[b].emplace_back(a, level);
    };
    for (std::size_t t = 0; t < tiles.size(); ++t)
        for (const SpillEdge& e : tiles[t].edges)
            link(node(t, e.a), node(t, e.b), e.level);
    // Where two tiles' edge cells touch, their labels meet at the higher of the two cells.
    const TileLayout layout = TileLayout::of(tiles, tileRows, tileCols);
    if (!layout.fits(tiles)) return {};
    layout.forEachTouch([&](std::size_t t, TileSide side, std::int64_t k, std::size_t u,
                            TileSide other, std::int64_t m) {
        const std::uint32_t a = tiles[t].sideLabels[side][static_cast<std::size_t>(k)];
        const std::uint32_t b = tiles[u].sideLabels[other][static_cast<std::size_t>(m)];
        if (a == kNoLabel || b == kNoLabel) return;
        link(node(t, a), node(u, b),
             std::max(tiles[t].sideZ[side][static_cast<std::size_t>(k)],
                      tiles[u].sideZ[other][static_cast<std::size_t>(m)]));
    });
    // From the outside, each node reached at the lowest level over which it can spill.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> spill(links.size(), inf);
    using Entry = std::pair<float, std::uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    spill[0] = -inf;
    open.emplace(-inf, 0);
    while (!open.empty()) {
        const auto [level, n] = open.top();
        open.pop();
        if (level != spill[n]) continue;
        for (const auto& [m, at] : links[n]) {
            const float over = std::max(level, at);
            if (over < spill[m]) {
                spill[m] = over;
                open.emplace(over, m);
            }
        }
    }
    std::vector<std::vector<float>> levels(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        levels[t].assign(tiles[t].labels + 2, -inf);
        for (std::uint32_t label = 2; label < tiles[t].labels + 2; ++label)
            levels[t][label] = spill[node(t, label)];
    }
    return levels;
}

bool fillTile(const HaloTile& tile, const std::vector<float>& spill, float* out) {
    const Flood f = flood(tile, [](std::uint32_t, std::uint32_t, float) {});
    if (spill.size() != std::size_t{f.labels} + 2) return false;
    for (std::int64_t r = 0; r < tile.rows; ++r) {
        for (std::int64_t c = 0; c < tile.cols; ++c) {
            const auto i = static_cast<std::size_t>(r * tile.cols + c);
            const float z = tile.z[static_cast<std::size_t>((r + 1) * (tile.cols + 2) + c + 1)];
            out[i] = f.label[i] == kNoLabel ? z : std::max(f.level[i], spill[f.label[i]]);
        }
    }
    return true;
}

}  // namespace topoprep::dem

#include "dem/tiles/tiled_fill.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>

#include "dem/cell_queue.h"
#include "dem/dem_grid.h"
#include "dem/radix_queue.h"
#include "network/directions.h"

namespace topoprep::dem {

namespace {

// A tile's flood, over the tile and its ring ((rows + 2) x (cols + 2) cells): each land
// cell's label and level (the lowest from which it drains to its label's seed without
// climbing); the ring stays unlabelled.
struct Flood {
    std::int64_t wide = 0;
    std::vector<std::uint32_t> label;
    std::vector<float> level;
    std::uint32_t labels = 0;  // the tile's own
    std::size_t at(std::int64_t cell) const {
        return static_cast<std::size_t>((cell / (wide - 2) + 1) * wide + cell % (wide - 2) + 1);
    }
};

// Floods the tile from its seeds in an order that depends on the tile alone, so that the
// first and the last step label it alike; `meet(a, b, level)` is told every meeting of two
// labels (some more than once). As fillDepressions does, cells reached at or below the
// level that reached them skip the heap, and slopes going up are traced past it: any order
// that takes a cell's label from a neighbour it drains to gives the levels of the strict
// flood, and the meetings' lowest levels with them.
template <class Meet>
Flood flood(const HaloTile& tile, Meet&& meet) {
    const std::int64_t rows = tile.rows, cols = tile.cols, wide = cols + 2;
    const auto size = static_cast<std::size_t>((rows + 2) * wide);
    Flood f;
    f.wide = wide;
    f.label.assign(size, kNoLabel);
    f.level.assign(size, std::numeric_limits<float>::quiet_NaN());
    // The tile's own land cells not yet labelled; the ring is never free.
    std::vector<std::uint8_t> free(size, 0);
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) {
            const auto i = static_cast<std::size_t>((r + 1) * wide + c + 1);
            free[i] = isDemLand(tile.codes[i]) ? 1 : 0;
        }
    std::int64_t step[8];
    for (int k = 0; k < 8; ++k)
        step[k] = kRowStep[k] * wide + kColStep[k];
    RadixQueue open;
    auto take = [&](std::size_t i, std::uint32_t label, float level) {
        free[i] = 0;
        f.label[i] = label;
        f.level[i] = level;
    };
    // Cells beside no data or sea (the ring holds the neighbours' and, beyond the grid, no
    // data) drain out; the tile's other edge cells each seed a watershed.
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c) {
            const auto i = static_cast<std::size_t>((r + 1) * wide + c + 1);
            if (free[i] == 0) continue;
            bool outside = false;
            for (int k = 0; k < 8 && !outside; ++k)
                outside = !isDemLand(
                    tile.codes[static_cast<std::size_t>(static_cast<std::int64_t>(i) + step[k])]);
            if (outside)
                take(i, kOutsideLabel, tile.z[i]);
            else if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1)
                take(i, 2 + f.labels++, tile.z[i]);
            else
                continue;
            open.push(keyOf(tile.z[i]), static_cast<std::int64_t>(i));
        }
    }
    auto neighbour = [&](std::size_t i, int k) {
        return static_cast<std::size_t>(static_cast<std::int64_t>(i) + step[k]);
    };
    // A labelled cell's meetings with the labelled neighbours of other labels.
    auto meets = [&](std::size_t i, std::size_t n) {
        if (f.label[n] != kNoLabel && f.label[n] != f.label[i])
            meet(f.label[i], f.label[n], std::max(f.level[i], f.level[n]));
    };
    CellQueue<std::uint32_t> pits, slope;
    auto trace = [&](std::size_t first) {
        slope.push(static_cast<std::uint32_t>(first));
        while (!slope.empty()) {
            const std::size_t i = slope.pop();
            const float z = f.level[i];
            bool toHeap = false;
            for (int k = 0; k < 8; ++k) {
                const std::size_t n = neighbour(i, k);
                if (free[n] == 0) {
                    meets(i, n);
                } else if (tile.z[n] > z) {
                    take(n, f.label[i], tile.z[n]);
                    slope.push(static_cast<std::uint32_t>(n));
                } else {
                    toHeap = true;
                }
            }
            if (toHeap) open.push(keyOf(z), static_cast<std::int64_t>(i));
        }
    };
    while (!pits.empty() || !open.empty()) {
        const std::size_t i =
            pits.empty() ? static_cast<std::size_t>(open.pop()) : std::size_t{pits.pop()};
        const float level = f.level[i];
        for (int k = 0; k < 8; ++k) {
            const std::size_t n = neighbour(i, k);
            if (free[n] == 0) {
                meets(i, n);
            } else if (tile.z[n] > level) {
                take(n, f.label[i], tile.z[n]);
                trace(n);
            } else {
                take(n, f.label[i], level);
                pits.push(static_cast<std::uint32_t>(n));
            }
        }
    }
    return f;
}

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
}

}  // namespace

TileSpills tileSpills(const HaloTile& tile, TileFlood& kept) {
    std::unordered_map<std::uint64_t, float> lowest;
    // Meetings come in runs of one pair, along the line where two watersheds touch: the
    // last pair's entry is kept at hand (a map's entries stay where they are).
    std::uint64_t lastKey = 0;
    float* lastLevel = nullptr;
    const Flood f = flood(tile, [&](std::uint32_t a, std::uint32_t b, float level) {
        const std::uint64_t key = pairKey(a, b);
        if (lastLevel == nullptr || key != lastKey) {
            const auto [it, fresh] = lowest.emplace(key, level);
            lastKey = key;
            lastLevel = &it->second;
            if (fresh) return;
        }
        *lastLevel = std::min(*lastLevel, level);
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
            const std::size_t i = f.at(cell(k));
            s.sideLabels[which].push_back(f.label[i]);
            s.sideZ[which].push_back(tile.z[i]);
        }
    };
    const std::int64_t rows = tile.rows, cols = tile.cols;
    side(kNorth, cols, [&](std::int64_t k) { return k; });
    side(kSouth, cols, [&](std::int64_t k) { return (rows - 1) * cols + k; });
    side(kWest, rows, [&](std::int64_t k) { return k * cols; });
    side(kEast, rows, [&](std::int64_t k) { return k * cols + cols - 1; });
    kept.rows = rows;
    kept.cols = cols;
    kept.labels = f.labels;
    kept.label.resize(static_cast<std::size_t>(rows * cols));
    kept.level.resize(kept.label.size());
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::size_t from = f.at(r * cols), to = static_cast<std::size_t>(r * cols);
        std::copy_n(f.label.begin() + static_cast<std::ptrdiff_t>(from), cols,
                    kept.label.begin() + static_cast<std::ptrdiff_t>(to));
        std::copy_n(f.level.begin() + static_cast<std::ptrdiff_t>(from), cols,
                    kept.level.begin() + static_cast<std::ptrdiff_t>(to));
    }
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

bool fillTile(const HaloTile& tile, const TileFlood& flood, const std::vector<float>& spill,
              float* out) {
    const auto cells = static_cast<std::size_t>(tile.rows * tile.cols);
    if (flood.rows != tile.rows || flood.cols != tile.cols || flood.label.size() != cells ||
        flood.level.size() != cells || spill.size() != std::size_t{flood.labels} + 2)
        return false;
    for (std::int64_t r = 0; r < tile.rows; ++r) {
        for (std::int64_t c = 0; c < tile.cols; ++c) {
            const auto i = static_cast<std::size_t>(r * tile.cols + c);
            const auto h = static_cast<std::size_t>((r + 1) * (tile.cols + 2) + c + 1);
            const std::uint32_t label = flood.label[i];
            // A flood of other cells than these (the DEM changed since) is refused.
            if ((label != kNoLabel) != isDemLand(tile.codes[h]) || label >= spill.size() ||
                (label != kNoLabel && !(flood.level[i] >= tile.z[h])))
                return false;
            out[i] = label == kNoLabel ? tile.z[h] : std::max(flood.level[i], spill[label]);
        }
    }
    return true;
}

}  // namespace topoprep::dem

/*
 * Splits a flood from the grid's edge into two passes over each tile and one over all of them
 * together. tileLows boils a tile down to its group count, the groups that reach out and the
 * labels along its sides; seaGroups joins those across tiles with a union-find and hands back one
 * flag per group. markSea then labels the tile afresh instead of loading stored labels, so both
 * passes need the same codes, elevations and sea level, or the group numbers no longer match.
 */
#include "dem/tiles/tiled_sea.h"

#include <numeric>

#include "dem/dem_grid.h"
#include "dem/tiles/tile_groups.h"
#include "network/directions.h"

namespace topoprep::dem {

namespace {

// The tile's groups of low cells, labelled in row-major order of their first cell, so that
// both steps that label them agree.
struct Groups {
    std::vector<std::uint32_t> group;  // rows x cols
    std::uint32_t count = 0;
    std::vector<char> out;
};

Groups groupLows(const HaloTile& tile, float seaLevel) {
    const std::int64_t rows = tile.rows, cols = tile.cols, wide = cols + 2;
    // Codes and elevations carry a one-cell ring, group labels do not. With 3 columns a padded row
    // is 5 wide, so cell (0, 0) sits at index 6 and its ring corner (-1, -1) at 0.
    auto ring = [&](std::int64_t r, std::int64_t c) {
        return static_cast<std::size_t>((r + 1) * wide + c + 1);
    };
    Groups g;
    g.group = labelTileCells(
        rows, cols,
        [&](std::int64_t cell) {
            const std::size_t i = ring(cell / cols, cell % cols);
            return isDemLand(tile.codes[i]) && tile.z[i] <= seaLevel;
        },
        g.count);
    // A group beside no data (the ring's no data is the grid's edge beyond it) reaches out.
    g.out.assign(g.count + 1, 0);
    for (std::int64_t cell = 0; cell < rows * cols; ++cell) {
        const std::uint32_t id = g.group[static_cast<std::size_t>(cell)];
        if (id == 0 || g.out[id] != 0) continue;
        for (int k = 0; k < 8; ++k)
            if (!isDemLand(tile.codes[ring(cell / cols + kRowStep[k], cell % cols + kColStep[k])]))
                g.out[id] = 1;
    }
    return g;
}

// Groups joined into sets, each set's representative the lowest of its members.
struct Joined {
    std::vector<std::uint32_t> parent;
    std::uint32_t find(std::uint32_t x) {
        // Halves the path while climbing. It ends because a parent is never larger than its child,
        // which join keeps by hanging the higher root under the lower.
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    void join(std::uint32_t a, std::uint32_t b) {
        a = find(a), b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

}  // namespace

TileLows tileLows(const HaloTile& tile, float seaLevel) {
    const Groups g = groupLows(tile, seaLevel);
    TileLows t;
    t.rows = tile.rows;
    t.cols = tile.cols;
    t.groups = g.count;
    t.out = g.out;
    sideLabels(g.group, tile.rows, tile.cols, t.sideGroups);
    return t;
}

std::vector<std::vector<char>> seaGroups(const std::vector<TileLows>& tiles, std::int64_t tileRows,
                                         std::int64_t tileCols) {
    // Offsets that number the groups of all tiles in one sequence from 0: counts 2, 0, 3 give 0,
    // 2, 2, 5, so group 1 of the third tile is 2 + 1 - 1 = 2.
    std::vector<std::uint32_t> first(tiles.size() + 1, 0);
    for (std::size_t t = 0; t < tiles.size(); ++t)
        first[t + 1] = first[t] + tiles[t].groups;
    Joined joined;
    joined.parent.resize(first.back());
    std::iota(joined.parent.begin(), joined.parent.end(), 0u);
    const TileLayout layout = TileLayout::of(tiles, tileRows, tileCols);
    // Has to come before the sides are indexed below, which relies on matching tile shapes.
    if (!layout.fits(tiles)) return {};
    layout.forEachTouch([&](std::size_t t, TileSide side, std::int64_t k, std::size_t u,
                            TileSide other, std::int64_t m) {
        const std::uint32_t a = tiles[t].sideGroups[side][static_cast<std::size_t>(k)];
        const std::uint32_t b = tiles[u].sideGroups[other][static_cast<std::size_t>(m)];
        if (a != 0 && b != 0) joined.join(first[t] + a - 1, first[u] + b - 1);
    });
    // Flags are kept at representatives only, so every join must be done first; a later one could
    // move a set's representative away from its flag.
    std::vector<char> out(first.back(), 0);
    for (std::size_t t = 0; t < tiles.size(); ++t)
        for (std::uint32_t g = 1; g <= tiles[t].groups; ++g)
            if (tiles[t].out[g] != 0) out[joined.find(first[t] + g - 1)] = 1;
    std::vector<std::vector<char>> sea(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        sea[t].assign(tiles[t].groups + 1, 0);
        for (std::uint32_t g = 1; g <= tiles[t].groups; ++g)
            sea[t][g] = out[joined.find(first[t] + g - 1)];
    }
    return sea;
}

bool markSea(HaloTile& tile, float seaLevel, const std::vector<char>& sea) {
    const Groups g = groupLows(tile, seaLevel);
    // Catches flags made for another number of groups, before any code is changed.
    if (sea.size() != std::size_t{g.count} + 1) return false;
    for (std::int64_t r = 0; r < tile.rows; ++r) {
        for (std::int64_t c = 0; c < tile.cols; ++c) {
            const std::uint32_t group = g.group[static_cast<std::size_t>(r * tile.cols + c)];
            if (group != 0 && sea[group] != 0)
                tile.codes[static_cast<std::size_t>((r + 1) * (tile.cols + 2) + c + 1)] = kDemSea;
        }
    }
    return true;
}

}  // namespace topoprep::dem

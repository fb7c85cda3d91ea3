// Groups of cells (8-connected) counted over tiles: each tile labels its own groups and
// tells the labels of its edge cells; the groups that touch across the tiles' edges are
// joined, and what is left is the whole grid's count.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include "dem/tiles/tile_layout.h"
#include "network/directions.h"

namespace topoprep::dem {

// A tile's groups: 1 .. groups, the edge cells' labels (0 for none) by TileSide.
struct TileGroups {
    std::int64_t rows = 0, cols = 0;
    std::uint32_t groups = 0;
    std::vector<std::uint32_t> sideGroups[4];
};

// Labels the 8-connected groups of the tile's cells for which `member(cell)` (row * cols +
// col) holds, 1 .. `groups` in row-major order of their first cell, 0 elsewhere.
template <class Member>
std::vector<std::uint32_t> labelTileCells(std::int64_t rows, std::int64_t cols, Member&& member,
                                          std::uint32_t& groups) {
    std::vector<std::uint32_t> label(static_cast<std::size_t>(rows * cols), 0);
    std::vector<std::int64_t> stack;
    groups = 0;
    for (std::int64_t start = 0; start < rows * cols; ++start) {
        if (label[static_cast<std::size_t>(start)] != 0 || !member(start)) continue;
        const std::uint32_t id = ++groups;
        label[static_cast<std::size_t>(start)] = id;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::int64_t cell = stack.back();
            stack.pop_back();
            for (int k = 0; k < 8; ++k) {
                const std::int64_t rr = cell / cols + kRowStep[k], cc = cell % cols + kColStep[k];
                if (rr < 0 || cc < 0 || rr >= rows || cc >= cols) continue;
                const std::int64_t n = rr * cols + cc;
                if (label[static_cast<std::size_t>(n)] != 0 || !member(n)) continue;
                label[static_cast<std::size_t>(n)] = id;
                stack.push_back(n);
            }
        }
    }
    return label;
}

// The labels of the tile's edge cells, by TileSide.
inline void sideLabels(const std::vector<std::uint32_t>& label, std::int64_t rows,
                       std::int64_t cols, std::vector<std::uint32_t> (&sides)[4]) {
    auto at = [&](std::int64_t r, std::int64_t c) {
        return label[static_cast<std::size_t>(r * cols + c)];
    };
    for (std::int64_t c = 0; c < cols; ++c) {
        sides[kNorth].push_back(at(0, c));
        sides[kSouth].push_back(at(rows - 1, c));
    }
    for (std::int64_t r = 0; r < rows; ++r) {
        sides[kWest].push_back(at(r, 0));
        sides[kEast].push_back(at(r, cols - 1));
    }
}

// The tile's groups of cells for which `member(cell)` holds.
template <class Member>
TileGroups groupTileCells(std::int64_t rows, std::int64_t cols, Member&& member) {
    TileGroups g;
    g.rows = rows;
    g.cols = cols;
    sideLabels(labelTileCells(rows, cols, member, g.groups), rows, cols, g.sideGroups);
    return g;
}

// The groups of the whole grid, those that touch across the edges counted once; -1 when
// the tiles do not fit `layout` or a label is out of range.
inline std::int64_t joinedGroupCount(const std::vector<TileGroups>& tiles,
                                     const TileLayout& layout) {
    if (!layout.fits(tiles)) return -1;
    std::vector<std::uint64_t> first(tiles.size() + 1, 0);
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        first[t + 1] = first[t] + tiles[t].groups;
        for (int side = 0; side < 4; ++side) {
            const auto need = static_cast<std::size_t>(side < 2 ? tiles[t].cols : tiles[t].rows);
            if (tiles[t].sideGroups[side].size() != need) return -1;
            for (std::uint32_t g : tiles[t].sideGroups[side])
                if (g > tiles[t].groups) return -1;
        }
    }
    std::vector<std::uint64_t> parent(first.back());
    std::iota(parent.begin(), parent.end(), std::uint64_t{0});
    auto find = [&](std::uint64_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    auto count = static_cast<std::int64_t>(first.back());
    layout.forEachTouch([&](std::size_t t, TileSide side, std::int64_t k, std::size_t u,
                            TileSide other, std::int64_t m) {
        const std::uint32_t a = tiles[t].sideGroups[side][static_cast<std::size_t>(k)];
        const std::uint32_t b = tiles[u].sideGroups[other][static_cast<std::size_t>(m)];
        if (a == 0 || b == 0) return;
        const std::uint64_t x = find(first[t] + a - 1), y = find(first[u] + b - 1);
        if (x == y) return;
        parent[std::max(x, y)] = std::min(x, y);
        --count;
    });
    return count;
}

}  // namespace topoprep::dem

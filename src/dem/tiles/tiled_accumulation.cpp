#include "dem/tiles/tiled_accumulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "dem/accumulate_down.h"
#include "dem/dem_grid.h"
#include "dem/tiles/tile_layout.h"
#include "network/directions.h"

namespace topoprep::dem {

namespace {

// The tile's own codes, without the ring.
std::vector<std::uint8_t> innerCodes(const FlowTile& tile) {
    std::vector<std::uint8_t> inner;
    inner.reserve(static_cast<std::size_t>(tile.rows * tile.cols));
    for (std::int64_t r = 0; r < tile.rows; ++r)
        for (std::int64_t c = 0; c < tile.cols; ++c)
            inner.push_back(
                tile.codes[static_cast<std::size_t>((r + 1) * (tile.cols + 2) + c + 1)]);
    return inner;
}

// A cell's upstream cells and area (in units), accumulated together in one walk.
struct Upstream {
    std::int64_t count = 0, area = 0;
    Upstream operator+(const Upstream& o) const { return {count + o.count, area + o.area}; }
    Upstream& operator+=(const Upstream& o) {
        count += o.count;
        area += o.area;
        return *this;
    }
};

// Counts and areas (in units) of the tile, with what comes into its edge cells (`from`,
// sorted by cell, one entry a cell).
bool accumulateInUnits(const FlowTile& tile, const std::vector<std::uint8_t>& inner,
                       const std::vector<FlowInflow>& from, std::vector<Upstream>& up,
                       std::string& error) {
    const auto cells = static_cast<std::size_t>(tile.rows * tile.cols);
    std::vector<std::uint8_t> inflows(cells);
    up.resize(cells);
    // The walk asks for the cells in increasing order: a cursor over the sorted inflows
    // answers it in passing.
    std::size_t next = 0;
    auto extra = [&](std::size_t i) -> Upstream {
        const auto cell = static_cast<std::int64_t>(i);
        while (next < from.size() && from[next].cell < cell)
            ++next;
        if (next < from.size() && from[next].cell == cell)
            return {from[next].count, from[next].area};
        return {};
    };
    return accumulateDown<Upstream>(
        tile.rows, tile.cols, inner.data(), up.data(), inflows.data(), Upstream{},
        [&](std::int64_t row) {
            return Upstream{1, tile.rowArea[static_cast<std::size_t>(row)]};
        },
        extra, error);
}

bool onEdge(const TileFlows& t, std::int64_t r, std::int64_t c) {
    return r == 0 || c == 0 || r == t.rows - 1 || c == t.cols - 1;
}

}  // namespace

bool tileFlows(const FlowTile& tile, TileFlows& flows, std::string& error) {
    const std::vector<std::uint8_t> inner = innerCodes(tile);
    std::vector<Upstream> up;
    if (!accumulateInUnits(tile, inner, {}, up, error)) return false;
    flows = TileFlows{};
    flows.rows = tile.rows;
    flows.cols = tile.cols;
    const std::int64_t rows = tile.rows, cols = tile.cols;
    auto ringCode = [&](std::int64_t r, std::int64_t c) {
        return tile.codes[static_cast<std::size_t>((r + 1) * (cols + 2) + c + 1)];
    };
    auto inside = [&](std::int64_t r, std::int64_t c) {
        return r >= 0 && c >= 0 && r < rows && c < cols;
    };
    // The exits, and where each cell's flow leaves the tile (-2 not yet known).
    std::vector<std::int64_t> leaves(inner.size(), -2);
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c) {
            if (!onEdge(flows, r, c)) continue;
            const auto i = static_cast<std::size_t>(r * cols + c);
            const std::uint8_t d = inner[i];
            if (!isDemFlow(d)) continue;
            const std::int64_t rr = r + kRowStep[d - 1], cc = c + kColStep[d - 1];
            if (inside(rr, cc) || !isDemLand(ringCode(rr, cc))) continue;
            leaves[i] = static_cast<std::int64_t>(flows.exits.size());
            flows.exits.push_back({static_cast<std::int64_t>(i), d - 1, up[i].count, up[i].area});
        }
    }
    std::vector<std::size_t> path;
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c) {
            const auto first = static_cast<std::size_t>(r * cols + c);
            if (!onEdge(flows, r, c) || !isDemLand(inner[first])) continue;
            // Down the flow to a cell whose exit is known, marking the way.
            path.clear();
            std::int64_t found = -1;
            for (std::size_t i = first;;) {
                if (leaves[i] != -2) {
                    found = leaves[i];
                    break;
                }
                path.push_back(i);
                leaves[i] = -1;  // a loop ends here
                const std::uint8_t d = inner[i];
                if (!isDemFlow(d)) break;
                const std::int64_t rr = static_cast<std::int64_t>(i) / cols + kRowStep[d - 1];
                const std::int64_t cc = static_cast<std::int64_t>(i) % cols + kColStep[d - 1];
                if (!inside(rr, cc) || !isDemLand(inner[static_cast<std::size_t>(rr * cols + cc)]))
                    break;
                i = static_cast<std::size_t>(rr * cols + cc);
            }
            for (const std::size_t i : path)
                leaves[i] = found;
            flows.edgeCells.push_back(static_cast<std::int64_t>(first));
            flows.leavesBy.push_back(found);
        }
    }
    return true;
}

bool flowInflows(const std::vector<TileFlows>& tiles, std::int64_t tileRows, std::int64_t tileCols,
                 std::vector<std::vector<FlowInflow>>& inflows, std::string& error) {
    const TileLayout layout = TileLayout::of(tiles, tileRows, tileCols);
    if (!layout.fits(tiles)) {
        error = "the tiles' summaries are not of one layout";
        return false;
    }
    std::vector<std::size_t> first{0};
    for (const TileFlows& t : tiles)
        first.push_back(first.back() + t.exits.size());
    const std::size_t exits = first.back();
    // Each exit's target (tile, cell) and the exit its flow leaves that tile by.
    std::vector<std::size_t> targetTile(exits);
    std::vector<std::int64_t> targetCell(exits), next(exits, -1);
    std::vector<std::int64_t> count(exits), area(exits);
    std::vector<std::int32_t> waiting(exits, 0);
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        for (std::size_t k = 0; k < tiles[t].exits.size(); ++k) {
            const FlowExit& x = tiles[t].exits[k];
            const std::size_t e = first[t] + k;
            const std::int64_t row = layout.row0(t) + x.cell / tiles[t].cols + kRowStep[x.step];
            const std::int64_t col = layout.col0(t) + x.cell % tiles[t].cols + kColStep[x.step];
            if (row < 0 || col < 0 || row >= layout.gridRows() || col >= layout.gridCols()) {
                error = "a tile's flow leaves the grid where its summary says it goes on";
                return false;
            }
            std::int64_t cell = 0;
            const std::size_t u = layout.owner(row, col, cell);
            targetTile[e] = u;
            targetCell[e] = cell;
            count[e] = x.count;
            area[e] = x.area;
            const auto& edge = tiles[u].edgeCells;
            const auto at = std::lower_bound(edge.begin(), edge.end(), cell);
            if (at == edge.end() || *at != cell) {
                error = "an edge cell of a tile flows into one that its neighbour does not know";
                return false;
            }
            const std::int64_t by = tiles[u].leavesBy[static_cast<std::size_t>(at - edge.begin())];
            if (by >= 0) {
                next[e] = static_cast<std::int64_t>(first[u]) + by;
                ++waiting[static_cast<std::size_t>(next[e])];
            }
        }
    }
    // Down the chains of exits, each passed on once all that flows into it has come.
    std::vector<std::size_t> ready;
    for (std::size_t e = 0; e < exits; ++e)
        if (waiting[e] == 0) ready.push_back(e);
    std::size_t passed = 0;
    while (!ready.empty()) {
        const std::size_t e = ready.back();
        ready.pop_back();
        ++passed;
        if (next[e] < 0) continue;
        const auto n = static_cast<std::size_t>(next[e]);
        count[n] += count[e];
        area[n] += area[e];
        if (--waiting[n] == 0) ready.push_back(n);
    }
    if (passed != exits) {
        error = "the directions hold a loop through several tiles";
        return false;
    }
    inflows.assign(tiles.size(), {});
    std::vector<std::unordered_map<std::int64_t, std::size_t>> slot(tiles.size());
    for (std::size_t e = 0; e < exits; ++e) {
        auto& into = inflows[targetTile[e]];
        const auto [it, fresh] = slot[targetTile[e]].emplace(targetCell[e], into.size());
        if (fresh) into.push_back({targetCell[e], 0, 0});
        into[it->second].count += count[e];
        into[it->second].area += area[e];
    }
    for (auto& into : inflows)
        std::sort(into.begin(), into.end(),
                  [](const FlowInflow& a, const FlowInflow& b) { return a.cell < b.cell; });
    return true;
}

bool accumulateTile(const FlowTile& tile, const std::vector<FlowInflow>& inflows, double unit,
                    std::int32_t* count, double* area, std::string& error) {
    const std::vector<std::uint8_t> inner = innerCodes(tile);
    // By cell, what two entries of one cell bring added up.
    std::vector<FlowInflow> from = inflows;
    std::sort(from.begin(), from.end(),
              [](const FlowInflow& a, const FlowInflow& b) { return a.cell < b.cell; });
    std::size_t kept = 0;
    for (std::size_t k = 0; k < from.size(); ++k) {
        if (kept > 0 && from[kept - 1].cell == from[k].cell) {
            from[kept - 1].count += from[k].count;
            from[kept - 1].area += from[k].area;
        } else {
            from[kept++] = from[k];
        }
    }
    from.resize(kept);
    std::vector<Upstream> up;
    if (!accumulateInUnits(tile, inner, from, up, error)) return false;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const bool land = isDemLand(inner[i]);
        count[i] = land ? static_cast<std::int32_t>(up[i].count) : 0;
        area[i] = land ? static_cast<double>(up[i].area) * unit
                       : std::numeric_limits<double>::quiet_NaN();
    }
    return true;
}

}  // namespace topoprep::dem

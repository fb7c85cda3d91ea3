#include "dem/tiles/tiled_directions.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

#include "dem/dem_grid.h"
#include "dem/tiles/every_core.h"
#include "network/directions.h"

namespace topoprep::dem {

namespace {

constexpr std::int32_t kFar = kFarSteps;

// A cell (r, c) of the tile or of its first ring, r and c from -1 to rows / cols, in a
// FlatTile's codes.
std::size_t nearIndex(std::int64_t cols, std::int64_t r, std::int64_t c) {
    return static_cast<std::size_t>((r + 1) * (cols + 2) + c + 1);
}

bool inside(std::int64_t rows, std::int64_t cols, std::int64_t r, std::int64_t c) {
    return r >= 0 && c >= 0 && r < rows && c < cols;
}

// The tile and its ring of two, read from -2 to rows + 1 / cols + 1.
struct Wide {
    const DirectionTile& t;
    std::size_t at(std::int64_t r, std::int64_t c) const {
        return static_cast<std::size_t>((r + 2) * (t.cols + 4) + c + 2);
    }
    float z(std::int64_t r, std::int64_t c) const { return t.z[at(r, c)]; }
    bool land(std::int64_t r, std::int64_t c) const { return isDemLand(t.codes[at(r, c)]); }
};

// A cell's code as flowDirections decides it before the flats: its steepest way down, an
// outlet, or kFlatCell. The grid's edge is an outlet.
// `inverse`: the row's.
std::uint8_t decide(const Wide& w, const InverseDistances& inverse, std::int64_t r,
                    std::int64_t c) {
    const DirectionTile& t = w.t;
    const std::uint8_t own = t.codes[w.at(r, c)];
    if (!isDemLand(own)) return own;
    const std::int64_t row = t.row0 + r, col = t.col0 + c;
    if (row == 0 || col == 0 || row == t.gridRows - 1 || col == t.gridCols - 1) return kDemOutlet;
    return steepestDescent(w.z(r, c), inverse, [&](int k, float& zn) {
        const std::int64_t rr = r + kRowStep[k], cc = c + kColStep[k];
        if (!w.land(rr, cc)) return false;
        zn = w.z(rr, cc);
        return true;
    });
}

// The tile's flat cells found from their places: each cell's of the tile and its ring
// (FlatTile::code's layout), -1 for none (the ring holds none), and each flat cell's place,
// so that a flat cell's neighbours are found with no test of the tile's bounds.
struct Slots {
    std::vector<std::int32_t> slot;
    std::vector<std::size_t> at;
    std::int64_t step[8] = {};
    std::int64_t cols = 0;
    std::int32_t own(std::int64_t cell) const {
        return slot[nearIndex(cols, cell / cols, cell % cols)];
    }
    std::int32_t neighbour(std::size_t s, int k) const {
        return slot[static_cast<std::size_t>(static_cast<std::int64_t>(at[s]) + step[k])];
    }
};

Slots slotsOf(const FlatTile& f) {
    Slots slots;
    slots.cols = f.cols;
    slots.slot.assign(static_cast<std::size_t>((f.rows + 2) * (f.cols + 2)), -1);
    slots.at.resize(f.flat.size());
    for (int k = 0; k < 8; ++k)
        slots.step[k] = kRowStep[k] * (f.cols + 2) + kColStep[k];
    for (std::size_t s = 0; s < f.flat.size(); ++s) {
        slots.at[s] = nearIndex(f.cols, f.flat[s] / f.cols, f.flat[s] % f.cols);
        slots.slot[slots.at[s]] = static_cast<std::int32_t>(s);
    }
    return slots;
}

// Breadth-first steps through the tile's flat cells from its seeds (1) and from what comes
// in over its edge (`start`, kFar for nothing; 2 or more), each cell at its least. The
// seeds open the queue in order; the few steps coming in are sorted and join it when its
// front reaches their value, so that it stays in order. With `lower`, `steps` are an
// earlier spread's from the same seeds and from starts no lower than these: only the cells
// that the lower starts bring closer are visited.
void spread(const Slots& slots, const std::vector<char>& seeds,
            const std::vector<std::int32_t>& start, std::vector<std::int32_t>& steps,
            bool lower = false) {
    const std::size_t n = slots.at.size();
    std::vector<std::uint32_t> open;
    std::size_t head = 0;
    if (!lower) {
        steps.assign(n, kFar);
        open.reserve(n);
        for (std::size_t s = 0; s < n; ++s)
            if (seeds[s] != 0) {
                steps[s] = 1;
                open.push_back(static_cast<std::uint32_t>(s));
            }
    }
    std::vector<std::pair<std::int32_t, std::size_t>> sources;
    for (std::size_t s = 0; s < n; ++s)
        if (start[s] < steps[s]) {
            steps[s] = start[s];
            sources.emplace_back(start[s], s);
        }
    std::sort(sources.begin(), sources.end());
    std::size_t next = 0;
    while (next < sources.size() || head < open.size()) {
        std::size_t s = 0;
        if (head == open.size() ||
            (next < sources.size() && sources[next].first < steps[open[head]])) {
            s = sources[next++].second;
            if (steps[s] != sources[next - 1].first) continue;  // reached lower since
        } else {
            s = open[head++];
        }
        const std::int32_t further = steps[s] + 1;
        for (int k = 0; k < 8; ++k) {
            const std::int32_t m = slots.neighbour(s, k);
            if (m < 0 || steps[static_cast<std::size_t>(m)] <= further) continue;
            steps[static_cast<std::size_t>(m)] = further;
            open.push_back(static_cast<std::uint32_t>(m));
        }
    }
}

// The combined gradient of a flat cell: twice its steps to the low edge plus the steps
// left to its joined flat's farthest cell from the high edge.
std::int64_t gradientOf(std::int32_t towards, std::int32_t away, std::int32_t height) {
    return 2 * std::int64_t{towards == kFar ? 0 : towards} +
           (away == kFar ? 0 : std::int64_t{height} - away + 1);
}

// Sets, joined; each set's representative the lowest of its members.
struct Joined {
    std::vector<std::int32_t> parent;
    explicit Joined(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    std::int32_t find(std::int32_t x) {
        while (parent[static_cast<std::size_t>(x)] != x)
            x = parent[static_cast<std::size_t>(x)] =
                parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
        return x;
    }
    void join(std::int32_t a, std::int32_t b) {
        a = find(a), b = find(b);
        if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
    }
};

}  // namespace

FlatTile flatTile(const DirectionTile& tile) {
    const Wide w{tile};
    FlatTile f;
    f.rows = tile.rows;
    f.cols = tile.cols;
    f.code.assign(static_cast<std::size_t>((f.rows + 2) * (f.cols + 2)), 0);
    for (std::int64_t r = -1; r <= f.rows; ++r) {
        const InverseDistances inverse(tile.northSouth,
                                       tile.eastWest[static_cast<std::size_t>(r + 2)]);
        for (std::int64_t c = -1; c <= f.cols; ++c)
            f.code[nearIndex(f.cols, r, c)] = decide(w, inverse, r, c);
    }
    for (std::int64_t r = 0; r < f.rows; ++r) {
        for (std::int64_t c = 0; c < f.cols; ++c) {
            const std::uint8_t code = f.code[nearIndex(f.cols, r, c)];
            if (code == kFlatCell) f.flat.push_back(r * f.cols + c);
            if (code == kDemOutlet && isDemLand(tile.codes[w.at(r, c)])) ++f.outlets;
        }
    }
    const Slots slots = slotsOf(f);
    const std::size_t n = f.flat.size();
    f.piece.assign(n, -1);
    std::vector<std::size_t> stack;
    for (std::size_t s = 0; s < n; ++s) {
        if (f.piece[s] >= 0) continue;
        f.piece[s] = f.pieces++;
        stack.push_back(s);
        while (!stack.empty()) {
            const std::size_t from = stack.back();
            stack.pop_back();
            for (int k = 0; k < 8; ++k) {
                const std::int32_t m = slots.neighbour(from, k);
                if (m < 0 || f.piece[static_cast<std::size_t>(m)] >= 0) continue;
                f.piece[static_cast<std::size_t>(m)] = f.piece[s];
                stack.push_back(static_cast<std::size_t>(m));
            }
        }
    }
    f.lowSeed.assign(n, 0);
    f.highSeed.assign(n, 0);
    f.equal.assign(n, 0);
    f.across.assign(n, 0);
    for (std::size_t s = 0; s < n; ++s) {
        const std::int64_t r = f.flat[s] / f.cols, c = f.flat[s] % f.cols;
        const float z = w.z(r, c);
        for (int k = 0; k < 8; ++k) {
            const std::int64_t rr = r + kRowStep[k], cc = c + kColStep[k];
            if (!w.land(rr, cc)) continue;
            const bool flatThere = f.code[nearIndex(f.cols, rr, cc)] == kFlatCell;
            if (w.z(rr, cc) > z) f.highSeed[s] = 1;
            if (w.z(rr, cc) == z) {
                f.equal[s] |= static_cast<std::uint8_t>(1 << k);
                if (!flatThere) f.lowSeed[s] = 1;
            }
            if (flatThere && !inside(f.rows, f.cols, rr, cc))
                f.across[s] |= static_cast<std::uint8_t>(1 << k);
        }
    }
    return f;
}

bool flatSteps(const TileLayout& layout, const LoadFlats& load, const SaveSteps& save,
               const KeepSpread& keep, const TakeSpread& take, int& rounds, std::int64_t& drained,
               std::string& error) {
    // Each tile's flat cells that have a flat neighbour across its edge, in increasing
    // order, their pieces among the tile's pieces that reach across, and each such pair.
    struct EdgeFlat {
        std::int64_t cell;
        std::int32_t slot, joined;
    };
    struct Across {
        std::int32_t edge;
        std::size_t tile;
        std::int64_t cell;  // in `tile`
        std::int32_t other = -1;
        std::int64_t ring;  // the neighbour's place in this tile's FlatTile::code
    };
    struct Edges {
        std::vector<EdgeFlat> flats;
        std::vector<std::int32_t> pieces;
        std::vector<char> pieceDrains;
        std::vector<Across> across;
        std::vector<std::int32_t> towards, away, farthest;
    };
    const std::size_t tiles = layout.tiles();
    std::vector<Edges> edges(tiles);
    // Loads tile t's flats into `f`; called from several threads at once for other tiles.
    auto loadInto = [&](std::size_t t, FlatTile& f, std::string& message) {
        f = FlatTile{};
        if (!load(t, f, message)) return false;
        const std::size_t n = f.flat.size();
        if (f.rows != layout.rowsOf(t) || f.cols != layout.colsOf(t) || f.piece.size() != n ||
            f.lowSeed.size() != n || f.highSeed.size() != n || f.equal.size() != n ||
            f.across.size() != n || f.pieces < 0 || static_cast<std::size_t>(f.pieces) > n) {
            message = "the flats of tile " + std::to_string(t) + " do not fit the tiles' layout.";
            return false;
        }
        for (std::size_t s = 0; s < n; ++s)
            if (f.flat[s] < 0 || f.flat[s] >= f.rows * f.cols ||
                (s > 0 && f.flat[s] <= f.flat[s - 1]) || f.piece[s] < 0 || f.piece[s] >= f.pieces) {
                message = "the flats of tile " + std::to_string(t) + " are damaged.";
                return false;
            }
        return true;
    };
    FlatTile f;
    auto loadTile = [&](std::size_t t) { return loadInto(t, f, error); };
    for (std::size_t t = 0; t < tiles; ++t) {
        if (!loadTile(t)) return false;
        Edges& e = edges[t];
        std::vector<char> drains(static_cast<std::size_t>(f.pieces), 0);
        for (std::size_t s = 0; s < f.flat.size(); ++s)
            if (f.lowSeed[s] != 0) drains[static_cast<std::size_t>(f.piece[s])] = 1;
        for (std::size_t s = 0; s < f.flat.size(); ++s) {
            if (f.across[s] == 0) continue;
            const std::int64_t r = f.flat[s] / f.cols, c = f.flat[s] % f.cols;
            const auto edge = static_cast<std::int32_t>(e.flats.size());
            e.flats.push_back({f.flat[s], static_cast<std::int32_t>(s), f.piece[s]});
            e.pieces.push_back(f.piece[s]);
            for (int k = 0; k < 8; ++k) {
                if ((f.across[s] >> k & 1) == 0) continue;
                const std::int64_t rr = r + kRowStep[k], cc = c + kColStep[k];
                const std::int64_t row = layout.row0(t) + rr, col = layout.col0(t) + cc;
                if (row < 0 || col < 0 || row >= layout.gridRows() || col >= layout.gridCols()) {
                    error = "the flats of tile " + std::to_string(t) + " reach out of the grid.";
                    return false;
                }
                Across a{edge, 0, 0, -1, static_cast<std::int64_t>(nearIndex(f.cols, rr, cc))};
                a.tile = layout.owner(row, col, a.cell);
                e.across.push_back(a);
            }
        }
        std::sort(e.pieces.begin(), e.pieces.end());
        e.pieces.erase(std::unique(e.pieces.begin(), e.pieces.end()), e.pieces.end());
        for (EdgeFlat& flat : e.flats)
            flat.joined = static_cast<std::int32_t>(
                std::lower_bound(e.pieces.begin(), e.pieces.end(), flat.joined) - e.pieces.begin());
        for (std::int32_t p : e.pieces)
            e.pieceDrains.push_back(drains[static_cast<std::size_t>(p)]);
        e.towards.assign(e.flats.size(), kFar);
        e.away.assign(e.flats.size(), kFar);
    }
    for (std::size_t t = 0; t < tiles; ++t) {
        for (Across& a : edges[t].across) {
            const std::vector<EdgeFlat>& other = edges[a.tile].flats;
            const auto it = std::lower_bound(
                other.begin(), other.end(), a.cell,
                [](const EdgeFlat& x, std::int64_t cell) { return x.cell < cell; });
            if (it == other.end() || it->cell != a.cell) {
                error = "the flats of tiles " + std::to_string(t) + " and " +
                        std::to_string(a.tile) + " do not meet across their edge.";
                return false;
            }
            a.other = static_cast<std::int32_t>(it - other.begin());
        }
    }
    // What comes into a tile's flat cells across its edge after the round before.
    auto starts = [&](std::size_t t, const std::vector<std::vector<std::int32_t>>& towards,
                      const std::vector<std::vector<std::int32_t>>& away,
                      std::vector<std::int32_t>& startT, std::vector<std::int32_t>& startA) {
        const Edges& e = edges[t];
        startT.assign(e.flats.size(), kFar);
        startA.assign(e.flats.size(), kFar);
        for (const Across& a : e.across) {
            const auto i = static_cast<std::size_t>(a.edge), o = static_cast<std::size_t>(a.other);
            if (towards[a.tile][o] != kFar) startT[i] = std::min(startT[i], towards[a.tile][o] + 1);
            if (away[a.tile][o] != kFar) startA[i] = std::min(startA[i], away[a.tile][o] + 1);
        }
    };
    // Rounds: each tile spreads the steps from its seeds and from its neighbours' edge cells
    // as they were after the round before, until no edge cell changes. The round that
    // changes nothing holds the final steps: its farthest steps from a high edge are kept.
    // A tile whose steps coming in are those of its last spread is not spread again; the
    // tiles of a round are spread side by side.
    rounds = 0;
    std::vector<std::vector<std::int32_t>> towardsBefore(tiles), awayBefore(tiles);
    std::vector<std::vector<std::int32_t>> lastT(tiles), lastA(tiles);
    std::vector<char> spreadOnce(tiles, 0);
    std::mutex failing;
    bool failed = false;
    auto round = [&](std::size_t t) {
        Edges& e = edges[t];
        std::vector<std::int32_t> edgeT, edgeA;
        starts(t, towardsBefore, awayBefore, edgeT, edgeA);
        const bool newT = spreadOnce[t] == 0 || edgeT != lastT[t];
        const bool newA = spreadOnce[t] == 0 || edgeA != lastA[t];
        if (!newT && !newA) return;
        FlatTile tile;
        FlatSpread kept;
        std::string message;
        auto stop = [&] {
            const std::lock_guard<std::mutex> hold(failing);
            if (!failed) error = message;
            failed = true;
        };
        if (!loadInto(t, tile, message)) return stop();
        const std::size_t n = tile.flat.size();
        if (spreadOnce[t] != 0) {
            if (!take(t, kept, message)) return stop();
            if (kept.towards.size() != n || kept.away.size() != n) {
                message = "the steps kept of tile " + std::to_string(t) + " are not of its flats.";
                return stop();
            }
        }
        const Slots slots = slotsOf(tile);
        // Steps coming in only go down from round to round: the tile's earlier spread is
        // lowered by them. (Were one ever to go up, the tile is spread afresh.)
        auto spreadFrom = [&](const std::vector<char>& seeds, const std::vector<std::int32_t>& edge,
                              const std::vector<std::int32_t>& last,
                              std::vector<std::int32_t>& steps, std::vector<std::int32_t>& onEdge) {
            std::vector<std::int32_t> start(n, kFar);
            bool lower = spreadOnce[t] != 0;
            for (std::size_t i = 0; i < e.flats.size(); ++i) {
                start[static_cast<std::size_t>(e.flats[i].slot)] = edge[i];
                lower = lower && edge[i] <= last[i];
            }
            spread(slots, seeds, start, steps, lower);
            for (std::size_t i = 0; i < e.flats.size(); ++i)
                onEdge[i] = steps[static_cast<std::size_t>(e.flats[i].slot)];
        };
        if (newT) spreadFrom(tile.lowSeed, edgeT, lastT[t], kept.towards, e.towards);
        if (newA) {
            spreadFrom(tile.highSeed, edgeA, lastA[t], kept.away, e.away);
            std::vector<std::int32_t> farthest(static_cast<std::size_t>(tile.pieces), 0);
            for (std::size_t s = 0; s < n; ++s)
                if (kept.away[s] != kFar)
                    farthest[static_cast<std::size_t>(tile.piece[s])] =
                        std::max(farthest[static_cast<std::size_t>(tile.piece[s])], kept.away[s]);
            e.farthest.clear();
            for (std::int32_t p : e.pieces)
                e.farthest.push_back(farthest[static_cast<std::size_t>(p)]);
        }
        if (!keep(t, kept, message)) return stop();
        lastT[t] = std::move(edgeT);
        lastA[t] = std::move(edgeA);
        spreadOnce[t] = 1;
    };
    for (bool changed = true; changed;) {
        changed = false;
        ++rounds;
        for (std::size_t t = 0; t < tiles; ++t) {
            towardsBefore[t] = edges[t].towards;
            awayBefore[t] = edges[t].away;
        }
        onEveryCore(tiles, [&](std::size_t t) {
            if (!edges[t].flats.empty()) round(t);
        });
        if (failed) return false;
        for (std::size_t t = 0; t < tiles; ++t)
            changed |= edges[t].towards != towardsBefore[t] || edges[t].away != awayBefore[t];
    }
    // The pieces that reach across joined into flats: their farthest step from a high edge,
    // and whether they drain.
    std::vector<std::int32_t> first(tiles + 1, 0);
    for (std::size_t t = 0; t < tiles; ++t)
        first[t + 1] = first[t] + static_cast<std::int32_t>(edges[t].pieces.size());
    Joined joined(static_cast<std::size_t>(first.back()));
    for (std::size_t t = 0; t < tiles; ++t)
        for (const Across& a : edges[t].across)
            joined.join(
                first[t] + edges[t].flats[static_cast<std::size_t>(a.edge)].joined,
                first[a.tile] + edges[a.tile].flats[static_cast<std::size_t>(a.other)].joined);
    std::vector<std::int32_t> farthest(static_cast<std::size_t>(first.back()), 0);
    std::vector<char> drains(farthest.size(), 0);
    for (std::size_t t = 0; t < tiles; ++t)
        for (std::size_t p = 0; p < edges[t].pieces.size(); ++p) {
            const auto root =
                static_cast<std::size_t>(joined.find(first[t] + static_cast<std::int32_t>(p)));
            farthest[root] = std::max(farthest[root], edges[t].farthest[p]);
            drains[root] |= edges[t].pieceDrains[p];
        }
    drained = 0;
    for (std::size_t i = 0; i < farthest.size(); ++i)
        if (joined.find(static_cast<std::int32_t>(i)) == static_cast<std::int32_t>(i) &&
            drains[i] != 0)
            ++drained;
    for (std::size_t t = 0; t < tiles; ++t) {
        towardsBefore[t] = edges[t].towards;
        awayBefore[t] = edges[t].away;
    }
    auto height = [&](std::size_t t, std::int32_t p) {
        return farthest[static_cast<std::size_t>(joined.find(first[t] + p))];
    };
    for (std::size_t t = 0; t < tiles; ++t) {
        const Edges& e = edges[t];
        FlatSteps steps;
        for (const EdgeFlat& flat : e.flats)
            steps.edgeCells.push_back(flat.cell);
        starts(t, towardsBefore, awayBefore, steps.startTowards, steps.startAway);
        steps.joinedPieces = e.pieces;
        for (std::size_t p = 0; p < e.pieces.size(); ++p)
            steps.joinedHeights.push_back(height(t, static_cast<std::int32_t>(p)));
        std::vector<std::pair<std::int64_t, std::int64_t>> ring;
        for (const Across& a : e.across) {
            const Edges& u = edges[a.tile];
            const auto o = static_cast<std::size_t>(a.other);
            ring.emplace_back(
                a.ring, gradientOf(u.towards[o], u.away[o], height(a.tile, u.flats[o].joined)));
        }
        std::sort(ring.begin(), ring.end());
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        for (const auto& [cell, gradient] : ring) {
            steps.ringCells.push_back(cell);
            steps.ringGradients.push_back(gradient);
        }
        // (Whoever reads the steps back checks the spread against the tile's flats.)
        if (!e.flats.empty() && !take(t, steps.spread, error)) return false;
        if (!save(t, steps, error)) return false;
    }
    return true;
}

std::vector<std::uint8_t> tileDirectionCodes(const FlatTile& f, const FlatSteps& steps,
                                             DirectionStats& stats) {
    const Slots slots = slotsOf(f);
    const std::size_t n = f.flat.size();
    FlatSpread own;
    const bool kept = steps.spread.towards.size() == n && steps.spread.away.size() == n;
    if (!kept) {
        std::vector<std::int32_t> startT(n, kFar), startA(n, kFar);
        for (std::size_t i = 0; i < steps.edgeCells.size(); ++i) {
            const auto s = static_cast<std::size_t>(slots.own(steps.edgeCells[i]));
            startT[s] = steps.startTowards[i];
            startA[s] = steps.startAway[i];
        }
        spread(slots, f.lowSeed, startT, own.towards);
        spread(slots, f.highSeed, startA, own.away);
    }
    const std::vector<std::int32_t>& towards = kept ? steps.spread.towards : own.towards;
    const std::vector<std::int32_t>& away = kept ? steps.spread.away : own.away;
    // Each piece's farthest step from a high edge: its own, or its joined flat's.
    std::vector<std::int32_t> height(static_cast<std::size_t>(f.pieces), 0);
    std::vector<char> drains(height.size(), 0), joined(height.size(), 0);
    for (std::size_t s = 0; s < n; ++s) {
        const auto p = static_cast<std::size_t>(f.piece[s]);
        if (away[s] != kFar) height[p] = std::max(height[p], away[s]);
        drains[p] |= f.lowSeed[s];
    }
    for (std::size_t i = 0; i < steps.joinedPieces.size(); ++i) {
        const auto p = static_cast<std::size_t>(steps.joinedPieces[i]);
        height[p] = steps.joinedHeights[i];
        joined[p] = 1;
    }
    for (std::size_t p = 0; p < height.size(); ++p)
        stats.flats += drains[p] != 0 && joined[p] == 0 ? 1 : 0;
    stats.outlets += f.outlets;
    auto gradient = [&](std::size_t s) {
        return gradientOf(towards[s], away[s], height[static_cast<std::size_t>(f.piece[s])]);
    };

    std::vector<std::uint8_t> codes(static_cast<std::size_t>(f.rows * f.cols));
    for (std::int64_t r = 0; r < f.rows; ++r)
        for (std::int64_t c = 0; c < f.cols; ++c)
            codes[static_cast<std::size_t>(r * f.cols + c)] = f.code[nearIndex(f.cols, r, c)];
    // The flat cells' directions by the combined gradient; the low edge's own drained
    // cells count 0, the ring's flat cells as the step over the edges found them.
    for (std::size_t s = 0; s < n; ++s) {
        std::uint8_t& out = codes[static_cast<std::size_t>(f.flat[s])];
        out = kDemOutlet;
        if (towards[s] == kFar) {
            ++stats.unresolved;  // no way out: cannot happen once filled
            continue;
        }
        const std::int64_t r = f.flat[s] / f.cols, c = f.flat[s] % f.cols;
        std::int64_t lowest = gradient(s);
        bool found = false;
        for (int k = 0; k < 8; ++k) {
            if ((f.equal[s] >> k & 1) == 0) continue;
            const std::int64_t rr = r + kRowStep[k], cc = c + kColStep[k];
            std::int64_t value = 0;
            if (inside(f.rows, f.cols, rr, cc)) {
                const std::int32_t m = slots.neighbour(s, k);
                if (m >= 0) value = gradient(static_cast<std::size_t>(m));
            } else if ((f.across[s] >> k & 1) != 0) {
                const auto ring = static_cast<std::int64_t>(nearIndex(f.cols, rr, cc));
                const auto it =
                    std::lower_bound(steps.ringCells.begin(), steps.ringCells.end(), ring);
                if (it != steps.ringCells.end() && *it == ring)
                    value =
                        steps.ringGradients[static_cast<std::size_t>(it - steps.ringCells.begin())];
            }
            if (value < lowest) {
                lowest = value;
                out = static_cast<std::uint8_t>(k + 1);
                found = true;
            }
        }
        if (found)
            ++stats.flatCells;
        else
            ++stats.unresolved;
    }
    return codes;
}

std::vector<std::vector<std::uint8_t>> tiledDirections(const std::vector<DirectionTile>& tiles,
                                                       std::int64_t tileRows, std::int64_t tileCols,
                                                       int& rounds, DirectionStats* stats) {
    std::vector<FlatTile> flats;
    for (const DirectionTile& tile : tiles)
        flats.push_back(flatTile(tile));
    const TileLayout layout = TileLayout::of(tiles, tileRows, tileCols);
    std::vector<FlatSteps> steps(tiles.size());
    std::vector<FlatSpread> spreads(tiles.size());
    std::int64_t drained = 0;
    std::string error;
    flatSteps(
        layout,
        [&](std::size_t t, FlatTile& f, std::string&) {
            f = flats[t];
            return true;
        },
        [&](std::size_t t, const FlatSteps& s, std::string&) {
            steps[t] = s;
            return true;
        },
        [&](std::size_t t, const FlatSpread& s, std::string&) {
            spreads[t] = s;
            return true;
        },
        [&](std::size_t t, FlatSpread& s, std::string&) {
            s = spreads[t];
            return true;
        },
        rounds, drained, error);
    DirectionStats own;
    DirectionStats& sum = stats != nullptr ? *stats : own;
    sum.flats += drained;
    std::vector<std::vector<std::uint8_t>> codes;
    for (std::size_t t = 0; t < tiles.size(); ++t)
        codes.push_back(tileDirectionCodes(flats[t], steps[t], sum));
    return codes;
}

}  // namespace topoprep::dem

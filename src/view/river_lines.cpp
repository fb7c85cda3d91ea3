/*
 * Cuts the stream cells of a flow grid into downstream chains and gives each chain its Strahler
 * order. riverSegments first counts the stream cells draining into each cell, and the walks rely
 * on these counts being complete, since they decide where a chain starts and stops. One byte per
 * cell carries both the count and the mark of cells already taken. The chains are then sorted by
 * first cell and handed to orderSegments, which links them through their shared end cells.
 */
#include "view/river_lines.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "input/input.h"
#include "network/directions.h"

namespace topoprep::view {

namespace {

// Keeps a reference to the grids, which must outlive it.
struct Streams {
    const StreamGrids& g;
    std::int32_t minCells;

    bool isStream(std::int64_t cell) const { return g.flowAcc[cell] >= minCells; }

    // The stream cell the flow of `cell` goes to, or -1.
    std::int64_t downOf(std::int64_t cell) const {
        const std::int32_t down = g.down[cell];
        // The step tables are indexed by down - 1, so a cell without a direction has to leave
        // before they are read.
        if (!isNeighborIndex(down)) return -1;
        const std::int64_t r = cell / g.cols + kRowStep[down - 1];
        const std::int64_t c = cell % g.cols + kColStep[down - 1];
        // The column needs its own test: with 100 columns, a step east from row 2, column 99 would
        // give cell 300, which is the first cell of row 3.
        if (r < 0 || r >= g.rows || c < 0 || c >= g.cols) return -1;
        const std::int64_t next = r * g.cols + c;
        return isStream(next) ? next : -1;
    }
};

// Lies clear of the count in the low bits: 0x82 is a visited cell with two inflows.
constexpr std::uint8_t kVisited = 0x80;

// Orders the segments downstream from the headwaters (a network without loops; a segment
// on a loop takes the highest order of its ordered tributaries, at least 1).
void orderSegments(std::vector<RiverSegment>& segments) {
    std::unordered_map<std::int64_t, std::size_t> startingAt;
    startingAt.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i)
        startingAt.emplace(segments[i].cells.front(), i);
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> downstream(segments.size(), kNone);
    std::vector<std::int32_t> pending(segments.size(), 0), highest(segments.size(), 0),
        highestCount(segments.size(), 0);
    // Links each segment to the one that starts at its last cell. Where none starts there, as at a
    // confluence that is an outlet, downstream stays kNone. pending counts the tributaries still
    // without an order.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segments[i].endsAtConfluence) continue;
        const auto next = startingAt.find(segments[i].cells.back());
        if (next == startingAt.end()) continue;
        downstream[i] = next->second;
        ++pending[next->second];
    }
    std::deque<std::size_t> ready;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (pending[i] == 0) ready.push_back(i);
    // Tributaries of orders 2, 2 and 1 give highest 2 counted twice, so 3; orders 2 and 1 give 2;
    // no tributary gives 1.
    auto orderOf = [&](std::size_t i) {
        if (highest[i] == 0) return 1;
        return highestCount[i] >= 2 ? highest[i] + 1 : highest[i];
    };
    while (!ready.empty()) {
        const std::size_t i = ready.front();
        ready.pop_front();
        segments[i].strahler = orderOf(i);
        const std::size_t next = downstream[i];
        if (next == kNone) continue;
        if (segments[i].strahler > highest[next]) {
            highest[next] = segments[i].strahler;
            highestCount[next] = 1;
        } else if (segments[i].strahler == highest[next]) {
            ++highestCount[next];
        }
        // A segment becomes ready only with its last tributary, when highest and highestCount are
        // final.
        if (--pending[next] == 0) ready.push_back(next);
    }
    // Segments on a loop wait for one another, so their pending never reached 0 and their order is
    // still 0.
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].strahler == 0) segments[i].strahler = std::max(highest[i], 1);
}

}  // namespace

std::vector<RiverSegment> riverSegments(const StreamGrids& grids, std::int32_t minCells) {
    // At least 1, so that cells with a flowAcc of 0 or below are never stream cells.
    const Streams streams{grids, std::max(minCells, 1)};
    const std::int64_t cells = grids.rows * grids.cols;
    // Per cell: how many stream cells drain into it (low bits, at most 8), and whether a
    // segment holds it as an own cell.
    Raster<std::uint8_t> state;
    // The memory comes without zeros, so it has to be filled before the counting below increments
    // it.
    sizeUntouched(state, static_cast<std::size_t>(cells));
    std::fill(state.begin(), state.end(), 0);
    for (std::int64_t cell = 0; cell < cells; ++cell) {
        if (!streams.isStream(cell)) continue;
        const std::int64_t down = streams.downOf(cell);
        if (down >= 0) ++state[static_cast<std::size_t>(down)];
    }
    auto inflows = [&](std::int64_t cell) { return state[static_cast<std::size_t>(cell)] & 0x0f; };
    auto visited = [&](std::int64_t cell) {
        return (state[static_cast<std::size_t>(cell)] & kVisited) != 0;
    };

    std::vector<RiverSegment> segments;
    auto walkFrom = [&](std::int64_t start) {
        RiverSegment segment;
        segment.cells.push_back(start);
        state[static_cast<std::size_t>(start)] |= kVisited;
        for (std::int64_t cell = start;;) {
            const std::int64_t down = streams.downOf(cell);
            if (down < 0) break;
            segment.cells.push_back(down);
            // The cell was appended before this test, so a confluence closes this segment and can
            // also open the next. The visited test ends a loop: A, B, C draining back into A
            // becomes A, B, C, A.
            if (inflows(down) != 1 || visited(down)) {
                segment.endsAtConfluence = true;
                break;
            }
            state[static_cast<std::size_t>(down)] |= kVisited;
            cell = down;
        }
        // A lone cell makes no line, but it stays marked as visited, so the second pass does not
        // take it up again.
        if (segment.cells.size() < 2) return;
        // Of five cells, the last own one is index 3 when the fifth is a shared confluence, else
        // index 4.
        const std::int64_t lastOwn =
            segment.cells[segment.cells.size() - (segment.endsAtConfluence ? 2 : 1)];
        segment.riverNum = grids.riverNum[start];
        segment.flowAcc = grids.flowAcc[lastOwn];
        segments.push_back(std::move(segment));
    };
    // A count of 0 is a headwater, 2 or more a confluence; cells with exactly one inflow are
    // passed through by a walk from further up.
    for (std::int64_t cell = 0; cell < cells; ++cell)
        if (streams.isStream(cell) && inflows(cell) != 1) walkFrom(cell);
    // What is left are loops of cells that each drain into the next, with no way in.
    for (std::int64_t cell = 0; cell < cells; ++cell)
        if (streams.isStream(cell) && !visited(cell)) walkFrom(cell);
    // Loops were appended after all other segments, so the row-major order has to be restored.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const RiverSegment& a, const RiverSegment& b) {
                         return a.cells.front() < b.cells.front();
                     });
    orderSegments(segments);
    return segments;
}

}  // namespace topoprep::view

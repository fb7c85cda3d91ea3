// The stream network of a run as lines: every cell whose flowAcc reaches a threshold is a
// stream cell, and the stream cells are cut into segments between confluences, each a
// chain of cells downstream along the run's directions (flowDir.asc). A segment starts at
// a headwater (no stream cell drains into it) or at a confluence (two or more do) and ends
// at the next confluence, whose cell it shares with the segment starting there, or where
// the flow leaves the stream cells (an outlet, the window's edge). Strahler orders follow
// the segments downstream: 1 at headwaters; a confluence of two or more segments of the
// highest order among its tributaries starts a segment one higher, else the highest.
#pragma once

#include <cstdint>
#include <vector>

namespace topoprep::view {

// Whole grids of the study area, row-major from the north.
struct StreamGrids {
    std::int64_t rows = 0, cols = 0;
    const std::uint8_t* down = nullptr;  // neighbour index 1..8 (1 north, clockwise), else 0
    const std::int32_t* flowAcc = nullptr;
    const std::int32_t* riverNum = nullptr;
};

struct RiverSegment {
    std::vector<std::int64_t> cells;  // row * cols + col, upstream first; two or more
    bool endsAtConfluence = false;    // its last cell is the next segment's first
    std::int32_t riverNum = 0;        // of its first cell
    std::int32_t flowAcc = 0;         // of its last own cell (before a confluence's)
    std::int32_t strahler = 0;
};

// The segments in the row-major order of their first cells. A stream cell is the own cell
// (any but the shared last one) of exactly one segment, except where a segment would be
// that cell alone: an outlet that is a confluence (it ends its tributaries) and a stream
// cell with no stream cell up- or downstream (no line). `minCells` is at least 1. Throws
// std::bad_alloc.
std::vector<RiverSegment> riverSegments(const StreamGrids& grids, std::int32_t minCells);

}  // namespace topoprep::view

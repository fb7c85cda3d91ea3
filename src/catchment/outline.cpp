#include "catchment/outline.h"

#include <vector>

namespace topoprep::catchment {

namespace {

// Steps along the grid lines from a corner: east, south, west, north (x right, y down), so
// that dir + 1 is a right turn on a map and dir + 3 a left turn.
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};

// The corners' boundary edges, walked with the mask on the left: each corner holds a bit
// per direction of an edge leaving it, and a bit per edge walked.
struct EdgeMap {
    std::int64_t rows = 0, cols = 0;  // of cells; corners are (rows + 1) x (cols + 1)
    std::vector<std::uint8_t> bits;   // low nibble: edges leaving; high nibble: walked

    std::size_t at(std::int64_t x, std::int64_t y) const {
        return static_cast<std::size_t>(y * (cols + 1) + x);
    }
    void add(std::int64_t x, std::int64_t y, int dir) {
        bits[at(x, y)] |= static_cast<std::uint8_t>(1 << dir);
    }
};

// The mask cell on the left of the edge leaving (x, y) in `dir`.
std::pair<std::int64_t, std::int64_t> cellLeftOf(std::int64_t x, std::int64_t y, int dir) {
    switch (dir) {
        case 0:  // east: the cell to the north
            return {y - 1, x};
        case 1:  // south: the cell to the east
            return {y, x};
        case 2:  // west: the cell to the south
            return {y, x - 1};
        default:  // north: the cell to the west
            return {y - 1, x - 1};
    }
}

}  // namespace

std::int64_t twiceSignedArea(const Ring& ring) {
    // With y down, the shoelace sum has the opposite sign of a map's.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Corner& a = ring[i];
        const Corner& b = ring[(i + 1) % ring.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return -sum;
}

std::vector<OutlinePolygon> outlineOf(const std::vector<std::uint8_t>& mask, std::int64_t rows,
                                      std::int64_t cols) {
    auto inside = [&](std::int64_t r, std::int64_t c) {
        return r >= 0 && r < rows && c >= 0 && c < cols &&
               mask[static_cast<std::size_t>(r * cols + c)] != 0;
    };
    // The parts, joined through cell edges, numbered in row-major order of their first cell.
    std::vector<std::int32_t> part(static_cast<std::size_t>(rows * cols), -1);
    std::int32_t parts = 0;
    std::vector<std::int64_t> stack;
    for (std::int64_t start = 0; start < rows * cols; ++start) {
        if (mask[static_cast<std::size_t>(start)] == 0 ||
            part[static_cast<std::size_t>(start)] >= 0)
            continue;
        part[static_cast<std::size_t>(start)] = parts;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::int64_t cell = stack.back();
            stack.pop_back();
            const std::int64_t r = cell / cols, c = cell % cols;
            for (std::int64_t dr = -1; dr <= 1; ++dr) {
                for (std::int64_t dc = -1; dc <= 1; ++dc) {
                    if ((dr != 0) == (dc != 0) || !inside(r + dr, c + dc)) continue;
                    const std::int64_t next = (r + dr) * cols + c + dc;
                    if (part[static_cast<std::size_t>(next)] >= 0) continue;
                    part[static_cast<std::size_t>(next)] = parts;
                    stack.push_back(next);
                }
            }
        }
        ++parts;
    }

    // Every side between a mask cell and the background, with the cell on its left.
    EdgeMap edges;
    edges.rows = rows;
    edges.cols = cols;
    edges.bits.assign(static_cast<std::size_t>((rows + 1) * (cols + 1)), 0);
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c) {
            if (!inside(r, c)) continue;
            if (!inside(r - 1, c)) edges.add(c + 1, r, 2);      // north side, walked west
            if (!inside(r + 1, c)) edges.add(c, r + 1, 0);      // south side, walked east
            if (!inside(r, c - 1)) edges.add(c, r, 1);          // west side, walked south
            if (!inside(r, c + 1)) edges.add(c + 1, r + 1, 3);  // east side, walked north
        }
    }

    std::vector<OutlinePolygon> polygons(static_cast<std::size_t>(parts));
    for (std::int64_t y = 0; y <= rows; ++y) {
        for (std::int64_t x = 0; x <= cols; ++x) {
            for (int first = 0; first < 4; ++first) {
                const std::uint8_t startBits = edges.bits[edges.at(x, y)];
                if ((startBits & (1 << first)) == 0 || (startBits & (16 << first)) != 0) continue;
                // Walk the ring from this edge until the edge to take was walked already.
                Ring ring;
                std::int64_t cx = x, cy = y;
                int dir = first;
                int previous = -1;
                for (;;) {
                    std::uint8_t& bits = edges.bits[edges.at(cx, cy)];
                    if (previous >= 0) {
                        // Two edges leave a corner where cells meet only diagonally. Every
                        // ring is to stay simple, so that the polygons are valid (OGC): when
                        // the two cells belong to different parts, the left turn keeps each
                        // part's ring to itself (the parts touch there); when they are of
                        // one part, the right turn keeps the background on each side apart
                        // (a hole touching the outside there stays a hole).
                        const int left = (previous + 3) % 4;
                        const int right = (previous + 1) % 4;
                        const int straight = previous;
                        const bool pinch = (bits & (1 << left)) != 0 && (bits & (1 << right)) != 0;
                        if (pinch) {
                            const bool falling = inside(cy - 1, cx - 1);  // NW and SE inside
                            const std::int64_t a =
                                falling ? (cy - 1) * cols + cx - 1 : (cy - 1) * cols + cx;
                            const std::int64_t b = falling ? cy * cols + cx : cy * cols + cx - 1;
                            dir = part[static_cast<std::size_t>(a)] ==
                                          part[static_cast<std::size_t>(b)]
                                      ? right
                                      : left;
                        } else {
                            dir = (bits & (1 << left)) != 0       ? left
                                  : (bits & (1 << straight)) != 0 ? straight
                                                                  : right;
                        }
                    }
                    if ((bits & (16 << dir)) != 0) break;
                    bits |= static_cast<std::uint8_t>(16 << dir);
                    if (dir != previous) ring.push_back({cx, cy});
                    previous = dir;
                    cx += kDx[dir];
                    cy += kDy[dir];
                }
                // The start corner is collinear when the ring leaves it as it arrived.
                if (ring.size() > 1 && previous == first) ring.erase(ring.begin());
                const auto [r, c] = cellLeftOf(x, y, first);
                OutlinePolygon& polygon = polygons[static_cast<std::size_t>(
                    part[static_cast<std::size_t>(r * cols + c)])];
                if (twiceSignedArea(ring) > 0)
                    polygon.outer = std::move(ring);
                else
                    polygon.holes.push_back(std::move(ring));
            }
        }
    }
    return polygons;
}

}  // namespace topoprep::catchment

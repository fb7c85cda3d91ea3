#include "gis/outline.h"

#include <algorithm>
#include <vector>

#include "input/input.h"

namespace topoprep::gis {

namespace {

// Steps along the grid lines from a corner: east, south, west, north (x right, y down), so
// that dir + 1 is a right turn on a map and dir + 3 a left turn.
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};

// The corners' boundary edges, walked with the mask on the left: each corner holds a bit
// per direction of an edge leaving it, and a bit per edge walked.
struct EdgeMap {
    std::int64_t rows = 0, cols = 0;  // of cells; corners are (rows + 1) x (cols + 1)
    Raster<std::uint8_t> bits;        // low nibble: edges leaving; high nibble: walked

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

namespace {

// The outline of every region of equal labels, `labelAt(r, c)` giving a cell's label (0 for
// the background, also outside the grid).
template <class LabelAt>
std::vector<LabelledPolygon> outlineByLabel(LabelAt labelAt, std::int64_t rows, std::int64_t cols) {
    const std::int64_t cells = rows * cols;
    // The parts, cells of one label joined through edges, numbered in row-major order of
    // their first cell. Filled a run of a row at a time: a seed's run is extended both ways,
    // and each stretch of the rows above and below that the run touches becomes a seed.
    Raster<std::int32_t> part;
    sizeUntouched(part, static_cast<std::size_t>(cells));
    std::fill(part.begin(), part.end(), -1);
    std::vector<std::int64_t> partLabel;
    std::vector<std::pair<std::int64_t, std::int64_t>> seeds;  // row, column
    for (std::int64_t startRow = 0; startRow < rows; ++startRow) {
        for (std::int64_t startCol = 0; startCol < cols; ++startCol) {
            const std::int64_t label = labelAt(startRow, startCol);
            if (label == 0 || part[static_cast<std::size_t>(startRow * cols + startCol)] >= 0)
                continue;
            const auto number = static_cast<std::int32_t>(partLabel.size());
            partLabel.push_back(label);
            seeds.push_back({startRow, startCol});
            while (!seeds.empty()) {
                const auto [r, c] = seeds.back();
                seeds.pop_back();
                std::int32_t* row = part.data() + r * cols;
                if (row[c] >= 0) continue;
                std::int64_t first = c, last = c;
                while (first > 0 && row[first - 1] < 0 && labelAt(r, first - 1) == label)
                    --first;
                while (last + 1 < cols && row[last + 1] < 0 && labelAt(r, last + 1) == label)
                    ++last;
                std::fill(row + first, row + last + 1, number);
                for (const std::int64_t nr : {r - 1, r + 1}) {
                    if (nr < 0 || nr >= rows) continue;
                    const std::int32_t* next = part.data() + nr * cols;
                    bool open = false;
                    for (std::int64_t x = first; x <= last; ++x) {
                        const bool joins = next[x] < 0 && labelAt(nr, x) == label;
                        if (joins && !open) seeds.push_back({nr, x});
                        open = joins;
                    }
                }
            }
        }
    }

    // Every side between a cell of a region and a cell of another label (or the background),
    // with the region's cell on its left.
    EdgeMap edges;
    edges.rows = rows;
    edges.cols = cols;
    sizeUntouched(edges.bits, static_cast<std::size_t>((rows + 1) * (cols + 1)));
    std::fill(edges.bits.begin(), edges.bits.end(), 0);
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c) {
            const std::int64_t label = labelAt(r, c);
            if (label == 0) continue;
            if (labelAt(r - 1, c) != label) edges.add(c + 1, r, 2);      // north side, walked west
            if (labelAt(r + 1, c) != label) edges.add(c, r + 1, 0);      // south side, walked east
            if (labelAt(r, c - 1) != label) edges.add(c, r, 1);          // west side, walked south
            if (labelAt(r, c + 1) != label) edges.add(c + 1, r + 1, 3);  // east side, walked north
        }
    }

    std::vector<LabelledPolygon> polygons(partLabel.size());
    for (std::size_t i = 0; i < polygons.size(); ++i)
        polygons[i].label = partLabel[i];
    for (std::int64_t y = 0; y <= rows; ++y) {
        for (std::int64_t x = 0; x <= cols; ++x) {
            for (int first = 0; first < 4; ++first) {
                const std::uint8_t startBits = edges.bits[edges.at(x, y)];
                if ((startBits & (1 << first)) == 0 || (startBits & (16 << first)) != 0) continue;
                const auto [startRow, startCol] = cellLeftOf(x, y, first);
                const std::int64_t label = labelAt(startRow, startCol);
                // An edge leaving the corner in `dir` that belongs to this region's rings.
                auto ours = [&](std::int64_t cx, std::int64_t cy, std::uint8_t bits, int dir) {
                    if ((bits & (1 << dir)) == 0) return false;
                    const auto [r, c] = cellLeftOf(cx, cy, dir);
                    return labelAt(r, c) == label;
                };
                // Walk the ring from this edge until the edge to take was walked already.
                Ring ring;
                std::int64_t cx = x, cy = y;
                int dir = first;
                int previous = -1;
                for (;;) {
                    std::uint8_t& bits = edges.bits[edges.at(cx, cy)];
                    if (previous >= 0) {
                        // Two edges of the region leave a corner where its cells meet only
                        // diagonally. Every ring is to stay simple, so that the polygons are
                        // valid (OGC): when the two cells belong to different parts, the left
                        // turn keeps each part's ring to itself (the parts touch there); when
                        // they are of one part, the right turn keeps what lies on each side
                        // apart (a hole touching the outside there stays a hole).
                        const int left = (previous + 3) % 4;
                        const int right = (previous + 1) % 4;
                        const int straight = previous;
                        const bool toLeft = ours(cx, cy, bits, left);
                        const bool toRight = ours(cx, cy, bits, right);
                        if (toLeft && toRight) {
                            const bool falling = labelAt(cy - 1, cx - 1) == label;  // NW and SE
                            const std::int64_t a =
                                falling ? (cy - 1) * cols + cx - 1 : (cy - 1) * cols + cx;
                            const std::int64_t b = falling ? cy * cols + cx : cy * cols + cx - 1;
                            dir = part[static_cast<std::size_t>(a)] ==
                                          part[static_cast<std::size_t>(b)]
                                      ? right
                                      : left;
                        } else {
                            dir = toLeft ? left : ours(cx, cy, bits, straight) ? straight : right;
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
                OutlinePolygon& polygon =
                    polygons[static_cast<std::size_t>(
                                 part[static_cast<std::size_t>(startRow * cols + startCol)])]
                        .polygon;
                if (twiceSignedArea(ring) > 0)
                    polygon.outer = std::move(ring);
                else
                    polygon.holes.push_back(std::move(ring));
            }
        }
    }
    return polygons;
}

}  // namespace

std::vector<OutlinePolygon> outlineOf(const std::vector<std::uint8_t>& mask, std::int64_t rows,
                                      std::int64_t cols) {
    auto labelAt = [&](std::int64_t r, std::int64_t c) -> std::int64_t {
        return r >= 0 && r < rows && c >= 0 && c < cols &&
               mask[static_cast<std::size_t>(r * cols + c)] != 0;
    };
    std::vector<LabelledPolygon> labelled = outlineByLabel(labelAt, rows, cols);
    std::vector<OutlinePolygon> polygons;
    polygons.reserve(labelled.size());
    for (LabelledPolygon& p : labelled)
        polygons.push_back(std::move(p.polygon));
    return polygons;
}

std::vector<LabelledPolygon> outlineOfRegions(const std::int32_t* labels, std::int64_t rows,
                                              std::int64_t cols) {
    auto labelAt = [&](std::int64_t r, std::int64_t c) -> std::int64_t {
        if (r < 0 || r >= rows || c < 0 || c >= cols) return 0;
        const std::int32_t label = labels[r * cols + c];
        return label > 0 ? label : 0;
    };
    return outlineByLabel(labelAt, rows, cols);
}

}  // namespace topoprep::gis

// Outlines of literal masks: every shape's polygons cover exactly its cells (by area and
// by cell centres), rings are simple (no corner twice), holes are holes, and no ring keeps
// a corner where it runs straight on.
#include "gis/outline.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace topoprep::gis {
namespace {

// Rows separated by '|', '#' inside.
struct Mask {
    std::int64_t rows = 0, cols = 0;
    std::vector<std::uint8_t> cells;
};

Mask maskOf(const std::string& text) {
    Mask m;
    std::int64_t col = 0;
    for (char ch : text) {
        if (ch == '|') {
            ++m.rows;
            m.cols = col;
            col = 0;
            continue;
        }
        m.cells.push_back(ch == '#' ? 1 : 0);
        ++col;
    }
    ++m.rows;
    m.cols = col;
    return m;
}

// Even-odd: whether the point lies inside the ring.
bool encloses(const Ring& ring, double px, double py) {
    bool in = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const double xi = static_cast<double>(ring[i].x), yi = static_cast<double>(ring[i].y);
        const double xj = static_cast<double>(ring[j].x), yj = static_cast<double>(ring[j].y);
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

bool covers(const OutlinePolygon& p, double x, double y) {
    if (!encloses(p.outer, x, y)) return false;
    for (const Ring& hole : p.holes)
        if (encloses(hole, x, y)) return false;
    return true;
}

struct OutlineCase {
    const char* name;
    const char* mask;
    std::size_t polygons;
    std::size_t holes;         // in all
    std::size_t outerCorners;  // of the first polygon
};

class OutlineTable : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(OutlineTable, CoversExactlyTheMaskCells) {
    const OutlineCase& c = GetParam();
    const Mask m = maskOf(c.mask);
    const std::vector<OutlinePolygon> polygons = outlineOf(m.cells, m.rows, m.cols);
    ASSERT_EQ(polygons.size(), c.polygons);
    std::size_t holes = 0;
    std::int64_t twiceArea = 0;
    for (const OutlinePolygon& p : polygons) {
        EXPECT_GT(twiceSignedArea(p.outer), 0);
        twiceArea += twiceSignedArea(p.outer);
        for (const Ring& hole : p.holes) {
            EXPECT_LT(twiceSignedArea(hole), 0);
            twiceArea += twiceSignedArea(hole);
        }
        holes += p.holes.size();
        // A simple ring: no corner twice.
        for (const Ring* ring = &p.outer; ring != nullptr;) {
            for (std::size_t i = 0; i < ring->size(); ++i)
                for (std::size_t j = i + 1; j < ring->size(); ++j)
                    EXPECT_FALSE((*ring)[i] == (*ring)[j]);
            ring = ring == &p.outer && !p.holes.empty() ? &p.holes.front() : nullptr;
        }
        // No corner where the ring goes on straight, and every step along a grid line.
        for (const Ring* ring = &p.outer; ring != nullptr;) {
            for (std::size_t i = 0; i < ring->size(); ++i) {
                const Corner& a = (*ring)[(i + ring->size() - 1) % ring->size()];
                const Corner& b = (*ring)[i];
                const Corner& n = (*ring)[(i + 1) % ring->size()];
                EXPECT_TRUE(a.x == b.x || a.y == b.y);
                EXPECT_FALSE((a.x == b.x && b.x == n.x) || (a.y == b.y && b.y == n.y))
                    << "collinear corner " << b.x << " " << b.y;
            }
            ring = ring == &p.outer && !p.holes.empty() ? &p.holes.front() : nullptr;
        }
    }
    EXPECT_EQ(holes, c.holes);
    EXPECT_EQ(polygons.front().outer.size(), c.outerCorners);
    std::int64_t cells = 0;
    for (std::uint8_t v : m.cells)
        cells += v;
    EXPECT_EQ(twiceArea, 2 * cells);
    // Each cell centre lies in exactly one polygon when it is a mask cell, in none otherwise.
    for (std::int64_t r = 0; r < m.rows; ++r) {
        for (std::int64_t col = 0; col < m.cols; ++col) {
            int in = 0;
            for (const OutlinePolygon& p : polygons)
                in += covers(p, static_cast<double>(col) + 0.5, static_cast<double>(r) + 0.5);
            EXPECT_EQ(in, m.cells[static_cast<std::size_t>(r * m.cols + col)]) << r << " " << col;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutlineTable,
    ::testing::Values(OutlineCase{"singleCell", "#", 1, 0, 4},
                      OutlineCase{"lShape", "#..|#..|###", 1, 0, 6},
                      OutlineCase{"ringWithHole", "###|#.#|###", 1, 1, 4},
                      // Cells joined only at a corner: two polygons touching there.
                      OutlineCase{"cornerJoined", "#.|.#", 2, 0, 4},
                      OutlineCase{"cornerJoinedOtherWay", ".#|#.", 2, 0, 4},
                      OutlineCase{"separateParts", "#.#", 2, 0, 4},
                      OutlineCase{"islandInAHole", "#####|#...#|#.#.#|#...#|#####", 2, 1, 4},
                      OutlineCase{"holeBesideANotch", "####.|#..#.|#..##|####.", 1, 1, 8},
                      // A hole that touches the outside at a corner: still a hole.
                      OutlineCase{"holeAtACorner", "###|#.#|##.", 1, 1, 6},
                      OutlineCase{"staircase", "#...|##..|.##.|..##", 1, 0, 14},
                      OutlineCase{"diagonalChain", "#..|.#.|..#", 3, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Outline, CornersOfASingleCellAtItsPlace) {
    const Mask m = maskOf("...|.#.|...");
    const std::vector<OutlinePolygon> polygons = outlineOf(m.cells, m.rows, m.cols);
    ASSERT_EQ(polygons.size(), 1u);
    const Ring expected = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
    EXPECT_EQ(polygons[0].outer, expected);
}

// Labelled grids, rows separated by '|', a digit a cell's label and '.' the background:
// every region's polygons cover exactly its cells, whatever lies around them.
struct RegionsCase {
    const char* name;
    const char* grid;
    std::size_t polygons;  // of all labels
    std::size_t holes;
};

class RegionsTable : public ::testing::TestWithParam<RegionsCase> {};

TEST_P(RegionsTable, EachLabelCoversExactlyItsCells) {
    const RegionsCase& c = GetParam();
    std::vector<std::int32_t> labels;
    std::int64_t rows = 1, cols = 0, col = 0;
    for (const char* p = c.grid; *p != '\0'; ++p) {
        if (*p == '|') {
            ++rows;
            cols = col;
            col = 0;
            continue;
        }
        labels.push_back(*p == '.' ? -9999 : *p - '0');
        ++col;
    }
    cols = col;
    const std::vector<LabelledPolygon> parts = outlineOfRegions(labels.data(), rows, cols);
    ASSERT_EQ(parts.size(), c.polygons);
    std::size_t holes = 0;
    std::map<std::int64_t, std::int64_t> twiceArea;
    for (const LabelledPolygon& part : parts) {
        EXPECT_GT(twiceSignedArea(part.polygon.outer), 0);
        twiceArea[part.label] += twiceSignedArea(part.polygon.outer);
        for (const Ring& hole : part.polygon.holes)
            twiceArea[part.label] += twiceSignedArea(hole);
        holes += part.polygon.holes.size();
    }
    EXPECT_EQ(holes, c.holes);
    std::map<std::int64_t, std::int64_t> cells;
    for (std::int32_t label : labels)
        if (label > 0) ++cells[label];
    for (const auto& [label, count] : cells)
        EXPECT_EQ(twiceArea[label], 2 * count) << "label " << label;
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t k = 0; k < cols; ++k) {
            const std::int32_t label = labels[static_cast<std::size_t>(r * cols + k)];
            int coveredBy = 0;
            for (const LabelledPolygon& part : parts) {
                if (!covers(part.polygon, static_cast<double>(k) + 0.5,
                            static_cast<double>(r) + 0.5))
                    continue;
                ++coveredBy;
                EXPECT_EQ(part.label, label) << "cell " << r << "," << k;
            }
            EXPECT_EQ(coveredBy, label > 0 ? 1 : 0) << "cell " << r << "," << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionsTable,
    ::testing::Values(RegionsCase{"twoSideBySide", "112|122", 2, 0},
                      // A region inside another: the outer one has a hole, filled by it.
                      RegionsCase{"enclosed", "1111|1221|1111", 2, 1},
                      // Labels meeting at a corner: each label two parts touching there.
                      RegionsCase{"checkerboard", "12|21", 4, 0},
                      RegionsCase{"threeAroundACorner", "12|33", 3, 0},
                      RegionsCase{"withBackground", "11.|1.2|.22", 2, 0},
                      RegionsCase{"ringOfTwoAroundBackground", "111|1.2|222", 2, 0},
                      RegionsCase{"manyLabels", "1234|5678|9123", 12, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace topoprep::gis

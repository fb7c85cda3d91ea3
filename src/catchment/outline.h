// The outline of a raster mask along its cells' edges, as polygons for a GIS: rings run
// on cell corners with collinear corners dropped; cells that touch only at a corner stay
// in one polygon (D8 flow links diagonal neighbours, so a catchment is 8-connected), its
// ring passing that corner twice; the background inside a part is a hole. Linear in the
// window's cells: every cell edge between mask and background is walked once.
#pragma once

#include <cstdint>
#include <vector>

namespace topoprep::catchment {

// A cell corner: column x (0 at the window's west edge) and row y (0 at its north edge).
struct Corner {
    std::int64_t x = 0, y = 0;
    bool operator==(const Corner&) const = default;
};

// A closed ring; its first corner is not repeated at the end. Outer rings run
// counter-clockwise on a map (north up), holes clockwise.
using Ring = std::vector<Corner>;

struct OutlinePolygon {
    Ring outer;
    std::vector<Ring> holes;
};

// The polygons of the mask (`rows` x `cols`, row-major, non-zero inside), one per
// 8-connected part, in the row-major order of each part's first cell. Throws
// std::bad_alloc.
std::vector<OutlinePolygon> outlineOf(const std::vector<std::uint8_t>& mask, std::int64_t rows,
                                      std::int64_t cols);

// Twice the ring's signed area in cell units, positive for counter-clockwise on a map.
std::int64_t twiceSignedArea(const Ring& ring);

}  // namespace topoprep::catchment

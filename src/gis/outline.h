// The outline of a raster mask, or of every region of a labelled raster, along its cells'
// edges, as polygons for a GIS: rings run on cell corners with collinear corners dropped,
// every ring simple, so that the polygons are valid (OGC simple features). Cells joined
// through an edge form one polygon; parts that touch only at a corner are separate polygons
// touching there (a catchment of D8 flow is one feature of several such parts); what lies
// inside a part is a hole, also where it touches the outside at a corner. Linear in the
// window's cells: every cell edge between a region and anything else is walked once.
#pragma once

#include <cstdint>
#include <vector>

namespace topoprep::gis {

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

// The polygons of the mask (`rows` x `cols`, row-major, non-zero inside), one per part of
// cells joined through edges, in the row-major order of each part's first cell. Throws
// std::bad_alloc.
std::vector<OutlinePolygon> outlineOf(const std::vector<std::uint8_t>& mask, std::int64_t rows,
                                      std::int64_t cols);

// A part of a labelled grid's region: cells of one label joined through edges.
struct LabelledPolygon {
    std::int64_t label = 0;
    OutlinePolygon polygon;
};

// The polygons of every region of a labelled grid (`rows` x `cols`, row-major): cells of
// one positive label, each part of one label a polygon as in outlineOf, labels of zero or
// below the background. In the row-major order of each part's first cell. Linear in the
// cells whatever the number of labels (every edge between two labels is walked once for
// each side's region). Throws std::bad_alloc.
std::vector<LabelledPolygon> outlineOfRegions(const std::int32_t* labels, std::int64_t rows,
                                              std::int64_t cols);

// Twice the ring's signed area in cell units, positive for counter-clockwise on a map.
std::int64_t twiceSignedArea(const Ring& ring);

}  // namespace topoprep::gis

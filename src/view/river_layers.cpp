/*
 * Turns the river segments, the outlets and the basins' outlines of a run into three feature
 * layers and writes them into one GeoPackage. writeRiverFile settles the coordinate system first,
 * because lengthOf and basinsLayer choose between planar measures and those for degrees by it. Two
 * parts then run side by side on the same grids, which they only read: one cuts the segments and
 * writes lines and points, the other builds the polygon layer in memory. Only the first touches
 * the writer, so the basins are added after both have ended, and the legend is composed last.
 */
#include "view/river_layers.h"

#include <algorithm>
#include <cmath>

#include "gis/cell_area.h"
#include "gis/crs.h"
#include "gis/gdal_session.h"
#include "gis/grid_place.h"
#include "gis/line_length.h"
#include "gis/outline.h"
#include "gis/vector_file.h"
#include "network/parallel.h"
#include "output/number_format.h"

namespace topoprep::view {

using namespace gis;

namespace {

// Metres along the segment's cells: geodesic steps for degrees, else straight ones.
double lengthOf(const RiverSegment& segment, std::int64_t cols, const CellStepLengths& steps,
                const std::vector<Point>& points, const CrsInfo& crs) {
    double length = 0;
    if (!crs.projected) {
        // A cell is row * cols + col, so the division gives its row and the remainder its column:
        // with 100 columns, cell 205 is row 2, column 5.
        for (std::size_t i = 1; i < segment.cells.size(); ++i) {
            const std::int64_t a = segment.cells[i - 1], b = segment.cells[i];
            length += steps.step(a / cols, a % cols, b / cols, b % cols);
        }
        return length;
    }
    // The points are the centres of the same cells in the coordinate system's own units, so the
    // sum is turned into metres once, at the end.
    for (std::size_t i = 1; i < points.size(); ++i)
        length += std::hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]);
    return length * crs.metresPerUnit;
}

VectorLayer riversLayer(const RiverFile& file, const std::vector<RiverSegment>& segments,
                        const CrsInfo& crs) {
    VectorLayer layer;
    layer.name = "rivers";
    layer.geometry = GeometryKind::line;
    layer.fields = {{"riverNum", FieldType::integer},
                    {"flowAcc", FieldType::integer},
                    {"strahler", FieldType::integer},
                    {"length_m", FieldType::real}};
    layer.features.reserve(segments.size());
    const std::int64_t cols = file.grids.cols;
    // lengthOf does not use these step lengths for a projected system, so an empty header is
    // enough there.
    const CellStepLengths steps(crs.projected ? TileHeader{} : file.place);
    for (const RiverSegment& segment : segments) {
        VectorFeature feature;
        feature.points.reserve(segment.cells.size());
        for (std::int64_t cell : segment.cells)
            feature.points.push_back(centrePoint(file.place, cell / cols, cell % cols));
        // Measured while the feature still holds its points: the push_back below moves them away.
        const double length = lengthOf(segment, cols, steps, feature.points, crs);
        feature.values = {std::int64_t{segment.riverNum}, std::int64_t{segment.flowAcc},
                          std::int64_t{segment.strahler}, length};
        layer.features.push_back(std::move(feature));
    }
    return layer;
}

VectorLayer outletsLayer(const RiverFile& file) {
    VectorLayer layer;
    layer.name = "outlets";
    layer.geometry = GeometryKind::point;
    layer.fields = {{"riverNum", FieldType::integer}, {"flowAcc", FieldType::integer},
                    {"col", FieldType::integer},      {"row", FieldType::integer},
                    {"lonSec", FieldType::real},      {"latSec", FieldType::real},
                    {"lon", FieldType::real},         {"lat", FieldType::real}};
    // file.outlets must point to a list, which may be empty. In a grid of 200 rows, outlet.row 0
    // is written as row 200 and outlet.row 199 as row 1; outlet.col 0 is written as column 1.
    for (const Outlet& outlet : *file.outlets) {
        VectorFeature feature;
        feature.points.push_back(centrePoint(file.place, outlet.row, outlet.col));
        // As riverNumList.dat gives them: columns from the west and rows from the south,
        // both from 1.
        feature.values = {std::int64_t{outlet.riverNum}, std::int64_t{outlet.flowAcc},
                          std::int64_t{outlet.col} + 1,  file.grids.rows - outlet.row,
                          outlet.coordinates[0],         outlet.coordinates[1],
                          outlet.coordinates[2],         outlet.coordinates[3]};
        layer.features.push_back(std::move(feature));
    }
    return layer;
}

// One feature per river number, its parts in the order outlineOfRegions gives them.
VectorLayer basinsLayer(const RiverFile& file, const std::vector<LabelledPolygon>& parts,
                        const CrsInfo& crs) {
    const StreamGrids& g = file.grids;
    // Labels index the arrays below directly, so these are sized by the largest outlined label
    // plus one, entry 0 staying unused. Without parts they have that one entry and the layer gets
    // no features.
    std::int64_t largest = 0;
    for (const LabelledPolygon& part : parts)
        largest = std::max(largest, part.label);
    std::vector<std::int64_t> cells(static_cast<std::size_t>(largest) + 1, 0);
    std::vector<double> area(cells.size(), 0.0);
    const double cellsize = file.place.cellsize;
    for (std::int64_t r = 0; r < g.rows; ++r) {
        // The cells of a row share one area. In a projected system it is the same for all rows: a
        // cellsize of 30 at 1 metre per unit gives 30 * 30 / 1e6 = 0.0009 km2. In degrees it
        // changes with the latitude, hence the call for each row.
        const double cellArea =
            crs.projected ? cellsize * cellsize * crs.metresPerUnit * crs.metresPerUnit / 1e6
                          : rowCellAreaKm2(file.place, r);
        for (std::int64_t c = 0; c < g.cols; ++c) {
            const std::int32_t label = g.riverNum[r * g.cols + c];
            // Numbers of 0 and below belong to no basin, and the upper bound keeps the index
            // inside the arrays.
            if (label <= 0 || label > largest) continue;
            ++cells[static_cast<std::size_t>(label)];
            area[static_cast<std::size_t>(label)] += cellArea;
        }
    }
    // A river number whose cells form several separate parts collects them under its label, and so
    // becomes one feature.
    std::vector<std::vector<PolygonRings>> polygons(cells.size());
    for (const LabelledPolygon& part : parts)
        polygons[static_cast<std::size_t>(part.label)].push_back(
            placedPolygon(part.polygon, file.place, 0, 0));
    VectorLayer layer;
    layer.name = "basins";
    layer.fields = {{"riverNum", FieldType::integer},
                    {"cells", FieldType::integer},
                    {"area_km2", FieldType::real}};
    for (std::size_t label = 1; label < polygons.size(); ++label) {
        // A number without an outline is left out instead of giving an empty feature; the others
        // follow in rising order.
        if (polygons[label].empty()) continue;
        layer.features.push_back({std::move(polygons[label]),
                                  {},
                                  {static_cast<std::int64_t>(label), cells[label], area[label]}});
    }
    return layer;
}

}  // namespace

bool writeRiverFile(const RiverFile& file, const OwnedFolder& quicklook, StagedFile& staged,
                    std::vector<std::string>& legend, std::string& error) {
    startGdal(std::int64_t{16} << 20);
    CrsInfo crs = file.prjFound ? crsOfText(file.prjText) : CrsInfo{};
    // Remembered before crs is replaced, because the legend tells at the end where the coordinate
    // system came from.
    const bool fromPrj = crs.present;
    if (!fromPrj) crs = wgs84Crs();

    // Two threads, each a pass over the grid: the rivers' segments and their layer on one,
    // which then writes the rivers and the outlets into the file (its longest part, on one
    // core); the basins' outlines and their layer on the other, written once both are done.
    const std::string path = staged.openByPath(quicklook, kRiverFileName);
    GeoPackageWriter gpkg;
    std::vector<RiverSegment> segments;
    VectorLayer basins;
    // Each part sets just its own entry, and part 0 alone touches error, written, segments and
    // gpkg while both run, so no lock is needed.
    bool enough[2] = {true, true};
    bool written = false;
    forEachPart(2, [&](int part) {
        try {
            if (part == 0) {
                segments = riverSegments(file.grids, file.minCells);
                // The chain stops at the first step that fails, leaving written false and the
                // reason in error.
                written = gpkg.open(path, quicklook.pathOf(kRiverFileName), crs.wkt, error) &&
                          gpkg.add(riversLayer(file, segments, crs), error) &&
                          gpkg.add(outletsLayer(file), error) && gpkg.complete(error);
                return;
            }
            const std::vector<LabelledPolygon> parts =
                outlineOfRegions(file.grids.riverNum, file.grids.rows, file.grids.cols);
            basins = basinsLayer(file, parts, crs);
        } catch (const std::bad_alloc&) {
            enough[part] = false;
        }
    });
    // A lack of memory in either part is thrown again here, on the calling thread and only once
    // both parts have ended.
    if (!enough[0] || !enough[1]) throw std::bad_alloc();
    // Counted now, because basins is emptied after it is added and the legend still needs the
    // number.
    const auto basinCount = static_cast<std::int64_t>(basins.features.size());
    // If part 0 failed, error already holds its reason and the basins are not tried.
    if (!written || !gpkg.add(basins, error)) return false;
    basins = {};  // kept encoded by the file
    // Called a second time, since a layer has been added after the call in part 0.
    if (!gpkg.complete(error)) return false;

    std::int32_t highest = 0;
    for (const RiverSegment& segment : segments)
        highest = std::max(highest, segment.strahler);
    legend.push_back(
        std::string(kRiverFileName) + ": " + intText(static_cast<std::int64_t>(segments.size())) +
        " river segments of flowAcc >= " + intText(file.minCells) +
        " cells (layer rivers, Strahler orders 1 to " + intText(highest) + "), " +
        intText(static_cast<std::int64_t>(file.outlets->size())) + " outlets (layer outlets) and " +
        intText(basinCount) + " basins (layer basins) for GDAL and QGIS");
    const std::string name = kRiverFileName;
    legend.push_back(
        fromPrj ? name + " is in " + crs.name + ", the coordinate system of " + file.prjPath + "."
        : file.prjFound
            ? name + " is in WGS 84: GDAL reads no coordinate system from " + file.prjPath + "."
            : name + " is in WGS 84: there is no " + file.prjPath + " beside the tile.");
    return true;
}

}  // namespace topoprep::view

/*
 * Turns one traced catchment into shapes and attributes, then into GIS layers or GeoJSON text.
 * catchmentGeometry must run first: it places the mask's outline, the window's rectangle and two
 * points in map coordinates, and both exporters read its result without reprojecting. One list of
 * field definitions and one list of values serve both exporters, so the layer and the GeoJSON
 * carry the same attributes. Nothing is written to disk here; callers receive values and keep no
 * link to the mask.
 */
#include "catchment/catchment_layers.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "gis/grid_place.h"
#include "gis/outline.h"

namespace topoprep::catchment {

using namespace gis;

namespace {

// An absent value becomes an empty FieldValue, not zero, so an unreported area stays distinct from
// an area of 0; in GeoJSON it ends as null.
FieldValue optionalReal(const std::optional<double>& v) {
    return v ? FieldValue(*v) : FieldValue();
}

// Names and values are paired by position alone: a field added, removed or moved here needs the
// same change in catchmentValues.
std::vector<VectorField> catchmentFields() {
    return {{"id", FieldType::text},           {"cells", FieldType::integer},
            {"area_km2", FieldType::real},     {"upa_km2", FieldType::real},
            {"reported_km2", FieldType::real}, {"area_error", FieldType::real},
            {"moved_m", FieldType::real},      {"status", FieldType::text}};
}

std::vector<FieldValue> catchmentValues(const std::string& id, const CatchmentReport& r) {
    return {id,
            r.cellsTraced,
            r.areaKm2,
            r.upa,
            optionalReal(r.reportedArea),
            optionalReal(r.relativeError),
            r.movedMetres,
            std::string("ok")};
}

}  // namespace

PointRing windowRectangle(const CellWindow& window, const TileHeader& raster) {
    // These are cell edges, not cell indices: col0 = 10 with cols = 5 covers cells 10 to 14 and
    // gives edges 10 and 15.
    const std::int64_t west = window.col0, east = window.col0 + window.cols;
    const std::int64_t north = window.row0, south = window.row0 + window.rows;
    // Counter-clockwise on a map, as outer rings are.
    return {cornerPoint(raster, west, north), cornerPoint(raster, west, south),
            cornerPoint(raster, east, south), cornerPoint(raster, east, north)};
}

CatchmentGeometry catchmentGeometry(const std::vector<std::uint8_t>& mask, const CellWindow& window,
                                    const TileHeader& raster, const CatchmentReport& report) {
    CatchmentGeometry geometry;
    // The outline is traced in window coordinates, so the window's origin must be added: with row0
    // = 100 and col0 = 200, corner row 2, column 3 lies at raster row 102, column 203.
    for (const OutlinePolygon& polygon : outlineOf(mask, window.rows, window.cols))
        geometry.outline.push_back(placedPolygon(polygon, raster, window.row0, window.col0));
    geometry.studyArea = windowRectangle(window, raster);
    // Points hold x before y, so longitude comes first, the order GeoJSON also needs.
    geometry.gauge = {report.lon, report.lat};
    geometry.outlet = {report.snappedLon, report.snappedLat};
    return geometry;
}

std::vector<VectorLayer> catchmentLayers(const std::string& id, const CatchmentReport& r,
                                         const CatchmentGeometry& geometry) {
    std::vector<VectorLayer> layers(4);
    layers[0].name = "catchment";
    layers[0].fields = catchmentFields();
    // A feature holds rings, then points, then values in field order. Polygon layers leave the
    // points empty and point layers the rings.
    layers[0].features.push_back({geometry.outline, {}, catchmentValues(id, r)});
    layers[1].name = "gauge";
    layers[1].geometry = GeometryKind::point;
    layers[1].fields = {{"id", FieldType::text}, {"reported_km2", FieldType::real}};
    layers[1].features.push_back({{}, {geometry.gauge}, {id, optionalReal(r.reportedArea)}});
    layers[2].name = "outlet";
    layers[2].geometry = GeometryKind::point;
    layers[2].fields = {{"id", FieldType::text},
                        {"row", FieldType::integer},
                        {"col", FieldType::integer},
                        {"upa_km2", FieldType::real}};
    layers[2].features.push_back(
        {{}, {geometry.outlet}, {id, r.snapped.row, r.snapped.col, r.upa}});
    layers[3].name = "study_area";
    layers[3].fields = {
        {"id", FieldType::text}, {"cols", FieldType::integer}, {"rows", FieldType::integer}};
    // The rectangle is a single outer ring, wrapped as a polygon without holes.
    layers[3].features.push_back({{PolygonRings{geometry.studyArea}},
                                  {},
                                  {id, std::int64_t{r.area.cols}, std::int64_t{r.area.rows}}});
    return layers;
}

std::string catchmentGeoJson(const std::string& id, const CatchmentReport& r,
                             const CatchmentGeometry& geometry) {
    using Json = nlohmann::ordered_json;
    Json properties = Json::object();
    const std::vector<VectorField> fields = catchmentFields();
    const std::vector<FieldValue> values = catchmentValues(id, r);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldValue& v = values[i];
        // Taken afresh on each pass, because adding a key to an ordered_json object can move its
        // elements and leave older references dangling.
        Json& p = properties[fields[i].name];
        if (const auto* n = std::get_if<std::int64_t>(&v))
            p = *n;
        else if (const auto* d = std::get_if<double>(&v))
            p = *d;
        else if (const auto* s = std::get_if<std::string>(&v))
            p = *s;
        else
            p = nullptr;
    }
    auto ringJson = [](const PointRing& ring) {
        Json points = Json::array();
        for (const Point& p : ring)
            points.push_back({p[0], p[1]});
        // Rings are stored open, but GeoJSON repeats the first position at the end: the four
        // corners of a rectangle become five positions. An empty ring stays empty.
        if (!ring.empty()) points.push_back({ring.front()[0], ring.front()[1]});
        return points;
    };
    auto polygonJson = [&](const PolygonRings& rings) {
        Json polygon = Json::array();
        for (const PointRing& ring : rings)
            polygon.push_back(ringJson(ring));
        return polygon;
    };
    Json geometryJson;
    // One part gives a Polygon; two or more give a MultiPolygon, as does an empty outline, with no
    // coordinates.
    if (geometry.outline.size() == 1) {
        geometryJson = {{"type", "Polygon"}, {"coordinates", polygonJson(geometry.outline[0])}};
    } else {
        Json polygons = Json::array();
        for (const PolygonRings& rings : geometry.outline)
            polygons.push_back(polygonJson(rings));
        geometryJson = {{"type", "MultiPolygon"}, {"coordinates", polygons}};
    }
    const Json collection = {
        {"type", "FeatureCollection"},
        {"features",
         Json::array(
             {{{"type", "Feature"}, {"properties", properties}, {"geometry", geometryJson}}})}};
    // Throws if a string such as the id is not valid UTF-8.
    return collection.dump() + "\n";
}

}  // namespace topoprep::catchment

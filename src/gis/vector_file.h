// The programs' door to OGR for vector files: GeoPackage layers of polygons, lines or
// points with plain fields, in a coordinate system given as WKT. No GDAL type leaves this module.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace topoprep::gis {

using Point = std::array<double, 2>;          // x (longitude), y (latitude)
using PointRing = std::vector<Point>;         // closed: the first point not repeated
using PolygonRings = std::vector<PointRing>;  // the outer ring, then the holes

enum class FieldType { integer, real, text };
struct VectorField {
    std::string name;
    FieldType type = FieldType::text;
};
// A field's value; monostate for none (NULL).
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct VectorFeature {
    std::vector<PolygonRings> polygons;  // one: a Polygon; more: a MultiPolygon
    std::vector<Point> points;           // a point layer's one point, a line's points
    std::vector<FieldValue> values;      // in the layer's field order
};

enum class GeometryKind { polygon, line, point };
struct VectorLayer {
    std::string name;
    GeometryKind geometry = GeometryKind::polygon;
    std::vector<VectorField> fields;
    std::vector<VectorFeature> features;
};

// Writes a new GeoPackage at `path` (which must not exist) with the layers in the
// coordinate system `crsWkt`. Messages name `shownPath`.
bool writeGeoPackage(const std::string& path, const std::string& shownPath,
                     const std::string& crsWkt, const std::vector<VectorLayer>& layers,
                     std::string& error);

// The same file written a layer at a time, for layers made one after another, on any thread
// (one call at a time): open, add each layer, complete. `complete` may also come between
// two layers: it writes the large layers added so far (their rows and indexes go in after
// OGR has closed the file) while the caller makes the next ones, and the next `add` opens
// the file again. The same calls give the same bytes. A file not completed is closed as it
// stands, for its caller to discard.
struct GeoPackageWriter {
    GeoPackageWriter();
    ~GeoPackageWriter();
    GeoPackageWriter(const GeoPackageWriter&) = delete;
    GeoPackageWriter& operator=(const GeoPackageWriter&) = delete;

    bool open(const std::string& path, const std::string& shownPath, const std::string& crsWkt,
              std::string& error);
    bool add(const VectorLayer& layer, std::string& error);
    // Commits and closes the file, then adds the large layers' rows and spatial indexes.
    bool complete(std::string& error);

private:
    struct Open;  // GDAL's side
    std::unique_ptr<Open> state;
};

}  // namespace topoprep::gis

#include "gis/layer_rows.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>

#include "gis/sqlite_handle.h"

namespace topoprep::gis {

namespace {

// GeoPackage's header: "GP", version 0, flags (bit 0: little-endian; bits 1-3: 1 for an
// envelope of x and y), the coordinate system's srs_id (set when inserted).
constexpr unsigned char kLittleEndian = 0x01;
constexpr unsigned char kEnvelopeXY = 0x02;
constexpr std::size_t kSrsIdAt = 4;
// WKB's geometry types.
constexpr std::uint32_t kWkbPoint = 1, kWkbLineString = 2, kWkbPolygon = 3, kWkbMultiPolygon = 6;

struct Writer {
    std::vector<unsigned char>& out;

    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void f64(double d) {
        const auto v = std::bit_cast<std::uint64_t>(d);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void point(const Point& p) {
        f64(p[0]);
        f64(p[1]);
    }
    void count(std::size_t n) { u32(static_cast<std::uint32_t>(n)); }
    void wkbStart(std::uint32_t type) {
        out.push_back(kLittleEndian);
        u32(type);
    }
    // A ring as OGR keeps it: closed, its first point repeated.
    void polygon(const PolygonRings& rings) {
        wkbStart(kWkbPolygon);
        count(rings.size());
        for (const PointRing& ring : rings) {
            count(ring.empty() ? 0 : ring.size() + 1);
            for (const Point& p : ring)
                point(p);
            if (!ring.empty()) point(ring.front());
        }
    }
};

struct Envelope {
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
    bool empty() const { return minX > maxX; }
    void add(const Point& p) {
        minX = std::min(minX, p[0]);
        maxX = std::max(maxX, p[0]);
        minY = std::min(minY, p[1]);
        maxY = std::max(maxY, p[1]);
    }
};

Envelope envelopeOf(const VectorLayer& layer, const VectorFeature& f) {
    Envelope box;
    if (layer.geometry == GeometryKind::polygon) {
        for (const PolygonRings& rings : f.polygons)
            for (const PointRing& ring : rings)
                for (const Point& p : ring)
                    box.add(p);
    } else if (layer.geometry == GeometryKind::point) {
        if (!f.points.empty()) box.add(f.points.front());
    } else {
        for (const Point& p : f.points)
            box.add(p);
    }
    return box;
}

void encodeGeometry(const VectorLayer& layer, bool multi, const VectorFeature& f,
                    const Envelope& box, std::vector<unsigned char>& out) {
    Writer w{out};
    const bool point = layer.geometry == GeometryKind::point;
    out.insert(out.end(), {'G', 'P', 0,
                           static_cast<unsigned char>(kLittleEndian | (point ? 0 : kEnvelopeXY))});
    w.u32(0);  // srs_id
    if (point) {
        w.wkbStart(kWkbPoint);
        w.point(f.points.front());
        return;
    }
    w.f64(box.minX);
    w.f64(box.maxX);
    w.f64(box.minY);
    w.f64(box.maxY);
    if (layer.geometry == GeometryKind::line) {
        w.wkbStart(kWkbLineString);
        w.count(f.points.size());
        for (const Point& p : f.points)
            w.point(p);
    } else if (!multi) {
        w.polygon(f.polygons.front());
    } else {
        w.wkbStart(kWkbMultiPolygon);
        w.count(f.polygons.size());
        for (const PolygonRings& rings : f.polygons)
            w.polygon(rings);
    }
}

// The bytes encodeGeometry gives, so that a layer's blobs are laid out in one allocation.
std::size_t encodedSize(const VectorLayer& layer, bool multi, const VectorFeature& f) {
    constexpr std::size_t kHeader = 8, kEnvelope = 32, kWkbStart = 5, kCount = 4, kPoint = 16;
    if (layer.geometry == GeometryKind::point) return kHeader + kWkbStart + kPoint;
    if (layer.geometry == GeometryKind::line)
        return kHeader + kEnvelope + kWkbStart + kCount + kPoint * f.points.size();
    std::size_t size = kHeader + kEnvelope + (multi ? kWkbStart + kCount : 0);
    for (const PolygonRings& rings : f.polygons) {
        size += kWkbStart + kCount;
        for (const PointRing& ring : rings)
            size += kCount + (ring.empty() ? 0 : kPoint * (ring.size() + 1));
    }
    return size;
}

bool bindValue(const Statement& insert, int column, const FieldValue& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return sqlite3_bind_int64(insert.handle, column, *n) == SQLITE_OK;
    if (const auto* d = std::get_if<double>(&v))
        return sqlite3_bind_double(insert.handle, column, *d) == SQLITE_OK;
    if (const auto* s = std::get_if<std::string>(&v))
        return sqlite3_bind_text(insert.handle, column, s->c_str(), static_cast<int>(s->size()),
                                 SQLITE_STATIC) == SQLITE_OK;
    return sqlite3_bind_null(insert.handle, column) == SQLITE_OK;
}

// The text of a query's single value, or "" when it gives no row.
std::string textOf(const Connection& c, char* sql) {
    Statement query;
    if (!c.prepare(sql, query) || sqlite3_step(query.handle) != SQLITE_ROW) return "";
    const unsigned char* text = sqlite3_column_text(query.handle, 0);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

LayerRows encodeRows(const VectorLayer& layer, bool multi, std::vector<FeatureBox>& boxes) {
    LayerRows rows;
    for (const VectorField& field : layer.fields)
        rows.columns.push_back(field.name);
    rows.blobEnds.reserve(layer.features.size());
    std::size_t bytes = 0;
    for (const VectorFeature& f : layer.features)
        bytes += encodedSize(layer, multi, f);
    rows.blobs.reserve(bytes);
    rows.values.reserve(layer.features.size() * layer.fields.size());
    Envelope extent;
    std::int64_t fid = 0;
    for (const VectorFeature& f : layer.features) {
        ++fid;
        // As OGR is given them: a feature without points or polygons has no geometry.
        const bool shaped =
            layer.geometry == GeometryKind::polygon ? !f.polygons.empty() : !f.points.empty();
        const Envelope box = shaped ? envelopeOf(layer, f) : Envelope{};
        if (shaped) encodeGeometry(layer, multi, f, box, rows.blobs);
        rows.blobEnds.push_back(rows.blobs.size());
        if (!box.empty()) {
            boxes.push_back({fid, box.minX, box.maxX, box.minY, box.maxY});
            extent.add({box.minX, box.minY});
            extent.add({box.maxX, box.maxY});
        }
        for (std::size_t i = 0; i < layer.fields.size(); ++i)
            rows.values.push_back(i < f.values.size() ? f.values[i] : FieldValue{});
    }
    rows.hasExtent = !extent.empty();
    rows.extent[0] = extent.minX;
    rows.extent[1] = extent.minY;
    rows.extent[2] = extent.maxX;
    rows.extent[3] = extent.maxY;
    return rows;
}

bool insertRows(const Connection& c, const IndexedLayer& layer, LayerRows& rows,
                std::string& error) {
    const char* table = layer.table.c_str();
    const std::string srs = textOf(
        c, sqlite3_mprintf("SELECT srs_id FROM gpkg_geometry_columns WHERE lower(table_name) = "
                           "lower('%q')",
                           table));
    std::int32_t srsId = 0;  // -1 and 0 are GeoPackage's undefined systems
    if (srs.empty() ||
        std::from_chars(srs.data(), srs.data() + srs.size(), srsId).ec != std::errc{}) {
        error = "layer " + layer.table + " has no geometry column";
        return false;
    }
    // OGR counts a layer's features with a trigger, which it sets aside while it writes
    // them itself; so does this.
    const std::string countTrigger = "trigger_insert_feature_count_" + layer.table;
    const std::string triggerSql = textOf(
        c, sqlite3_mprintf("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = '%q'",
                           countTrigger.c_str()));
    if (!triggerSql.empty() &&
        !c.execMade(sqlite3_mprintf("DROP TRIGGER \"%w\"", countTrigger.c_str()))) {
        error = "layer " + layer.table + " cannot be written (" + sqlite3_errmsg(c.db) + ")";
        return false;
    }

    // The columns' names quoted as SQLite's identifiers.
    std::string columns, marks;
    auto addColumn = [&](const std::string& name) {
        char* quoted = sqlite3_mprintf("\"%w\"", name.c_str());
        if (quoted == nullptr) return false;
        columns += (columns.empty() ? "" : ", ") + std::string(quoted);
        marks += marks.empty() ? "?" : ", ?";
        sqlite3_free(quoted);
        return true;
    };
    bool named = addColumn(layer.fidColumn) && addColumn(layer.geometryColumn);
    for (const std::string& column : rows.columns)
        named = named && addColumn(column);
    Statement insert;
    if (!named || !c.prepare(sqlite3_mprintf("INSERT INTO \"%w\" (%s) VALUES (%s)", table,
                                             columns.c_str(), marks.c_str()),
                             insert)) {
        error = "layer " + layer.table + " cannot be written (" + sqlite3_errmsg(c.db) + ")";
        return false;
    }
    const std::size_t perRow = rows.columns.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < rows.blobEnds.size(); ++i) {
        const std::size_t end = rows.blobEnds[i];
        bool bound =
            sqlite3_bind_int64(insert.handle, 1, static_cast<std::int64_t>(i) + 1) == SQLITE_OK;
        if (end > start) {
            unsigned char* blob = rows.blobs.data() + start;
            for (int k = 0; k < 4; ++k)
                blob[kSrsIdAt + k] =
                    static_cast<unsigned char>(static_cast<std::uint32_t>(srsId) >> (8 * k));
            bound = bound && sqlite3_bind_blob64(insert.handle, 2, blob, end - start,
                                                 SQLITE_STATIC) == SQLITE_OK;
        } else {
            bound = bound && sqlite3_bind_null(insert.handle, 2) == SQLITE_OK;
        }
        for (std::size_t k = 0; k < perRow; ++k)
            bound =
                bound && bindValue(insert, static_cast<int>(k) + 3, rows.values[i * perRow + k]);
        if (!bound || !step(insert)) {
            error = "a feature of layer " + layer.table + " cannot be written (" +
                    sqlite3_errmsg(c.db) + ")";
            return false;
        }
        start = end;
    }

    const auto count = static_cast<long long>(rows.blobEnds.size());
    const bool counted =
        textOf(c, sqlite3_mprintf("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                  "name = 'gpkg_ogr_contents'"))
            .empty() ||
        c.execMade(sqlite3_mprintf("UPDATE gpkg_ogr_contents SET feature_count = %lld WHERE "
                                   "lower(table_name) = lower('%q')",
                                   count, table));
    // The extent as OGR writes it: printed by SQLite (to 16 digits) into the statement.
    const bool placed = !rows.hasExtent ||
                        c.execMade(sqlite3_mprintf(
                            "UPDATE gpkg_contents SET min_x = %.18g, min_y = %.18g, "
                            "max_x = %.18g, max_y = %.18g WHERE lower(table_name) = "
                            "lower('%q') AND Lower(data_type) = 'features'",
                            rows.extent[0], rows.extent[1], rows.extent[2], rows.extent[3], table));
    if (!counted || !placed || (!triggerSql.empty() && !c.exec(triggerSql.c_str()))) {
        error = "layer " + layer.table + " cannot be completed (" + sqlite3_errmsg(c.db) + ")";
        return false;
    }
    return true;
}

}  // namespace topoprep::gis

#include "gis/vector_file.h"

#include "gis/layer_rows.h"
#include "gis/spatial_index.h"
#include "gis/sqlite_handle.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <memory>

namespace topoprep::gis {

namespace {

std::unique_ptr<OGRPolygon> polygonOf(const PolygonRings& rings) {
    auto polygon = std::make_unique<OGRPolygon>();
    for (const PointRing& ring : rings) {
        auto line = std::make_unique<OGRLinearRing>();
        for (const Point& p : ring)
            line->addPoint(p[0], p[1]);
        if (!ring.empty()) line->addPoint(ring.front()[0], ring.front()[1]);
        polygon->addRingDirectly(line.release());
    }
    return polygon;
}

OGRFieldType ogrTypeOf(FieldType type) {
    switch (type) {
        case FieldType::integer:
            return OFTInteger64;
        case FieldType::real:
            return OFTReal;
        case FieldType::text:
            break;
    }
    return OFTString;
}

// A layer of this many features or more is large: its rows are written after OGR closes
// the file (layer_rows.h), and it gets a spatial index.
constexpr std::size_t kFewestIndexed = 64;

// A large layer made by OGR, its rows and index to be added.
struct LargeLayer {
    IndexedLayer index;
    LayerRows rows;
};

bool writeLayer(GDALDataset& dataset, OGRSpatialReference& crs, const VectorLayer& spec,
                std::vector<LargeLayer>& large, std::string& error) {
    // GeoPackage wants a layer's features of its geometry type: a layer of polygons is a
    // Polygon layer when no feature has more than one, else all are MultiPolygons.
    bool multi = false;
    for (const VectorFeature& f : spec.features)
        multi = multi || f.polygons.size() > 1;
    const OGRwkbGeometryType type = spec.geometry == GeometryKind::point  ? wkbPoint
                                    : spec.geometry == GeometryKind::line ? wkbLineString
                                    : multi                               ? wkbMultiPolygon
                                                                          : wkbPolygon;
    // The spatial index is added once the features are written (spatial_index.h): OGR
    // would insert into it a feature at a time. A layer of a few features is read as fast
    // without one, and a file written a gauge is much quicker to make without one.
    CPLStringList options;
    options.SetNameValue("SPATIAL_INDEX", "NO");
    OGRLayer* layer = dataset.CreateLayer(spec.name.c_str(), &crs, type, options.List());
    if (layer == nullptr) {
        error = "layer " + spec.name + " cannot be created";
        return false;
    }
    for (const VectorField& field : spec.fields) {
        OGRFieldDefn definition(field.name.c_str(), ogrTypeOf(field.type));
        if (layer->CreateField(&definition) != OGRERR_NONE) {
            error = "field " + field.name + " cannot be created";
            return false;
        }
    }
    if (spec.features.size() >= kFewestIndexed) {
        LargeLayer& added = large.emplace_back();
        added.index.table = layer->GetName();
        added.index.geometryColumn = layer->GetGeometryColumn();
        added.index.fidColumn = layer->GetFIDColumn();
        added.index.boxes.reserve(spec.features.size());
        added.rows = encodeRows(spec, multi, added.index.boxes);
        return true;
    }
    for (const VectorFeature& f : spec.features) {
        OGRFeature feature(layer->GetLayerDefn());
        for (std::size_t i = 0; i < f.values.size() && i < spec.fields.size(); ++i) {
            const int index = static_cast<int>(i);
            const FieldValue& v = f.values[i];
            if (const auto* n = std::get_if<std::int64_t>(&v))
                feature.SetField(index, static_cast<GIntBig>(*n));
            else if (const auto* d = std::get_if<double>(&v))
                feature.SetField(index, *d);
            else if (const auto* s = std::get_if<std::string>(&v))
                feature.SetField(index, s->c_str());
            else
                feature.SetFieldNull(index);
        }
        if (spec.geometry == GeometryKind::point && !f.points.empty()) {
            feature.SetGeometryDirectly(new OGRPoint(f.points.front()[0], f.points.front()[1]));
        } else if (spec.geometry == GeometryKind::line && !f.points.empty()) {
            auto line = std::make_unique<OGRLineString>();
            line->setNumPoints(static_cast<int>(f.points.size()), FALSE);
            for (std::size_t i = 0; i < f.points.size(); ++i)
                line->setPoint(static_cast<int>(i), f.points[i][0], f.points[i][1]);
            feature.SetGeometryDirectly(line.release());
        } else if (spec.geometry == GeometryKind::polygon && !f.polygons.empty()) {
            if (!multi) {
                feature.SetGeometryDirectly(polygonOf(f.polygons.front()).release());
            } else {
                auto parts = std::make_unique<OGRMultiPolygon>();
                for (const PolygonRings& rings : f.polygons)
                    parts->addGeometryDirectly(polygonOf(rings).release());
                feature.SetGeometryDirectly(parts.release());
            }
        }
        if (layer->CreateFeature(&feature) != OGRERR_NONE) {
            error = "a feature of layer " + spec.name + " cannot be written";
            return false;
        }
    }
    return true;
}

}  // namespace

// GDAL's side of a GeoPackage being written.
struct GeoPackageWriter::Open {
    GDALDatasetUniquePtr dataset;
    OGRSpatialReference crs;
    std::string path, shownPath;
    std::vector<LargeLayer> large;

    // "PATH cannot be written (WHAT: GDAL's last message)."
    bool fail(const std::string& what, std::string& error) const {
        const char* reason = CPLGetLastErrorMsg();
        error = shownPath + " cannot be written (" + what +
                (reason != nullptr && *reason != '\0' ? ": " + std::string(reason) : "") + ").";
        return false;
    }
};

namespace {

// A fixed date in the file's metadata, so that the same catchment gives the same bytes (a
// batch and a single run, a run and its rerun). GDAL keeps it a thread: set for every call.
CPLConfigOptionSetter fixedDate() {
    return CPLConfigOptionSetter("OGR_CURRENT_DATE", "2000-01-01T00:00:00.000Z", false);
}

}  // namespace

GeoPackageWriter::GeoPackageWriter() = default;
GeoPackageWriter::~GeoPackageWriter() = default;

bool GeoPackageWriter::open(const std::string& path, const std::string& shownPath,
                            const std::string& crsWkt, std::string& error) {
    state = std::make_unique<Open>();
    state->path = path;
    state->shownPath = shownPath;
    CPLErrorReset();
    const CPLConfigOptionSetter date = fixedDate();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    if (driver == nullptr) return state->fail("GDAL has no GeoPackage driver", error);
    state->crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (state->crs.importFromWkt(crsWkt.c_str()) != OGRERR_NONE)
        return state->fail("its coordinate system", error);
    state->dataset.reset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!state->dataset) return state->fail("it cannot be created", error);
    // One transaction for the whole file: SQLite commits (and journals) once.
    if (state->dataset->StartTransaction() != OGRERR_NONE)
        return state->fail("it cannot be written", error);
    return true;
}

bool GeoPackageWriter::add(const VectorLayer& layer, std::string& error) {
    if (!state) return false;
    CPLErrorReset();
    const CPLConfigOptionSetter date = fixedDate();
    if (!state->dataset) {
        // Completed earlier: OGR opens it again for the layers that follow.
        state->dataset.reset(
            GDALDataset::Open(state->path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        if (!state->dataset) return state->fail("it cannot be opened again", error);
        if (state->dataset->StartTransaction() != OGRERR_NONE)
            return state->fail("it cannot be written", error);
    }
    std::string what;
    if (!writeLayer(*state->dataset, state->crs, layer, state->large, what))
        return state->fail(what, error);
    return true;
}

bool GeoPackageWriter::complete(std::string& error) {
    if (!state || !state->dataset) return false;
    CPLErrorReset();
    const CPLConfigOptionSetter date = fixedDate();
    if (state->dataset->CommitTransaction() != OGRERR_NONE)
        return state->fail("it cannot be written", error);
    CPLErrorReset();
    state->dataset->FlushCache(true);
    state->dataset.reset();  // closes it
    if (CPLGetLastErrorType() >= CE_Failure) return state->fail("it cannot be closed", error);
    if (state->large.empty()) return true;
    CPLErrorReset();
    std::string what;
    Connection c;
    if (!openToComplete(state->path, c, what)) return state->fail(what, error);
    for (LargeLayer& layer : state->large) {
        if (!insertRows(c, layer.index, layer.rows, what) || !addSpatialIndex(c, layer.index, what))
            return state->fail(what, error);
    }
    if (!c.exec("COMMIT"))
        return state->fail(std::string("it cannot be completed: ") + sqlite3_errmsg(c.db), error);
    state->large.clear();
    return true;
}

bool writeGeoPackage(const std::string& path, const std::string& shownPath,
                     const std::string& crsWkt, const std::vector<VectorLayer>& layers,
                     std::string& error) {
    GeoPackageWriter file;
    if (!file.open(path, shownPath, crsWkt, error)) return false;
    for (const VectorLayer& layer : layers)
        if (!file.add(layer, error)) return false;
    return file.complete(error);
}

}  // namespace topoprep::gis

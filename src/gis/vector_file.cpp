#include "gis/vector_file.h"

#include "gis/spatial_index.h"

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

constexpr std::size_t kFewestIndexed = 64;

bool writeLayer(GDALDataset& dataset, OGRSpatialReference& crs, const VectorLayer& spec,
                std::vector<IndexedLayer>& indexed, std::string& error) {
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
    IndexedLayer* index = nullptr;
    if (spec.features.size() >= kFewestIndexed) {
        index = &indexed.emplace_back();
        index->table = layer->GetName();
        index->geometryColumn = layer->GetGeometryColumn();
        index->fidColumn = layer->GetFIDColumn();
        index->boxes.reserve(spec.features.size());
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
        const OGRGeometry* geometry = feature.GetGeometryRef();
        if (index != nullptr && geometry != nullptr && !geometry->IsEmpty()) {
            OGREnvelope box;
            geometry->getEnvelope(&box);
            index->boxes.push_back({feature.GetFID(), box.MinX, box.MaxX, box.MinY, box.MaxY});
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
    std::vector<IndexedLayer> indexed;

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
    if (!state || !state->dataset) return false;
    CPLErrorReset();
    const CPLConfigOptionSetter date = fixedDate();
    std::string what;
    if (!writeLayer(*state->dataset, state->crs, layer, state->indexed, what))
        return state->fail(what, error);
    return true;
}

bool GeoPackageWriter::finish(std::string& error) {
    if (!state || !state->dataset) return false;
    CPLErrorReset();
    const CPLConfigOptionSetter date = fixedDate();
    if (state->dataset->CommitTransaction() != OGRERR_NONE)
        return state->fail("it cannot be written", error);
    CPLErrorReset();
    state->dataset->FlushCache(true);
    state->dataset.reset();  // closes it
    if (CPLGetLastErrorType() >= CE_Failure) return state->fail("it cannot be closed", error);
    CPLErrorReset();
    std::string what;
    if (!addSpatialIndexes(state->path, state->indexed, what)) return state->fail(what, error);
    return true;
}

bool writeGeoPackage(const std::string& path, const std::string& shownPath,
                     const std::string& crsWkt, const std::vector<VectorLayer>& layers,
                     std::string& error) {
    GeoPackageWriter file;
    if (!file.open(path, shownPath, crsWkt, error)) return false;
    for (const VectorLayer& layer : layers)
        if (!file.add(layer, error)) return false;
    return file.finish(error);
}

}  // namespace topoprep::gis

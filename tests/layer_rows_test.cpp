// Large GeoPackage layers, whose rows are written straight through SQLite, hold what OGR
// writes for the same features through its own feature by feature path: the same geometry
// blobs, field values and feature ids, the same extent, feature count, id sequence and
// triggers; and a layer that cannot be completed is reported.
#include "gis/layer_rows.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <sqlite3.h>

#include <cpl_conv.h>

#include "gis/crs.h"
#include "gis/gdal_session.h"
#include "gis/sqlite_handle.h"
#include "gis/vector_file.h"
#include "test_support.h"

namespace topoprep::gis {
namespace {

using testing::readFile;
using testing::TempDir;
namespace fs = std::filesystem;

PointRing square(double x, double y, double size) {
    return {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
}

// Layers of every geometry with fields of every type: some features without a geometry
// (lines), with NULL or missing values, polygons with a hole, and a layer whose features
// have one or two polygons (a MultiPolygon layer).
std::vector<VectorLayer> sampleLayers() {
    std::vector<VectorLayer> layers(4);
    const GeometryKind kinds[4] = {GeometryKind::point, GeometryKind::line, GeometryKind::polygon,
                                   GeometryKind::polygon};
    const char* names[4] = {"points", "lines", "areas", "parts"};
    for (int l = 0; l < 4; ++l) {
        VectorLayer& layer = layers[static_cast<std::size_t>(l)];
        layer.name = names[l];
        layer.geometry = kinds[l];
        layer.fields = {{"n", FieldType::integer}, {"x", FieldType::real}, {"s", FieldType::text}};
        for (int i = 0; i < 70 + 10 * l; ++i) {
            VectorFeature f;
            const double x = 135.0 + i / 97.0, y = 35.0 - i / 89.0;
            if (layer.geometry == GeometryKind::point) {
                f.points = {{x, y}};
            } else if (layer.geometry == GeometryKind::line) {
                if (i % 9 != 4) f.points = {{x, y}, {x + 0.01, y + 0.003}, {x + 0.02, y - 0.1}};
            } else {
                f.polygons.push_back({square(x, y, 0.05), square(x + 0.01, y + 0.01, 0.01)});
                if (l == 3 && i % 5 == 0) f.polygons.push_back({square(x + 1, y, 0.02)});
            }
            if (i % 11 == 0)
                f.values = {std::int64_t{i}};  // the rest missing
            else
                f.values = {std::int64_t{i} * 1000003, i / 7.0,
                            i % 3 == 0 ? FieldValue{} : FieldValue{"gauge " + std::to_string(i)}};
            layer.features.push_back(std::move(f));
        }
    }
    // And a layer of a few points, which OGR writes itself.
    layers.push_back(layers[0]);
    layers.back().name = "few";
    layers.back().features.resize(10);
    return layers;
}

// The layers written feature by feature through OGR, as a GIS would.
void writeThroughOgr(const fs::path& path, const std::vector<VectorLayer>& layers) {
    CPLConfigOptionSetter date("OGR_CURRENT_DATE", "2000-01-01T00:00:00.000Z", false);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    ASSERT_NE(driver, nullptr);
    GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(dataset);
    OGRSpatialReference crs;
    crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    ASSERT_EQ(crs.importFromWkt(wgs84Crs().wkt.c_str()), OGRERR_NONE);
    for (const VectorLayer& spec : layers) {
        bool multi = false;
        for (const VectorFeature& f : spec.features)
            multi = multi || f.polygons.size() > 1;
        const OGRwkbGeometryType type = spec.geometry == GeometryKind::point  ? wkbPoint
                                        : spec.geometry == GeometryKind::line ? wkbLineString
                                        : multi                               ? wkbMultiPolygon
                                                                              : wkbPolygon;
        CPLStringList options;
        options.SetNameValue("SPATIAL_INDEX", "NO");
        OGRLayer* layer = dataset->CreateLayer(spec.name.c_str(), &crs, type, options.List());
        ASSERT_NE(layer, nullptr);
        const OGRFieldType types[3] = {OFTInteger64, OFTReal, OFTString};
        for (std::size_t i = 0; i < spec.fields.size(); ++i) {
            OGRFieldDefn field(spec.fields[i].name.c_str(), types[i]);
            ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
        }
        auto ringOf = [](const PointRing& points) {
            auto ring = std::make_unique<OGRLinearRing>();
            for (const Point& p : points)
                ring->addPoint(p[0], p[1]);
            ring->addPoint(points.front()[0], points.front()[1]);
            return ring;
        };
        auto polygonOf = [&](const PolygonRings& rings) {
            auto polygon = std::make_unique<OGRPolygon>();
            for (const PointRing& ring : rings)
                polygon->addRingDirectly(ringOf(ring).release());
            return polygon;
        };
        for (const VectorFeature& f : spec.features) {
            OGRFeature feature(layer->GetLayerDefn());
            for (std::size_t i = 0; i < f.values.size(); ++i) {
                const int at = static_cast<int>(i);
                if (const auto* n = std::get_if<std::int64_t>(&f.values[i]))
                    feature.SetField(at, static_cast<GIntBig>(*n));
                else if (const auto* d = std::get_if<double>(&f.values[i]))
                    feature.SetField(at, *d);
                else if (const auto* s = std::get_if<std::string>(&f.values[i]))
                    feature.SetField(at, s->c_str());
                else
                    feature.SetFieldNull(at);
            }
            if (spec.geometry == GeometryKind::point) {
                feature.SetGeometryDirectly(new OGRPoint(f.points[0][0], f.points[0][1]));
            } else if (spec.geometry == GeometryKind::line && !f.points.empty()) {
                auto line = std::make_unique<OGRLineString>();
                for (const Point& p : f.points)
                    line->addPoint(p[0], p[1]);
                feature.SetGeometryDirectly(line.release());
            } else if (spec.geometry == GeometryKind::polygon && !multi) {
                feature.SetGeometryDirectly(polygonOf(f.polygons[0]).release());
            } else if (spec.geometry == GeometryKind::polygon) {
                auto parts = std::make_unique<OGRMultiPolygon>();
                for (const PolygonRings& rings : f.polygons)
                    parts->addGeometryDirectly(polygonOf(rings).release());
                feature.SetGeometryDirectly(parts.release());
            }
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }
}

// Every row of a query, its columns quoted as SQL literals (blobs in hex).
std::vector<std::string> rowsOf(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT * FROM (" + sql + ")").c_str(), -1, &query, nullptr),
              SQLITE_OK)
        << sql;
    std::string quoting = "SELECT quote(?)";
    sqlite3_stmt* quote = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, quoting.c_str(), -1, &quote, nullptr), SQLITE_OK);
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(query); ++i) {
            sqlite3_bind_value(quote, 1, sqlite3_column_value(query, i));
            EXPECT_EQ(sqlite3_step(quote), SQLITE_ROW);
            row += reinterpret_cast<const char*>(sqlite3_column_text(quote, 0));
            row += i + 1 < sqlite3_column_count(query) ? " | " : "";
            sqlite3_reset(quote);
        }
        rows.push_back(row);
    }
    sqlite3_finalize(quote);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
}

// The layers written a few at a time, the file completed after the first `first`.
void writeInTwoGoes(const fs::path& path, const std::vector<VectorLayer>& layers,
                    std::size_t first) {
    GeoPackageWriter file;
    std::string error;
    ASSERT_TRUE(file.open(path, path.filename(), wgs84Crs().wkt, error)) << error;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        ASSERT_TRUE(file.add(layers[i], error)) << error;
        if (i + 1 == first) {
            ASSERT_TRUE(file.complete(error)) << error;
        }
    }
    ASSERT_TRUE(file.complete(error)) << error;
}

// In one go, or completed after two layers (then opened again by OGR for the rest), the
// same rows as OGR's; and the same calls give the same bytes.
TEST(LargeLayers, HoldTheRowsOgrWrites) {
    startGdal(std::int64_t{16} << 20);
    TempDir dir;
    const std::vector<VectorLayer> layers = sampleLayers();
    std::string error;
    ASSERT_TRUE(writeGeoPackage(dir.path / "ours.gpkg", "ours.gpkg", wgs84Crs().wkt, layers, error))
        << error;
    writeInTwoGoes(dir.path / "twice.gpkg", layers, 2);
    writeInTwoGoes(dir.path / "again.gpkg", layers, 2);
    EXPECT_TRUE(readFile(dir.path / "twice.gpkg") == readFile(dir.path / "again.gpkg"));
    writeThroughOgr(dir.path / "ogr.gpkg", layers);
    const std::string queries[] = {
        "SELECT * FROM points ORDER BY fid", "SELECT * FROM lines ORDER BY fid",
        "SELECT * FROM areas ORDER BY fid", "SELECT * FROM parts ORDER BY fid",
        "SELECT * FROM few ORDER BY fid", "SELECT * FROM gpkg_contents ORDER BY table_name",
        "SELECT * FROM gpkg_geometry_columns ORDER BY table_name",
        "SELECT * FROM gpkg_ogr_contents ORDER BY table_name",
        "SELECT * FROM sqlite_sequence ORDER BY name",
        // The spatial indexes aside, which OGR was not asked to make here.
        "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'rtree_%' AND "
        "name NOT LIKE 'gpkg_extensions%' AND name NOT LIKE 'sqlite_autoindex_gpkg_ext%' "
        "ORDER BY name"};
    for (const std::string& query : queries) {
        const std::vector<std::string> ours = rowsOf(dir.path / "ours.gpkg", query);
        EXPECT_EQ(ours, rowsOf(dir.path / "ogr.gpkg", query)) << query;
        EXPECT_EQ(rowsOf(dir.path / "twice.gpkg", query), ours) << query;
        EXPECT_FALSE(ours.empty()) << query;
    }
    EXPECT_EQ(rowsOf(dir.path / "twice.gpkg", "SELECT rtreecheck('rtree_areas_geom')"),
              std::vector<std::string>{"'ok'"});
    // Counted again by the triggers when the layer is edited.
    GDALDatasetUniquePtr gpkg(
        GDALDataset::Open((dir.path / "ours.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_TRUE(gpkg);
    OGRLayer* lines = gpkg->GetLayerByName("lines");
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->DeleteFeature(5), OGRERR_NONE);
    gpkg.reset();
    EXPECT_EQ(rowsOf(dir.path / "ours.gpkg",
                     "SELECT feature_count FROM gpkg_ogr_contents WHERE table_name = 'lines'"),
              std::vector<std::string>{std::to_string(layers[1].features.size() - 1)});
}

TEST(LargeLayers, ALayerThatCannotBeCompletedIsReported) {
    startGdal(std::int64_t{16} << 20);
    TempDir dir;
    const fs::path path = dir.path / "file.gpkg";
    std::string error;
    // A layer of a few points, which OGR writes itself.
    VectorLayer few = sampleLayers()[0];
    few.features.resize(10);
    ASSERT_TRUE(writeGeoPackage(path, "file.gpkg", wgs84Crs().wkt, {few}, error)) << error;
    Connection c;
    ASSERT_TRUE(openToComplete(path, c, error)) << error;
    std::vector<FeatureBox> boxes;
    LayerRows rows = encodeRows(few, false, boxes);
    // No such table; and one that holds these ids already.
    IndexedLayer missing{"missing", "geom", "fid", {}};
    EXPECT_FALSE(insertRows(c, missing, rows, error));
    EXPECT_EQ(error, "layer missing has no geometry column");
    IndexedLayer taken{"points", "geom", "fid", {}};
    EXPECT_FALSE(insertRows(c, taken, rows, error));
    EXPECT_EQ(error,
              "a feature of layer points cannot be written (UNIQUE constraint failed: points.fid)");
}

}  // namespace
}  // namespace topoprep::gis

// The spatial indexes of GeoPackage layers, packed in one pass: SQLite finds them sound
// (rtreecheck), a box query returns exactly the features whose boxes meet it, every stored
// box holds its feature, GDAL uses the index and keeps it up to date through its triggers
// when the layer is edited, and GDAL's own validator accepts the file.
#include "gis/spatial_index.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <set>

#include "gis/crs.h"
#include "gis/gdal_session.h"
#include "gis/sqlite_handle.h"
#include "gis/vector_file.h"
#include "test_support.h"

namespace topoprep::gis {
namespace {

using testing::CommandRun;
using testing::readFile;
using testing::runCommand;
using testing::TempDir;
namespace fs = std::filesystem;

// The members run in the order of the R-tree's columns, minx, maxx, miny, maxy, and the boxes
// below are filled by position. NAN in all four stands for a feature without geometry.
struct Box {
    double minX, maxX, minY, maxY;
};

// Features scattered over a degree, each a few hundredths wide; with `exact`, every
// coordinate is a multiple of 1/1024 and so kept exactly in the index's floats. Every
// seventh feature of a line layer has no geometry.
VectorLayer layerOf(const std::string& name, GeometryKind kind, int count, bool exact,
                    std::vector<Box>& boxes) {
    // Seeding from count and kind makes a layer repeatable from run to run. Two layers of the same
    // kind and count get the same features, whatever their names.
    std::mt19937 random(static_cast<unsigned>(count) * 31U + static_cast<unsigned>(kind));
    std::uniform_real_distribution<double> at(135.0, 136.0), size(0.0, 0.03);
    // Near 135 a multiple of 1/1024 needs 8 bits before the point and 10 after it, 18 in all,
    // which fits the 24-bit significand of a float.
    auto coordinate = [&](double v) { return exact ? std::round(v * 1024) / 1024 : v; };
    VectorLayer layer;
    layer.name = name;
    layer.geometry = kind;
    layer.fields = {{"n", FieldType::integer}};
    for (int i = 0; i < count; ++i) {
        VectorFeature f;
        f.values = {std::int64_t{i}};
        // Taking 100 off the second draw puts the latitudes between 35 and 36. The order of the
        // draws is part of the layer: swapping them changes every feature after.
        const double x = coordinate(at(random)), y = coordinate(at(random) - 100.0);
        const double w = coordinate(size(random)), h = coordinate(size(random));
        if (kind == GeometryKind::point) {
            f.points = {{x, y}};
            boxes.push_back({x, x, y, y});
        } else if (kind == GeometryKind::line) {
            // With i = 3, 10, 17 and so on left empty, 400 lines give 343 geometries and 3500 give
            // 3000. The NAN box is still pushed so that boxes[i] stays the box of feature i + 1.
            if (i % 7 != 3) {
                // The three points touch all four sides of the box between them: left and top,
                // then bottom, then right. The box pushed next is therefore the line's true
                // extent, not just an enclosing one.
                f.points = {{x, y + h}, {x + w / 2, y}, {x + w, y + h / 2}};
                boxes.push_back({x, x + w, y, y + h});
            } else {
                boxes.push_back({NAN, NAN, NAN, NAN});
            }
        } else {
            f.polygons = {{{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}}};
            boxes.push_back({x, x + w, y, y + h});
        }
        layer.features.push_back(std::move(f));
    }
    return layer;
}

// A read-only connection, so that looking at a file cannot change it. The constructor reports
// failure with EXPECT because gtest's ASSERT macros return from the function, which a constructor
// does not allow.
struct Database {
    explicit Database(const fs::path& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    }
    ~Database() { sqlite3_close(db); }
    // The destructor closes the handle, so a copy would close it twice.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // The first column of every row of `sql`, as text.
    std::vector<std::string> column(const std::string& sql) const {
        std::vector<std::string> values;
        // If preparing fails the statement stays null: stepping it returns an error rather than a
        // row, finalizing it does nothing, and the caller gets an empty list next to the reported
        // failure.
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            // A NULL becomes an empty string, so the result still has one entry for each row.
            values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(statement);
        return values;
    }
    // Open to the tests, as the one that compares coordinates reads its columns as numbers and has
    // to prepare its own statement.
    sqlite3* db = nullptr;
};

struct IndexCase {
    const char* name;
    GeometryKind kind;
    int count;
    bool exact;
    // Counts the levels above the leaves, so two levels of nodes give 1. It must stay a single
    // digit, because the test appends it to "000" to match the hex of two bytes.
    int depth;  // of the packed tree: 51 entries a node
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of IndexCase.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const IndexCase& c, std::ostream* out) {
    *out << c.name;
}

class SpatialIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(SpatialIndex, IsSoundAndFindsExactlyTheFeaturesInABox) {
    const IndexCase& c = GetParam();
    startGdal(std::int64_t{16} << 20);
    TempDir dir;
    const fs::path path = dir.path / "layers.gpkg";
    std::vector<Box> boxes;
    std::string error;
    ASSERT_TRUE(writeGeoPackage(path, "layers.gpkg", wgs84Crs().wkt,
                                {layerOf("things", c.kind, c.count, c.exact, boxes)}, error))
        << error;
    const std::string rtree = "rtree_things_geom";
    {
        // The enclosing braces close this connection before GDAL opens the same file for update.
        Database db(path);
        EXPECT_EQ(db.column("SELECT rtreecheck('" + rtree + "')"), std::vector<std::string>{"ok"});
        EXPECT_EQ(db.column("SELECT extension_name || ' ' || scope FROM gpkg_extensions WHERE "
                            "table_name = 'things' AND column_name = 'geom'"),
                  std::vector<std::string>{"gpkg_rtree_index write-only"});
        EXPECT_EQ(db.column("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                            "name LIKE '" +
                            rtree + "_%'"),
                  std::vector<std::string>{"6"});
        // The root holds the tree's depth in its first two bytes.
        EXPECT_EQ(
            db.column("SELECT hex(substr(data, 1, 2)) FROM " + rtree + "_node WHERE nodeno = 1"),
            std::vector<std::string>{"000" + std::to_string(c.depth)});

        std::set<std::int64_t> stored;
        sqlite3_stmt* all = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(db.db, ("SELECT id, minx, maxx, miny, maxy FROM " + rtree).c_str(),
                               -1, &all, nullptr),
            SQLITE_OK);
        while (sqlite3_step(all) == SQLITE_ROW) {
            const std::int64_t fid = sqlite3_column_int64(all, 0);
            stored.insert(fid);
            // These two have to be ASSERTs: the id is used as an index right after, with feature 1
            // at boxes[0].
            ASSERT_GE(fid, 1);
            ASSERT_LE(fid, c.count);
            const Box& b = boxes[static_cast<std::size_t>(fid - 1)];
            // Rounded outwards to floats: the stored box holds the feature's, tightly.
            const double kept[4] = {sqlite3_column_double(all, 1), sqlite3_column_double(all, 2),
                                    sqlite3_column_double(all, 3), sqlite3_column_double(all, 4)};
            // Comparisons with NAN are false, so an entry stored for a feature without geometry
            // fails here too.
            EXPECT_LE(kept[0], b.minX);
            EXPECT_GE(kept[1], b.maxX);
            EXPECT_LE(kept[2], b.minY);
            EXPECT_GE(kept[3], b.maxY);
            // Floats between 128 and 256 are 2^-16 apart, about 0.000015, so the tolerance leaves
            // room for a few steps of rounding but not for a loose box.
            EXPECT_NEAR(kept[0], b.minX, 1e-4);
            EXPECT_NEAR(kept[3], b.maxY, 1e-4);
            if (c.exact) {
                EXPECT_EQ(kept[0], b.minX);
                EXPECT_EQ(kept[1], b.maxX);
            }
        }
        sqlite3_finalize(all);
        // Each stored id was checked against its own box above, so equal counts mean that no
        // feature with a geometry was left out.
        std::size_t withGeometry = 0;
        for (const Box& b : boxes)
            withGeometry += std::isnan(b.minX) ? 0 : 1;
        EXPECT_EQ(stored.size(), withGeometry);

        // Windows over the layer: the index answers exactly the features whose boxes meet
        // the window (with floats holding the coordinates exactly).
        const Box windows[] = {{135.25, 135.5, 35.25, 35.5},
                               {135.0, 136.0, 35.0, 35.0625},
                               {135.9375, 140.0, 30.0, 40.0},
                               {134.0, 134.5, 35.0, 36.0}};
        // The third window reaches beyond the layer to the east, south and north. The last ends at
        // 134.5, west of every feature, so its answer must be empty.
        for (const Box& w : windows) {
            std::vector<std::string> expected;
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                const Box& b = boxes[i];
                // Edges count as meeting, as in the SQL below: a box ending at exactly 135.25
                // meets a window that starts there.
                if (!std::isnan(b.minX) && b.maxX >= w.minX && b.minX <= w.maxX &&
                    b.maxY >= w.minY && b.minY <= w.maxY)
                    expected.push_back(std::to_string(i + 1));
            }
            // std::to_string writes six decimals, enough for these bounds, which have four at
            // most, such as 135.9375. Ordering by id gives the sequence in which the expected ids
            // were collected.
            const std::vector<std::string> found =
                db.column("SELECT id FROM " + rtree + " WHERE maxx >= " + std::to_string(w.minX) +
                          " AND minx <= " + std::to_string(w.maxX) +
                          " AND maxy >= " + std::to_string(w.minY) +
                          " AND miny <= " + std::to_string(w.maxY) + " ORDER BY id");
            if (c.exact) {
                EXPECT_EQ(found, expected) << w.minX << " " << w.minY;
            } else {
                // Boxes rounded outwards can meet a window that the feature just misses, but
                // cannot miss one it meets. std::includes needs both lists sorted by its own
                // comparison, hence the numeric one: as text, "10" comes before "9".
                EXPECT_TRUE(std::includes(found.begin(), found.end(), expected.begin(),
                                          expected.end(),
                                          [](const std::string& a, const std::string& b) {
                                              return std::stoll(a) < std::stoll(b);
                                          }));
                EXPECT_LE(found.size(), expected.size() + 2);
            }
        }
    }

    // GDAL uses the index, and its triggers keep it right through edits.
    {
        // The dataset closes at the end of this block, so the edits are in the file before the
        // last checks read it.
        GDALDatasetUniquePtr gpkg(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        ASSERT_TRUE(gpkg);
        OGRLayer* layer = gpkg->GetLayerByName("things");
        ASSERT_NE(layer, nullptr);
        EXPECT_TRUE(layer->TestCapability(OLCFastSpatialFilter));
        OGRFeature added(layer->GetLayerDefn());
        added.SetField(0, GIntBig{-1});
        // The feature takes ownership of the point. At (10, 20) it lies far from the layer, whose
        // longitudes start at 135.
        added.SetGeometryDirectly(new OGRPoint(10.0, 20.0));
        ASSERT_EQ(layer->CreateFeature(&added), OGRERR_NONE);
        ASSERT_EQ(layer->DeleteFeature(1), OGRERR_NONE);
        // Feature 2 has a geometry in every case, since its i is 1 and 1 % 7 is not 3. The edit
        // therefore has to replace an index entry, not add one.
        std::unique_ptr<OGRFeature> moved(layer->GetFeature(2));
        ASSERT_TRUE(moved);
        moved->SetGeometryDirectly(new OGRPoint(-10.0, -20.0));
        ASSERT_EQ(layer->SetFeature(moved.get()), OGRERR_NONE);
        // Of all the features only the added point lies in this rectangle; the moved one is now at
        // (-10, -20).
        layer->SetSpatialFilterRect(9.0, 19.0, 11.0, 21.0);
        std::unique_ptr<OGRFeature> hit(layer->GetNextFeature());
        ASSERT_TRUE(hit);
        // CreateFeature wrote the new id into `added`.
        EXPECT_EQ(hit->GetFID(), added.GetFID());
        EXPECT_EQ(std::unique_ptr<OGRFeature>(layer->GetNextFeature()), nullptr);
    }
    Database db(path);
    EXPECT_EQ(db.column("SELECT rtreecheck('" + rtree + "')"), std::vector<std::string>{"ok"});
    EXPECT_EQ(db.column("SELECT count(*) FROM " + rtree + " WHERE id = 1"),
              std::vector<std::string>{"0"});
    // -10 is exact as a float, so outward rounding leaves it alone, and SQLite writes a real
    // number as text with its decimal point.
    EXPECT_EQ(db.column("SELECT minx FROM " + rtree + " WHERE id = 2"),
              std::vector<std::string>{"-10.0"});
}

INSTANTIATE_TEST_SUITE_P(
    Layers, SpatialIndex,
    ::testing::Values(IndexCase{"PointsInTwoLeaves", GeometryKind::point, 64, true, 1},
                      IndexCase{"LinesWithSomeEmpty", GeometryKind::line, 400, true, 1},
                      IndexCase{"PolygonsInThreeLevels", GeometryKind::polygon, 2700, true, 2},
                      IndexCase{"LinesRoundedOutwards", GeometryKind::line, 3500, false, 2}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

// The same layers give the same bytes, and GDAL's own GeoPackage validator (python3-gdal)
// finds nothing wrong with the indexes and the rest.
TEST(SpatialIndexFile, IsTheSameForTheSameLayersAndValid) {
    startGdal(std::int64_t{16} << 20);
    TempDir dir;
    std::vector<Box> boxes;
    const std::vector<VectorLayer> layers = {
        layerOf("lines", GeometryKind::line, 500, false, boxes),
        layerOf("points", GeometryKind::point, 100, false, boxes),
        layerOf("few", GeometryKind::point, 10, false, boxes),
        layerOf("areas", GeometryKind::polygon, 300, false, boxes)};
    std::string error;
    ASSERT_TRUE(writeGeoPackage(dir.path / "a.gpkg", "a.gpkg", wgs84Crs().wkt, layers, error))
        << error;
    ASSERT_TRUE(writeGeoPackage(dir.path / "b.gpkg", "b.gpkg", wgs84Crs().wkt, layers, error))
        << error;
    // Compared as a plain bool so that a mismatch does not print two binary files. The names
    // passed to the two calls differ, so equality also requires that they leave no trace in the
    // bytes.
    EXPECT_TRUE(readFile(dir.path / "a.gpkg") == readFile(dir.path / "b.gpkg"));
    {
        Database db(dir.path / "a.gpkg");
        // A layer of a few features has none.
        EXPECT_EQ(db.column("SELECT table_name FROM gpkg_extensions WHERE extension_name = "
                            "'gpkg_rtree_index' ORDER BY table_name"),
                  (std::vector<std::string>{"areas", "lines", "points"}));
    }
    const char* validator = "/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_gpkg.py";
    ASSERT_TRUE(fs::exists(validator)) << "python3-gdal is missing (make test installs it)";
    // The 2>&1 sends the validator's error stream to run.out as well, so the check for empty
    // output covers both streams.
    const CommandRun run =
        runCommand(dir.path, std::string("/usr/bin/python3 ") + validator + " a.gpkg 2>&1");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
}

// A file that cannot take the index is reported, not left half indexed as if whole.
TEST(SpatialIndexFile, AFailureIsReported) {
    TempDir dir;
    std::string error;
    IndexedLayer layer{"missing", "geom", "fid", {{1, 0, 1, 0, 1}}};
    // The && skips indexing when opening fails, so the error comes from whichever step failed
    // first.
    auto addSpatialIndexes = [&](const fs::path& path, std::string& error) {
        Connection c;
        return openToComplete(path, c, error) && addSpatialIndex(c, layer, error);
    };
    // SQLite takes a file of no bytes for an empty database, one without the table "missing".
    testing::writeFile(dir.path / "empty.gpkg", "");
    EXPECT_FALSE(addSpatialIndexes(dir.path / "empty.gpkg", error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(addSpatialIndexes(dir.path / "absent.gpkg", error));
    EXPECT_NE(error, "");
}

}  // namespace
}  // namespace topoprep::gis

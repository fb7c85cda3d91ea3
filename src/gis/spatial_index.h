// A GeoPackage layer's spatial index (the gpkg_rtree_index extension) built in one pass:
// the R-tree's nodes are packed from the features' boxes (sort-tile-recursive) and written
// straight into SQLite's R-tree tables, instead of inserted a feature at a time, which for
// tens of thousands of features takes most of a file's writing time. The index is the one
// GDAL makes (the same virtual table, triggers and extension row), so later edits of the
// layer in a GIS keep it up to date.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace topoprep::gis {

struct FeatureBox {
    std::int64_t fid = 0;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
};

struct IndexedLayer {
    std::string table;              // the feature table
    std::string geometryColumn;     // its geometry column
    std::string fidColumn;          // its integer primary key
    std::vector<FeatureBox> boxes;  // the features with a geometry that is not empty
};

struct Connection;  // sqlite_handle.h

// Adds the layer's spatial index to a GeoPackage opened by openToComplete, in its
// transaction. False with the reason in `error`.
bool addSpatialIndex(const Connection& c, const IndexedLayer& layer, std::string& error);

}  // namespace topoprep::gis

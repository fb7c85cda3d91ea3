// A large layer's features written straight into its GeoPackage table once OGR has made the
// table (empty) and closed the file. OGR inserts a feature in several microseconds, most of
// a file's writing time for tens of thousands of features; here the rows are encoded by
// the thread that made the layer and inserted with one prepared statement. They are the
// rows OGR writes: the same geometry blobs (GeoPackage's header with the envelope but for
// points, then little-endian WKB), field values and feature ids from 1, with the layer's
// extent in gpkg_contents and its count in gpkg_ogr_contents.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gis/spatial_index.h"
#include "gis/vector_file.h"

namespace topoprep::gis {

struct LayerRows {
    std::vector<std::string> columns;   // the fields' names
    std::vector<unsigned char> blobs;   // the geometries one after another
    std::vector<std::size_t> blobEnds;  // a feature's end in `blobs`; none if at its start
    std::vector<FieldValue> values;     // columns.size() per feature
    bool hasExtent = false;
    double extent[4] = {0, 0, 0, 0};  // minX, minY, maxX, maxY
};

// The layer's rows (its polygons as MultiPolygons when `multi`), and the boxes of its
// features with a geometry, ids from 1 in the layer's order.
LayerRows encodeRows(const VectorLayer& layer, bool multi, std::vector<FeatureBox>& boxes);

// Inserts the rows into the layer's table (the index's table and columns), in the
// connection's transaction.
bool insertRows(const Connection& c, const IndexedLayer& layer, LayerRows& rows,
                std::string& error);

}  // namespace topoprep::gis

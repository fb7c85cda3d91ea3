/*
 * Builds a layer's R-tree by writing the tables behind SQLite's virtual table directly instead of
 * inserting boxes one at a time. addIndex creates the virtual table, rounds the boxes to floats
 * and hands them to writeTree. That packs them into leaves and takes the leaves' boxes as the
 * entries of the next level, until one node holds them all. The triggers and the gpkg_extensions
 * row follow once the tree is complete. A failure stops the sequence and leaves a message in
 * error.
 */
#include "gis/spatial_index.h"

#include "gis/sqlite_handle.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace topoprep::gis {

namespace {

// An entry of an R-tree node: a feature (in a leaf) or a child node, with its box as
// SQLite's R-tree keeps it, in floats rounded outwards: minX, maxX, minY, maxY.
struct Entry {
    std::int64_t id = 0;
    float box[4] = {0, 0, 0, 0};
};

constexpr int kBytesPerEntry = 8 + 4 * 4;
constexpr float kLargest = std::numeric_limits<float>::max();

// The cast rounds to the nearest float, which may lie above v, and then the next float down is
// taken: 0.1 becomes 0.10000000149 and so 0.09999999404. Values beyond the float range are clamped
// first, because casting them would be undefined.
float roundedDown(double v) {
    if (v >= kLargest) return kLargest;
    if (v <= -kLargest) return -kLargest;
    const auto f = static_cast<float>(v);
    return f > v ? std::nextafter(f, -kLargest) : f;
}

float roundedUp(double v) {
    if (v >= kLargest) return kLargest;
    if (v <= -kLargest) return -kLargest;
    const auto f = static_cast<float>(v);
    return f < v ? std::nextafter(f, kLargest) : f;
}

// SQLite keeps the nodes' numbers big-endian.
void putBigEndian(unsigned char* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = static_cast<unsigned char>(value & 0xffU);
        value >>= 8;
    }
}

// Orders one level's entries so that each run of `capacity` is a compact tile:
// sort-tile-recursive, slices along x of about the square root of the nodes, each slice
// ordered along y. Ties go by id, so the same boxes always give the same file.
void packingOrder(std::vector<Entry>& entries, std::size_t capacity) {
    // Needs at least one entry, or slices would be 0 and perSlice a division by zero. For 1000
    // entries at 51 a node: 20 nodes, 5 slices, 4 nodes or 204 entries a slice. As perSlice is a
    // multiple of capacity, the nodes cut in writeTree never straddle two slices.
    const std::size_t nodes = (entries.size() + capacity - 1) / capacity;
    const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(nodes))));
    const std::size_t perSlice = (nodes + slices - 1) / slices * capacity;
    auto centre = [](const Entry& e, int axis) {
        // Twice the centre, which orders just as well; adding as doubles keeps two huge floats
        // from overflowing.
        return static_cast<double>(e.box[2 * axis]) + static_cast<double>(e.box[2 * axis + 1]);
    };
    auto along = [&](int axis) {
        return [&centre, axis](const Entry& a, const Entry& b) {
            const double ca = centre(a, axis), cb = centre(b, axis);
            return ca < cb || (ca == cb && a.id < b.id);
        };
    };
    std::sort(entries.begin(), entries.end(), along(0));
    for (std::size_t start = 0; start < entries.size(); start += perSlice) {
        const std::size_t end = std::min(entries.size(), start + perSlice);
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(start),
                  entries.begin() + static_cast<std::ptrdiff_t>(end), along(1));
    }
}

bool insertPair(const Statement& statement, std::int64_t a, std::int64_t b) {
    sqlite3_bind_int64(statement.handle, 1, a);
    sqlite3_bind_int64(statement.handle, 2, b);
    return step(statement);
}

// The R-tree's tables filled level by level from the leaves: nodes numbered from 2 as they
// are written, the root (node 1, which holds the tree's depth) last.
bool writeTree(const Connection& c, const std::string& rtree, std::vector<Entry> level,
               std::string& error) {
    Statement size, node, parent, rowid;
    if (!c.prepare(
            sqlite3_mprintf("SELECT length(data) FROM \"%w_node\" WHERE nodeno = 1", rtree.c_str()),
            size) ||
        !c.prepare(
            sqlite3_mprintf("INSERT OR REPLACE INTO \"%w_node\" VALUES (?, ?)", rtree.c_str()),
            node) ||
        !c.prepare(sqlite3_mprintf("INSERT INTO \"%w_parent\" VALUES (?, ?)", rtree.c_str()),
                   parent) ||
        !c.prepare(sqlite3_mprintf("INSERT INTO \"%w_rowid\" VALUES (?, ?)", rtree.c_str()),
                   rowid)) {
        error = "the R-tree's tables cannot be read";
        return false;
    }
    // SQLite chose the nodes' size from the page size when it made the table.
    if (sqlite3_step(size.handle) != SQLITE_ROW) {
        error = "the R-tree has no root";
        return false;
    }
    const int nodeBytes = sqlite3_column_int(size.handle, 0);
    // A node starts with 4 bytes, its depth and its entry count at 2 each; the rest holds 24-byte
    // entries. A node of 1228 bytes thus takes (1228 - 4) / 24 = 51.
    const std::size_t capacity =
        nodeBytes > 4 ? static_cast<std::size_t>(nodeBytes - 4) / kBytesPerEntry : 0;
    // With one entry a node, each level would be as long as the one below it and the loop would
    // never reach a root; with none, packingOrder would divide by zero.
    if (capacity < 2) {
        error = "the R-tree's nodes are too small";
        return false;
    }
    std::vector<unsigned char> blob(static_cast<std::size_t>(nodeBytes));
    std::int64_t nextNode = 2;
    // Each feature's leaf, inserted in the order of the features' ids: SQLite appends them
    // to its table instead of inserting them all over it.
    std::vector<std::pair<std::int64_t, std::int64_t>> leafOf;
    leafOf.reserve(level.size());
    // Depth counts up from the leaves, so at the root it is the tree's height. With 1000 features
    // at 51 a node, the leaves become nodes 2 to 21 and their 20 boxes fit the root at depth 1. A
    // layer without boxes skips the loop and keeps the root SQLite made.
    for (int depth = 0; !level.empty(); ++depth) {
        packingOrder(level, capacity);
        const bool root = level.size() <= capacity;
        std::vector<Entry> above;
        for (std::size_t start = 0; start < level.size(); start += capacity) {
            const std::size_t end = std::min(level.size(), start + capacity);
            const std::int64_t number = root ? 1 : nextNode++;
            // The buffer is shared by all nodes, and a level's last node may be part full: without
            // clearing, its tail would keep entries of the previous node.
            std::fill(blob.begin(), blob.end(), 0);
            if (root) putBigEndian(blob.data(), static_cast<std::uint64_t>(depth), 2);
            putBigEndian(blob.data() + 2, end - start, 2);
            // Starts inside out, so that the first entry's box sets all four sides.
            Entry whole{number, {kLargest, -kLargest, kLargest, -kLargest}};
            unsigned char* at = blob.data() + 4;
            for (std::size_t i = start; i < end; ++i, at += kBytesPerEntry) {
                const Entry& e = level[i];
                putBigEndian(at, static_cast<std::uint64_t>(e.id), 8);
                for (int k = 0; k < 4; ++k)
                    putBigEndian(at + 8 + 4 * k, std::bit_cast<std::uint32_t>(e.box[k]), 4);
                whole.box[0] = std::min(whole.box[0], e.box[0]);
                whole.box[1] = std::max(whole.box[1], e.box[1]);
                whole.box[2] = std::min(whole.box[2], e.box[2]);
                whole.box[3] = std::max(whole.box[3], e.box[3]);
                // Leaf entries are features, held back for the rowid table; higher entries are
                // child nodes, whose parent is known now that this node has its number. The root
                // gets no parent row.
                if (depth == 0) {
                    leafOf.push_back({e.id, number});
                } else if (!insertPair(parent, e.id, number)) {
                    error = "the R-tree cannot be written";
                    return false;
                }
            }
            sqlite3_bind_int64(node.handle, 1, number);
            // SQLITE_STATIC makes SQLite read the buffer in place, so it must stay unchanged until
            // the step below has run.
            sqlite3_bind_blob(node.handle, 2, blob.data(), nodeBytes, SQLITE_STATIC);
            if (!step(node)) {
                error = "the R-tree cannot be written";
                return false;
            }
            above.push_back(whole);
        }
        if (root) break;
        level = std::move(above);
    }
    // Pairs compare by feature id first. A feature id given twice fails in this loop, as the rowid
    // table's key is unique.
    std::sort(leafOf.begin(), leafOf.end());
    for (const auto& [id, number] : leafOf) {
        if (!insertPair(rowid, id, number)) {
            error = "the R-tree cannot be written";
            return false;
        }
    }
    return true;
}

// The triggers that keep the index up to date when the layer is edited, as the
// GeoPackage standard gives them.
bool addTriggers(const Connection& c, const std::string& rtree, const IndexedLayer& layer) {
    // Each %w takes the next argument, so the arguments must follow their statement's placeholders
    // exactly. The updates are split by whether the id changed and whether the new geometry has a
    // box: update1 replaces the box, update2 deletes it, update3 moves it to the new id, update4
    // clears both ids. The ST_ functions are not built into SQLite: a connection that edits the
    // layer has to supply them.
    const char* r = rtree.c_str();
    const char* t = layer.table.c_str();
    const char* g = layer.geometryColumn.c_str();
    const char* i = layer.fidColumn.c_str();
    return c.execMade(sqlite3_mprintf(
               "CREATE TRIGGER \"%w_insert\" AFTER INSERT ON \"%w\" WHEN (new.\"%w\" NOT NULL "
               "AND NOT ST_IsEmpty(NEW.\"%w\")) BEGIN INSERT OR REPLACE INTO \"%w\" VALUES "
               "(NEW.\"%w\",ST_MinX(NEW.\"%w\"), ST_MaxX(NEW.\"%w\"),ST_MinY(NEW.\"%w\"), "
               "ST_MaxY(NEW.\"%w\")); END",
               r, t, g, g, r, i, g, g, g, g)) &&
           c.execMade(sqlite3_mprintf(
               "CREATE TRIGGER \"%w_update1\" AFTER UPDATE OF \"%w\" ON \"%w\" WHEN "
               "OLD.\"%w\" = NEW.\"%w\" AND (NEW.\"%w\" NOTNULL AND NOT ST_IsEmpty(NEW.\"%w\")) "
               "BEGIN INSERT OR REPLACE INTO \"%w\" VALUES (NEW.\"%w\",ST_MinX(NEW.\"%w\"), "
               "ST_MaxX(NEW.\"%w\"),ST_MinY(NEW.\"%w\"), ST_MaxY(NEW.\"%w\")); END",
               r, g, t, i, i, g, g, r, i, g, g, g, g)) &&
           c.execMade(sqlite3_mprintf(
               "CREATE TRIGGER \"%w_update2\" AFTER UPDATE OF \"%w\" ON \"%w\" WHEN "
               "OLD.\"%w\" = NEW.\"%w\" AND (NEW.\"%w\" ISNULL OR ST_IsEmpty(NEW.\"%w\")) BEGIN "
               "DELETE FROM \"%w\" WHERE id = OLD.\"%w\"; END",
               r, g, t, i, i, g, g, r, i)) &&
           c.execMade(sqlite3_mprintf(
               "CREATE TRIGGER \"%w_update3\" AFTER UPDATE ON \"%w\" WHEN OLD.\"%w\" != "
               "NEW.\"%w\" AND (NEW.\"%w\" NOTNULL AND NOT ST_IsEmpty(NEW.\"%w\")) BEGIN DELETE "
               "FROM \"%w\" WHERE id = OLD.\"%w\"; INSERT OR REPLACE INTO \"%w\" VALUES "
               "(NEW.\"%w\",ST_MinX(NEW.\"%w\"), ST_MaxX(NEW.\"%w\"),ST_MinY(NEW.\"%w\"), "
               "ST_MaxY(NEW.\"%w\")); END",
               r, t, i, i, g, g, r, i, r, i, g, g, g, g)) &&
           c.execMade(sqlite3_mprintf(
               "CREATE TRIGGER \"%w_update4\" AFTER UPDATE ON \"%w\" WHEN OLD.\"%w\" != "
               "NEW.\"%w\" AND (NEW.\"%w\" ISNULL OR ST_IsEmpty(NEW.\"%w\")) BEGIN DELETE FROM "
               "\"%w\" WHERE id IN (OLD.\"%w\", NEW.\"%w\"); END",
               r, t, i, i, g, g, r, i, i)) &&
           c.execMade(sqlite3_mprintf(
               "CREATE TRIGGER \"%w_delete\" AFTER DELETE ON \"%w\" WHEN old.\"%w\" NOT NULL "
               "BEGIN DELETE FROM \"%w\" WHERE id = OLD.\"%w\"; END",
               r, t, g, r, i));
}

bool addIndex(const Connection& c, const IndexedLayer& layer, std::string& error) {
    const std::string rtree = "rtree_" + layer.table + "_" + layer.geometryColumn;
    // This also creates the _node, _parent and _rowid tables that writeTree fills, so it has to
    // come first.
    if (!c.execMade(
            sqlite3_mprintf("CREATE VIRTUAL TABLE \"%w\" USING rtree(id, minx, maxx, miny, maxy)",
                            rtree.c_str()))) {
        error = "its R-tree cannot be made";
        return false;
    }
    std::vector<Entry> leaves;
    leaves.reserve(layer.boxes.size());
    for (const FeatureBox& b : layer.boxes) {
        // NaN would slip through the rounding functions, since every comparison in them is false
        // for it, and then break the order std::sort relies on.
        if (std::isnan(b.minX) || std::isnan(b.maxX) || std::isnan(b.minY) || std::isnan(b.maxY)) {
            error = "a feature of layer " + layer.table + " has no box";
            return false;
        }
        // Lower sides round down and upper sides up, so within the float range the stored box
        // contains the exact one and a search by box cannot miss the feature.
        leaves.push_back(
            {b.fid,
             {roundedDown(b.minX), roundedUp(b.maxX), roundedDown(b.minY), roundedUp(b.maxY)}});
    }
    Statement extension;
    if (!writeTree(c, rtree, std::move(leaves), error)) return false;
    // %q doubles single quotes for string literals, where %w serves quoted identifiers. The scope
    // 'write-only' tells GeoPackage readers that they may ignore the extension; writers must keep
    // it up.
    if (!addTriggers(c, rtree, layer) ||
        !c.prepare(
            sqlite3_mprintf("INSERT INTO gpkg_extensions (table_name, column_name, extension_name, "
                            "definition, scope) VALUES ('%q', '%q', 'gpkg_rtree_index', "
                            "'http://www.geopackage.org/spec120/#extension_rtree', 'write-only')",
                            layer.table.c_str(), layer.geometryColumn.c_str()),
            extension) ||
        !step(extension)) {
        error = "its spatial index cannot be declared";
        return false;
    }
    return true;
}

}  // namespace

// Nothing here begins or rolls back a transaction, so after a failure the statements already run
// stand until the caller undoes them.
bool addSpatialIndex(const Connection& c, const IndexedLayer& layer, std::string& error) {
    if (!c.exec("CREATE TABLE IF NOT EXISTS gpkg_extensions (table_name TEXT,column_name "
                "TEXT,extension_name TEXT NOT NULL,definition TEXT NOT NULL,scope TEXT NOT "
                "NULL,CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name))")) {
        error = std::string("its spatial index cannot be added: ") + sqlite3_errmsg(c.db);
        return false;
    }
    if (!addIndex(c, layer, error)) {
        error = "layer " + layer.table + ": " + error + " (" + sqlite3_errmsg(c.db) + ")";
        return false;
    }
    return true;
}

}  // namespace topoprep::gis

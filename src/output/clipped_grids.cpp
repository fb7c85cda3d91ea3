#include "output/clipped_grids.h"

namespace topoprep {

namespace {

// Writes grid `grid` of the clipped grids, whose values are of type Value.
template <class Value>
bool writeOne(const char* path, const char* name, const ClippedGrids& grids, TileRole grid,
              const GridHeader& header, const Console& console, int threads, std::string& error,
              std::string* detail) {
    const WriteStatus status = writeAsciiGrid(
        path, GridLayout::A, header,
        [&](char* out, std::int32_t row, std::int32_t col) {
            return formatCellValue(out, grids.value<Value>(grid, row, col));
        },
        threads, detail);
    switch (status) {
        case WriteStatus::ok:
            console.line(std::string("  Writing ") + path + " done.");
            return true;
        case WriteStatus::cannotOpen:
            error = std::string(name) + " file cannot open ";
            return false;
        case WriteStatus::writeFailed:
            error = std::string(name) + " file cannot be written.";
            return false;
    }
    return false;
}

}  // namespace

bool writeClippedGrids(const ClippedGrids& grids, const GridHeader& header, const Console& console,
                       int threads, std::string& error, std::string* detail) {
    return writeOne<float>("./output/arcgis/cutDem.asc", "cutDem.asc", grids, kElevationTile,
                           header, console, threads, error, detail) &&
           writeOne<std::int32_t>("./output/arcgis/cutDir.asc", "cutDir.asc", grids, kDirectionTile,
                                  header, console, threads, error, detail) &&
           writeOne<float>("./output/arcgis/cutUpa.asc", "cutUpa.asc", grids, kAreaTile, header,
                           console, threads, error, detail) &&
           writeOne<std::int32_t>("./output/arcgis/cutUpg.asc", "cutUpg.asc", grids, kCountTile,
                                  header, console, threads, error, detail);
}

}  // namespace topoprep

#include "output/clipped_grids.h"

namespace topoprep {

namespace {

// Writes the grid whose value at [row][col] is valueAt(row, col).
template <class ValueAt>
bool writeOne(const char* path, const char* name, ValueAt valueAt, const GridHeader& header,
              const Console& console, int threads, std::string& error) {
    const WriteStatus status = writeAsciiGrid(
        path, GridLayout::A, header,
        [&](char* out, std::int32_t row, std::int32_t col) {
            return formatCellValue(out, valueAt(row, col));
        },
        threads);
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
                       int threads, std::string& error) {
    return writeOne(
               "./output/arcgis/cutDem.asc", "cutDem.asc",
               [&](std::int32_t row, std::int32_t col) { return grids.elevation(row, col); },
               header, console, threads, error) &&
           writeOne(
               "./output/arcgis/cutDir.asc", "cutDir.asc",
               [&](std::int32_t row, std::int32_t col) { return grids.direction(row, col); },
               header, console, threads, error) &&
           writeOne(
               "./output/arcgis/cutUpa.asc", "cutUpa.asc",
               [&](std::int32_t row, std::int32_t col) { return grids.upstreamArea(row, col); },
               header, console, threads, error) &&
           writeOne(
               "./output/arcgis/cutUpg.asc", "cutUpg.asc",
               [&](std::int32_t row, std::int32_t col) { return grids.upstreamCount(row, col); },
               header, console, threads, error);
}

}  // namespace topoprep

/*
 * Describes the four clipped grids as files of one series and has writeFileSeries write them in
 * order. Cells are formatted from the ClippedGrids only while their piece is produced. The series
 * reports progress and failure by file index, which selects the path or name in kClippedFiles.
 */
#include "output/clipped_grids.h"

#include <string>

namespace topoprep {

namespace {

// One clipped grid: its file, its name in messages and the tile it comes from.
struct ClippedFile {
    const char* path;
    const char* name;
    TileRole grid;
};

// The order matters: writeClippedGrids gives each entry its value type by position, and the index
// from the series picks the entry for messages.
constexpr ClippedFile kClippedFiles[] = {
    {"./output/arcgis/cutDem.asc", "cutDem.asc", kElevationTile},
    {"./output/arcgis/cutDir.asc", "cutDir.asc", kDirectionTile},
    {"./output/arcgis/cutUpa.asc", "cutUpa.asc", kAreaTile},
    {"./output/arcgis/cutUpg.asc", "cutUpg.asc", kCountTile},
};

// The file of grid `file`, whose values are of type Value.
template <class Value>
SeriesFile clippedFile(const ClippedFile& file, const ClippedGrids& grids, const GridHeader& header,
                       int threads) {
    // The lambda keeps a reference to grids, so grids must outlive the returned file; the tile
    // role is copied.
    return asciiGridFile(
        file.path, GridLayout::A, header,
        [&grids, grid = file.grid](char* out, std::int32_t row, std::int32_t col) {
            return formatCellValue(out, grids.value<Value>(grid, row, col));
        },
        threads);
}

}  // namespace

bool writeClippedGrids(const ClippedGrids& grids, const GridHeader& header, const Console& console,
                       int threads, std::string& error, std::string* detail) {
    const SeriesFile files[] = {
        clippedFile<float>(kClippedFiles[0], grids, header, threads),
        clippedFile<std::int32_t>(kClippedFiles[1], grids, header, threads),
        clippedFile<float>(kClippedFiles[2], grids, header, threads),
        clippedFile<std::int32_t>(kClippedFiles[3], grids, header, threads),
    };
    // The callback runs on this thread once file i has been closed without error, so a failed file
    // gets no completion line.
    const SeriesOutcome outcome = writeFileSeries(files, threads, [&](std::size_t i) {
        console.line(std::string("  Writing ") + kClippedFiles[i].path + " done.");
    });
    if (outcome.status == WriteStatus::ok) return true;
    const char* name = kClippedFiles[outcome.file].name;
    error = std::string(name) + (outcome.status == WriteStatus::cannotOpen
                                     ? " file cannot open "
                                     : " file cannot be written.");
    if (detail != nullptr) *detail = outcome.reason;
    return false;
}

}  // namespace topoprep

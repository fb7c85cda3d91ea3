#include "output/clipped_grids.h"

namespace topoprep {

namespace {

template <class Value>
bool writeOne(const char* path, const char* name, const Raster<Value>& raster,
              const GridHeader& header, const Console& console, int threads, std::string& error) {
    const auto cols = header.ncols;
    const WriteStatus status = writeAsciiGrid(
        path, GridLayout::A, header,
        [&](char* out, std::int32_t row, std::int32_t col) {
            return formatCellValue(
                out, raster[static_cast<std::size_t>(std::int64_t{row} * cols + col)]);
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
    return writeOne("./output/arcgis/cutDem.asc", "cutDem.asc", grids.elevation, header, console,
                    threads, error) &&
           writeOne("./output/arcgis/cutDir.asc", "cutDir.asc", grids.direction, header, console,
                    threads, error) &&
           writeOne("./output/arcgis/cutUpa.asc", "cutUpa.asc", grids.upstreamArea, header, console,
                    threads, error) &&
           writeOne("./output/arcgis/cutUpg.asc", "cutUpg.asc", grids.upstreamCount, header,
                    console, threads, error);
}

}  // namespace topoprep

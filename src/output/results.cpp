#include "output/results.h"

#include "output/binary_raster.h"

namespace topoprep {

namespace {

// One result file: where it goes, its name in messages, and what its open failure says.
struct ResultFile {
    const char* path;
    const char* name;
    const char* openFailure;
    bool doneSuffix = true;  // modDem.bin's completion line has no " done."
};

bool report(WriteStatus status, const ResultFile& file, const Console& console,
            std::string& error) {
    switch (status) {
        case WriteStatus::ok:
            console.line(std::string("  Writing ") + file.path + (file.doneSuffix ? " done." : ""));
            return true;
        case WriteStatus::cannotOpen:
            error = file.openFailure;
            return false;
        case WriteStatus::writeFailed:
            error = std::string(file.name) + " file cannot be written.";
            return false;
    }
    return false;
}

// Where a run's messages go: the transcript, the failure message and its detail line.
struct Reporting {
    const Console& console;
    std::string& error;
    std::string* detail;
};

template <class CellValue>
bool binaryFile(const ResultFile& file, const CellGrid& grid, CellValue cellValue,
                const Reporting& to) {
    return report(writeBinaryRaster(file.path, grid.rows, grid.cols, cellValue, to.detail), file,
                  to.console, to.error);
}

template <class CellValue>
bool asciiFile(const ResultFile& file, const GridHeader& header, CellValue cellValue, int threads,
               const Reporting& to) {
    const WriteStatus status = writeAsciiGrid(
        file.path, GridLayout::B, header,
        [&](char* out, std::int32_t row, std::int32_t col) {
            return formatCellValue(out, cellValue(row, col));
        },
        threads, to.detail);
    return report(status, file, to.console, to.error);
}

}  // namespace

bool writeResults(CellGrid& grid, const GridHeader& header, const Console& console, int threads,
                  std::string& error, std::string* detail) {
    const Reporting to{console, error, detail};
    const std::int32_t nodata = header.nodata;
    auto field = [&grid](std::int32_t cellObject::*member) {
        return [&grid, member](std::int32_t row, std::int32_t col) {
            return grid.at(row, col).*member;
        };
    };
    // Masked rasters write the nodata integer for the edge cells.
    auto masked = [&grid, nodata](auto cellObject::*member) {
        return [&grid, nodata, member](std::int32_t row, std::int32_t col) {
            return grid.isEdge(row, col) ? nodata : std::int32_t{grid.at(row, col).*member};
        };
    };
    auto elevation = [&grid](std::int32_t row, std::int32_t col) {
        return grid.at(row, col).elevation;
    };
    // The ESRI code of each cell, stored back into `down` as it is written. What is read
    // of `down` afterwards is only whether it is 0, so a nodata integer beyond 16 bits is
    // stored as -9999, which is not 0 either.
    auto esriCode = [&grid, nodata](std::int32_t row, std::int32_t col) {
        std::int16_t& down = grid.at(row, col).down;
        const std::int32_t code = esriCodeOfDown(down, nodata);
        down = code == static_cast<std::int16_t>(code) ? static_cast<std::int16_t>(code)
                                                       : std::int16_t{kNoData};
        return code;
    };

    return binaryFile({"./output/modDem.bin", "modDem.bin", "modDem.bin file cannot open.", false},
                      grid, elevation, to) &&
           asciiFile({"./output/arcgis/modDem.asc", "modDem.asc", "modDem.asc file can not open"},
                     header, elevation, threads, to) &&
           asciiFile(
               {"./output/arcgis/Row.asc", "Row.asc", "Row.asc file can not open"}, header,
               [&grid](std::int32_t row, std::int32_t) { return grid.rows - row; }, threads, to) &&
           asciiFile(
               {"./output/arcgis/Col.asc", "Col.asc", "Col.asc file can not open"}, header,
               [](std::int32_t, std::int32_t col) { return col + 1; }, threads, to) &&
           asciiFile(
               {"./output/arcgis/distance.asc", "distance.asc", "dstance.asc file can not open"},
               header, field(&cellObject::distance), threads, to) &&
           binaryFile({"./output/flowDir.bin", "flowDir.bin", "flowDir.bin file cannot open."},
                      grid, masked(&cellObject::down), to) &&
           asciiFile({"./output/arcgis/flowDir.asc", "flowDir.asc", "file can not open"}, header,
                     esriCode, threads, to) &&
           binaryFile({"./output/flowAcc.bin", "flowAcc.bin", "flowAcc.bin file cannot open."},
                      grid, masked(&cellObject::flowAcc), to) &&
           asciiFile(
               {"./output/arcgis/flowAcc.asc", "flowAcc.asc", "flowAcc.asc file can not open"},
               header, masked(&cellObject::flowAcc), threads, to) &&
           binaryFile({"./output/riverNum.bin", "riverNum.bin", "riverNum.bin file cannot open."},
                      grid, masked(&cellObject::riverNum), to) &&
           asciiFile({"./output/arcgis/riverNum.asc", "riverNum.asc",
                      "ESRI RiverNum.asc riverNumber file can not open"},
                     header, masked(&cellObject::riverNum), threads, to);
}

}  // namespace topoprep

#include "output/results.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

// Row.asc holds one value a row: its text is made once and repeated along the row.
struct RowNumberRuns {
    std::int32_t rows;
    char* operator()(char* out, std::int32_t row, std::int32_t colBegin,
                     std::int32_t colEnd) const {
        char cell[kMaxNumberChars + 1];
        cell[0] = ' ';
        const auto width = static_cast<std::size_t>(formatInt(cell + 1, rows - row) - cell);
        const std::size_t size = width * static_cast<std::size_t>(colEnd - colBegin);
        if (size == 0) return out;
        std::memcpy(out, cell, width);
        for (std::size_t done = width; done < size; done *= 2)  // the copy doubles each time
            std::memcpy(out + done, out, std::min(done, size - done));
        return out + size;
    }
};

// Every row of Col.asc is the same: the row's text is made once and copied.
struct ColumnNumberRuns {
    std::string text;                 // " 1 2 3 ..."
    std::vector<std::size_t> offset;  // of each column's text, and the end

    explicit ColumnNumberRuns(std::int32_t cols) {
        offset.reserve(static_cast<std::size_t>(cols) + 1);
        char cell[kMaxNumberChars + 1];
        cell[0] = ' ';
        for (std::int32_t col = 0; col < cols; ++col) {
            offset.push_back(text.size());
            text.append(cell, formatInt(cell + 1, col + 1));
        }
        offset.push_back(text.size());
    }
    char* operator()(char* out, std::int32_t, std::int32_t colBegin, std::int32_t colEnd) const {
        const std::size_t begin = offset[static_cast<std::size_t>(colBegin)];
        const std::size_t size = offset[static_cast<std::size_t>(colEnd)] - begin;
        std::memcpy(out, text.data() + begin, size);
        return out + size;
    }
};

}  // namespace

bool writeResults(CellGrid& grid, const GridHeader& header, const Console& console, int threads,
                  std::string& error, std::string* detail) {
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

    auto ascii = [&](const char* path, auto cellValue) {
        return asciiGridFile(
            path, GridLayout::B, header,
            [cellValue](char* out, std::int32_t row, std::int32_t col) {
                return formatCellValue(out, cellValue(row, col));
            },
            threads);
    };
    auto binary = [&](const char* path, auto cellValue) {
        return binaryRasterFile(path, grid.rows, grid.cols, cellValue, threads);
    };

    const ResultFile results[] = {
        {"./output/modDem.bin", "modDem.bin", "modDem.bin file cannot open.", false},
        {"./output/arcgis/modDem.asc", "modDem.asc", "modDem.asc file can not open"},
        {"./output/arcgis/Row.asc", "Row.asc", "Row.asc file can not open"},
        {"./output/arcgis/Col.asc", "Col.asc", "Col.asc file can not open"},
        {"./output/arcgis/distance.asc", "distance.asc", "dstance.asc file can not open"},
        {"./output/flowDir.bin", "flowDir.bin", "flowDir.bin file cannot open."},
        {"./output/arcgis/flowDir.asc", "flowDir.asc", "file can not open"},
        {"./output/flowAcc.bin", "flowAcc.bin", "flowAcc.bin file cannot open."},
        {"./output/arcgis/flowAcc.asc", "flowAcc.asc", "flowAcc.asc file can not open"},
        {"./output/riverNum.bin", "riverNum.bin", "riverNum.bin file cannot open."},
        {"./output/arcgis/riverNum.asc", "riverNum.asc",
         "ESRI RiverNum.asc riverNumber file can not open"},
    };
    std::vector<SeriesFile> files;
    files.push_back(binary(results[0].path, elevation));
    files.push_back(ascii(results[1].path, elevation));
    files.push_back(asciiGridFileOfRuns(results[2].path, GridLayout::B, header,
                                        RowNumberRuns{grid.rows}, threads));
    files.push_back(asciiGridFileOfRuns(results[3].path, GridLayout::B, header,
                                        ColumnNumberRuns(grid.cols), threads));
    files.push_back(ascii(results[4].path, field(&cellObject::distance)));
    files.push_back(binary(results[5].path, masked(&cellObject::down)));
    files.push_back(ascii(results[6].path, esriCode));
    // flowDir.bin reads `down` before flowDir.asc turns it into ESRI codes.
    files.back().afterPrevious = true;
    files.push_back(binary(results[7].path, masked(&cellObject::flowAcc)));
    files.push_back(ascii(results[8].path, masked(&cellObject::flowAcc)));
    files.push_back(binary(results[9].path, masked(&cellObject::riverNum)));
    files.push_back(ascii(results[10].path, masked(&cellObject::riverNum)));

    const SeriesOutcome outcome = writeFileSeries(files, threads, [&](std::size_t i) {
        console.line(std::string("  Writing ") + results[i].path +
                     (results[i].doneSuffix ? " done." : ""));
    });
    if (outcome.status == WriteStatus::ok) return true;
    const ResultFile& failed = results[outcome.file];
    error = outcome.status == WriteStatus::cannotOpen
                ? std::string(failed.openFailure)
                : std::string(failed.name) + " file cannot be written.";
    if (detail != nullptr) *detail = outcome.reason;
    return false;
}

}  // namespace topoprep

/*
 * Serves windows of a text grid as doubles from a file that is read forward. Opening parses the
 * header and leaves the file at row 0. A window read skips down to its first row, then keeps the
 * wanted columns of each row. AsciiRaster::nextRow carries the position between calls, so windows
 * asked for from north to south share one pass, while going back costs a new opening and all the
 * rows above.
 */
#include "raster/ascii_raster.h"

#include <cerrno>
#include <cstring>

#include "input/tile.h"
#include "output/number_format.h"

namespace topoprep::rasters {

namespace {

bool reopen(AsciiRaster& raster, std::string& error) {
    raster.file.close();
    raster.nextRow = 0;
    if (!raster.file.open(raster.path.c_str())) {
        error = raster.path + ": cannot be opened (" + std::strerror(errno) + ").";
        return false;
    }
    return readGridHeader(raster.file, raster.path.c_str(), raster.header, error, &raster.keywords);
}

// Reads the next row of the file, keeping columns [col, col + count) in `out` when set.
template <class Value>
bool readRow(AsciiRaster& raster, std::int64_t col, std::int64_t count, double* out,
             std::string& error) {
    // A row is consumed to its last value even when nothing of it is kept, since the next row
    // begins ncols values further on.
    const std::int64_t ncols = raster.header.ncols;
    const std::int64_t row = raster.nextRow;
    auto span = [&](std::int64_t from, std::int64_t to, double* keep) {
        std::int64_t failed = 0;
        const ReadStatus status =
            keep != nullptr
                ? raster.file.readSeries<Value>(
                      to - from, [keep](std::int64_t i, Value v) { keep[i] = v; }, failed)
                : raster.file.readSeries<Value>(
                      to - from, [](std::int64_t, Value) {}, failed);
        if (status == ReadStatus::ok) return true;
        // The failing index counts from the start of its span, so the span's first column is
        // added: from 100 and failed 3 give col 103.
        error = raster.path + ": value at row " + intText(row) + " col " + intText(from + failed) +
                " " + problemText(status);
        return false;
    };
    const bool ok = out == nullptr ? span(0, ncols, nullptr)
                                   : span(0, col, nullptr) && span(col, col + count, out) &&
                                         span(col + count, ncols, nullptr);
    if (ok) ++raster.nextRow;
    return ok;
}

}  // namespace

bool openAsciiRaster(const std::string& path, bool floats, AsciiRaster& raster,
                     std::string& error) {
    raster.path = path;
    raster.floats = floats;
    return reopen(raster, error);
}

bool readAsciiWindow(AsciiRaster& raster, std::int64_t row, std::int64_t rowCount, std::int64_t col,
                     std::int64_t colCount, double* out, std::string& error) {
    // Reading the same row twice also counts as going back: after row 5 the file stands at row 6,
    // so asking for row 5 reopens it.
    if (row < raster.nextRow && !reopen(raster, error)) return false;
    auto next = [&](double* keep) {
        return raster.floats ? readRow<float>(raster, col, colCount, keep, error)
                             : readRow<std::int32_t>(raster, col, colCount, keep, error);
    };
    while (raster.nextRow < row) {
        if (!next(nullptr)) return false;
    }
    for (std::int64_t i = 0; i < rowCount; ++i) {
        if (!next(out + i * colCount)) return false;
    }
    return true;
}

}  // namespace topoprep::rasters

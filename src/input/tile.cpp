#include "input/tile.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "output/number_format.h"

namespace topoprep {

namespace {

std::string problemText(ReadStatus status) {
    return status == ReadStatus::missing      ? "is missing."
           : status == ReadStatus::outOfRange ? "is out of range."
                                              : "is not a valid number.";
}

bool readHeaderValue(TokenReader& file, const char* key, std::string_view& token,
                     std::string& error) {
    std::string_view keyword;
    if (file.next(keyword) && file.next(token)) return true;
    error = std::string(kTilePaths[kElevationTile]) + ": header " + key + " is missing.";
    return false;
}

template <class Value, class Parse>
bool readHeaderField(TokenReader& file, const char* key, Value& value, Parse parse,
                     std::string& error) {
    std::string_view token;
    if (!readHeaderValue(file, key, token, error)) return false;
    const ParseStatus status = parse(token, value);
    if (status == ParseStatus::ok) return true;
    error = std::string(kTilePaths[kElevationTile]) + ": header " + key + " " +
            problemText(status == ParseStatus::outOfRange ? ReadStatus::outOfRange : ReadStatus::invalid);
    return false;
}

// NODATA_value is an integer; "-9999.0" is taken as the integer it denotes.
ParseStatus parseNodata(std::string_view token, std::int32_t& value) {
    const ParseStatus asInteger = parseInt32(token, value);
    if (asInteger != ParseStatus::invalid) return asInteger;
    double real = 0;
    const ParseStatus asReal = parseDouble(token, real);
    if (asReal != ParseStatus::ok || real != std::trunc(real)) return ParseStatus::invalid;
    if (real < std::numeric_limits<std::int32_t>::min() ||
        real > std::numeric_limits<std::int32_t>::max())
        return ParseStatus::outOfRange;
    value = static_cast<std::int32_t>(real);
    return ParseStatus::ok;
}

// Whether a header line states a size other than `expected`: exactly two tokens whose
// second is an integer token with another value (one beyond 32 bits always differs).
bool lineStatesOtherSize(TokenReader& file, std::int32_t expected) {
    std::string_view token;
    std::string second;
    int count = 0;
    while (file.nextInLine(token)) {
        if (++count == 2) second.assign(token);
    }
    if (count != 2 || !isIntegerToken(second)) return false;
    std::int32_t value = 0;
    return parseInt32(second, value) != ParseStatus::ok || value != expected;
}

struct ValueFailure {
    std::int32_t col = std::numeric_limits<std::int32_t>::max();
    ReadStatus status = ReadStatus::ok;
};

// Reads one tile row of one file, keeping columns [first, first + count) in `keep` when
// `keep` is set. Returns false with the failing column at the first bad value.
template <class Value>
bool readRow(TokenReader& file, std::int32_t ncols, std::int32_t first, std::int32_t count,
             Value* keep, ValueFailure& failure) {
    Value value{};
    for (std::int32_t m = 0; m < ncols; ++m) {
        const ReadStatus status = file.read(value);
        if (status != ReadStatus::ok) {
            failure = ValueFailure{m, status};
            return false;
        }
        if (keep != nullptr && m >= first && m - first < count) keep[m - first] = value;
    }
    return true;
}

}  // namespace

bool readTileHeader(TokenReader& elevation, TileHeader& header, std::string& error) {
    return readHeaderField(elevation, "ncols", header.ncols, parseInt32, error) &&
           readHeaderField(elevation, "nrows", header.nrows, parseInt32, error) &&
           readHeaderField(elevation, "xllcorner", header.xllcorner, parseDouble, error) &&
           readHeaderField(elevation, "yllcorner", header.yllcorner, parseDouble, error) &&
           readHeaderField(elevation, "cellsize", header.cellsize, parseDouble, error) &&
           readHeaderField(elevation, "NODATA_value", header.nodata, parseNodata, error);
}

bool skipOtherHeaders(TileFiles& tile, const TileHeader& header, std::string& error) {
    for (int line = 1; line <= 6; ++line) {
        for (int role = kDirectionTile; role <= kCountTile; ++role) {
            TokenReader& file = tile.files[role];
            if (line > 2) {
                file.skipLine();
                continue;
            }
            const std::int32_t expected = line == 1 ? header.ncols : header.nrows;
            if (lineStatesOtherSize(file, expected)) {
                error = std::string(kTilePaths[role]) + (line == 1 ? ": ncols" : ": nrows") +
                        " differs from the elevation file.";
                return false;
            }
        }
    }
    return true;
}

bool placeStudyArea(const StudyArea& area, const TileHeader& header, ClipWindow& window,
                    std::string& error) {
    if (area.cols < 0 || area.rows < 0) {
        error = std::string("clipArea.dat: ") +
                (area.cols < 0 ? "number of column" : "number of row") + " is negative.";
        return false;
    }
    const double tileTop = header.yllcorner + static_cast<double>(header.nrows) * header.cellsize;
    const double areaTop = area.latSW + area.rows / 3600.0;
    const double rowOffset = std::trunc((tileTop - areaTop) / header.cellsize);
    const double colOffset = std::trunc((area.lonSW - header.xllcorner) / header.cellsize);
    // Written so that NaN and infinite offsets fail too.
    const bool inside = rowOffset >= 0 && colOffset >= 0 &&
                        rowOffset + area.rows <= header.nrows &&
                        colOffset + area.cols <= header.ncols;
    if (!inside) {
        error = "The study area does not lie inside the tile.";
        return false;
    }
    if (std::int64_t{area.rows} * area.cols > std::numeric_limits<std::int32_t>::max()) {
        error = "The study area is too large: rows x cols exceeds 2147483647 cells.";
        return false;
    }
    window.rowOffset = static_cast<std::int32_t>(rowOffset);
    window.colOffset = static_cast<std::int32_t>(colOffset);
    return true;
}

bool allocateClippedGrids(const StudyArea& area, ClippedGrids& grids, std::string& error) {
    grids.rows = area.rows;
    grids.cols = area.cols;
    const auto cells = static_cast<std::size_t>(std::int64_t{area.rows} * area.cols);
    try {
        grids.elevation.reserve(cells);
        grids.direction.reserve(cells);
        grids.upstreamArea.reserve(cells);
        grids.upstreamCount.reserve(cells);
    } catch (const std::bad_alloc&) {
        error = "Memory for the study area cannot be allocated.";
        return false;
    } catch (const std::length_error&) {
        error = "Memory for the study area cannot be allocated.";
        return false;
    }
    return true;
}

bool isOneArcSecond(double cellsize) { return !(std::fabs(cellsize * 3600 - 1) > 1e-6); }

bool readTileValues(TileFiles& tile, const TileHeader& header, const ClipWindow& window,
                    ClippedGrids& grids, const Console& console, std::string& error) {
    const std::int32_t cols = grids.cols;
    for (std::int32_t n = 0; n < header.nrows; ++n) {
        if (n % 100 == 0)
            console.line("  reading " + intText(n) + "/" + intText(header.nrows) + "th row data.");
        const bool keepRow = n >= window.rowOffset && n - window.rowOffset < grids.rows;
        std::size_t rowStart = 0;
        if (keepRow) {
            rowStart = static_cast<std::size_t>(grids.index(n - window.rowOffset, 0));
            const std::size_t rowEnd = rowStart + static_cast<std::size_t>(cols);
            grids.elevation.resize(rowEnd);
            grids.direction.resize(rowEnd);
            grids.upstreamArea.resize(rowEnd);
            grids.upstreamCount.resize(rowEnd);
        }
        ValueFailure failures[kTileCount];
        bool ok = true;
        auto read = [&](int role, auto* raster) {
            ok &= readRow(tile.files[role], header.ncols, window.colOffset, cols,
                          keepRow ? raster + rowStart : nullptr, failures[role]);
        };
        read(kElevationTile, grids.elevation.data());
        read(kDirectionTile, grids.direction.data());
        read(kAreaTile, grids.upstreamArea.data());
        read(kCountTile, grids.upstreamCount.data());
        if (ok) continue;

        int first = kElevationTile;  // the earliest column wins, then the earlier file
        for (int role = kDirectionTile; role < kTileCount; ++role)
            if (failures[role].col < failures[first].col) first = role;
        error = std::string(kTilePaths[first]) + ": value at row " + intText(n) + " col " +
                intText(failures[first].col) + " " + problemText(failures[first].status);
        return false;
    }
    return true;
}

}  // namespace topoprep

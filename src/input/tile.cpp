#include "input/tile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "output/number_format.h"
#include "output/word_list.h"

namespace topoprep {

namespace {

// Whether a token reads as a number (in range or not): such a token cannot be a keyword.
bool readsAsNumber(std::string_view token) {
    double value = 0;
    return parseDouble(token, value) != ParseStatus::invalid;
}

std::string noKeywordError(int line, const char* path) {
    return "header line " + intText(line) + " of " + path +
           " has no keyword: the header has fewer than six lines";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads the keyword and the value token of header line `line`.
bool readHeaderValue(TokenReader& file, const char* path, int line, const char* key,
                     std::string_view& token, std::string& keywordSeen, std::string& error) {
    std::string_view keyword;
    if (file.next(keyword)) {
        if (readsAsNumber(keyword)) {
            error = noKeywordError(line, path);
            return false;
        }
        keywordSeen.assign(keyword);
        if (file.next(token)) return true;
    }
    error = std::string(path) + ": header " + key + " " + problemText(ReadStatus::missing);
    return false;
}

template <class Value, class Parse>
bool readHeaderField(TokenReader& file, const char* path, int line, const char* key, Value& value,
                     Parse parse, std::string& keyword, std::string& error) {
    std::string_view token;
    if (!readHeaderValue(file, path, line, key, token, keyword, error)) return false;
    const ParseStatus status = parse(token, value);
    if (status == ParseStatus::ok) return true;
    error = std::string(path) + ": header " + key + " " + problemText(readStatusOf(status));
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

// One skipped header line: whether its first token reads as a number, and whether it
// states a size other than `expected` (when given): exactly two tokens whose second is an
// integer token with another value (one beyond 32 bits always differs).
struct SkippedLine {
    bool numberFirst = false;
    bool otherSize = false;
};

SkippedLine skipHeaderLine(TokenReader& file, const std::int32_t* expected) {
    SkippedLine line;
    std::string_view token;
    if (!file.nextInLine(token)) return line;  // an empty line, its break consumed
    line.numberFirst = readsAsNumber(token);
    if (expected == nullptr) {
        file.skipLine();
        return line;
    }
    std::string second;
    int count = 1;
    while (file.nextInLine(token))
        if (++count == 2) second.assign(token);
    if (count != 2 || !isIntegerToken(second)) return line;
    std::int32_t value = 0;
    line.otherSize = parseInt32(second, value) != ParseStatus::ok || value != *expected;
    return line;
}

struct ValueFailure {
    std::int32_t col = std::numeric_limits<std::int32_t>::max();
    ReadStatus status = ReadStatus::ok;
};

// Reads one tile row of one file, keeping the values of columns [first, first + count)
// one after another from `keep` on, when `keep` is set. Returns false with the failing
// column at the first bad value.
template <class Value>
bool readRow(TokenReader& file, std::int32_t ncols, std::int32_t first, std::int32_t count,
             std::byte* keep, ValueFailure& failure) {
    // Columns [from, to) are read and, when `store` is set, kept.
    auto span = [&](std::int32_t from, std::int32_t to, bool store) {
        std::int64_t failed = 0;
        const ReadStatus status =
            store ? file.readSeries<Value>(
                        to - from,
                        [out = keep + static_cast<std::size_t>(from - first) * sizeof(Value)](
                            std::int64_t i, Value v) {
                            std::memcpy(out + static_cast<std::size_t>(i) * sizeof v, &v, sizeof v);
                        },
                        failed)
                  : file.readSeries<Value>(
                        to - from, [](std::int64_t, Value) {}, failed);
        if (status == ReadStatus::ok) return true;
        failure = ValueFailure{static_cast<std::int32_t>(from + failed), status};
        return false;
    };
    if (keep == nullptr) return span(0, ncols, false);
    return span(0, first, false) && span(first, first + count, true) &&
           span(first + count, ncols, false);
}

// Where the window lies against the tile, for the line that explains a failed placement.
std::string placementDetail(const StudyArea& area, const TileHeader& header, double rowOffset,
                            double colOffset) {
    const double east = header.xllcorner + static_cast<double>(header.ncols) * header.cellsize;
    const double north = header.yllcorner + static_cast<double>(header.nrows) * header.cellsize;
    std::string text = "The tile spans longitude " + floatText(header.xllcorner) + " to " +
                       floatText(east) + " and latitude " + floatText(header.yllcorner) + " to " +
                       floatText(north) + " (rows 0 to " + intText(header.nrows - 1) +
                       ", columns 0 to " + intText(header.ncols - 1) + "); ";
    if (!std::isfinite(rowOffset) || !std::isfinite(colOffset) || std::fabs(rowOffset) > 1e15 ||
        std::fabs(colOffset) > 1e15)
        return text + "the study area's window cannot be computed with cellsize " +
               floatText(header.cellsize) + ".";
    const auto firstRow = static_cast<std::int64_t>(rowOffset);
    const auto firstCol = static_cast<std::int64_t>(colOffset);
    text += "the study area's window is rows " + intText(firstRow) + " to " +
            intText(firstRow + area.rows - 1) + ", columns " + intText(firstCol) + " to " +
            intText(firstCol + area.cols - 1) + ", outside the tile on its ";
    std::vector<std::string> sides;
    if (firstRow < 0) sides.push_back("north");
    if (firstRow + area.rows > header.nrows) sides.push_back("south");
    if (firstCol < 0) sides.push_back("west");
    if (firstCol + area.cols > header.ncols) sides.push_back("east");
    return text + wordList(sides) + (sides.size() > 1 ? " sides." : " side.");
}

}  // namespace

bool readGridHeader(TokenReader& file, const char* path, TileHeader& header, std::string& error,
                    HeaderKeywords* keywords) {
    std::string xKeyword, yKeyword, other;
    const bool ok =
        readHeaderField(file, path, 1, "ncols", header.ncols, parseInt32, other, error) &&
        readHeaderField(file, path, 2, "nrows", header.nrows, parseInt32, other, error) &&
        readHeaderField(file, path, 3, "xllcorner", header.xllcorner, parseDouble, xKeyword,
                        error) &&
        readHeaderField(file, path, 4, "yllcorner", header.yllcorner, parseDouble, yKeyword,
                        error) &&
        readHeaderField(file, path, 5, "cellsize", header.cellsize, parseDouble, other, error) &&
        readHeaderField(file, path, 6, "NODATA_value", header.nodata, parseNodata, other, error);
    if (keywords != nullptr) {
        keywords->xllcenter = equalsIgnoringCase(xKeyword, "xllcenter");
        keywords->yllcenter = equalsIgnoringCase(yKeyword, "yllcenter");
    }
    return ok;
}

bool readTileHeader(TokenReader& elevation, TileHeader& header, std::string& error,
                    HeaderKeywords* keywords) {
    return readGridHeader(elevation, kTilePaths[kElevationTile], header, error, keywords);
}

bool skipOtherHeaders(TileFiles& tile, const TileHeader& header, std::string& error) {
    for (int line = 1; line <= 6; ++line) {
        for (int role = kDirectionTile; role <= kCountTile; ++role) {
            TokenReader& file = tile.files[role];
            const std::int32_t expected = line == 1 ? header.ncols : header.nrows;
            const SkippedLine skipped = skipHeaderLine(file, line <= 2 ? &expected : nullptr);
            if (skipped.numberFirst) {
                error = noKeywordError(line, kTilePaths[role]);
                return false;
            }
            if (skipped.otherSize) {
                error = std::string(kTilePaths[role]) + (line == 1 ? ": ncols" : ": nrows") +
                        " differs from the elevation file.";
                return false;
            }
        }
    }
    return true;
}

bool placeStudyArea(const StudyArea& area, const TileHeader& header, ClipWindow& window,
                    std::string& error, std::string* detail) {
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
    const bool inside = rowOffset >= 0 && colOffset >= 0 && rowOffset + area.rows <= header.nrows &&
                        colOffset + area.cols <= header.ncols;
    if (!inside) {
        error = "The study area does not lie inside the tile.";
        if (detail != nullptr) *detail = placementDetail(area, header, rowOffset, colOffset);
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

bool allocateClippedGrids(const StudyArea& area, std::size_t cellBytes, ClippedGrids& grids,
                          std::string& error) {
    try {
        grids.allocate(area.rows, area.cols, std::max(cellBytes, ClippedGrids::kMinCellBytes));
    } catch (const std::bad_alloc&) {
        error = "Memory for the study area cannot be allocated.";
        return false;
    }
    return true;
}

bool isOneArcSecond(double cellsize) {
    return !(std::fabs(cellsize * 3600 - 1) > 1e-6);
}

namespace {

// One tile file's share of the value loop: the rows it has read and where it failed.
struct FileProgress {
    std::atomic<std::int32_t> rowsDone{0};
    std::int32_t failRow = std::numeric_limits<std::int32_t>::max();
    ValueFailure failure;
};

// The value loop of a set of tile files, read row by row (for each row, every file of the
// set in turn), sharing the first failing row so that no file reads past it.
struct ValueLoop {
    TileFiles& tile;
    const TileHeader& header;
    const ClipWindow& window;
    ClippedGrids& grids;
    FileProgress progress[kTileCount];
    std::atomic<std::int32_t> stopRow{std::numeric_limits<std::int32_t>::max()};

    ValueLoop(TileFiles& tileFiles, const TileHeader& tileHeader, const ClipWindow& clipWindow,
              ClippedGrids& clipped)
        : tile(tileFiles), header(tileHeader), window(clipWindow), grids(clipped) {}

    template <class Value>
    void readRowOf(int role, std::int32_t n) {
        const bool keepRow = n >= window.rowOffset && n - window.rowOffset < grids.rows;
        std::byte* keep = nullptr;
        if (keepRow && grids.cols > 0)  // pages are first touched here: memory follows the rows
            keep = grids.block.data() +
                   grids.offsetOf(static_cast<TileRole>(role), n - window.rowOffset, 0);
        FileProgress& file = progress[role];
        if (!readRow<Value>(tile.files[role], header.ncols, window.colOffset, grids.cols, keep,
                            file.failure)) {
            file.failRow = n;
            std::int32_t stop = stopRow.load();
            while (n < stop && !stopRow.compare_exchange_weak(stop, n)) {
            }
            return;
        }
        file.rowsDone.store(n + 1, std::memory_order_release);
    }

    void readFiles(const std::vector<int>& roles, const std::function<void()>& afterRow) {
        std::vector<int> active = roles;
        for (std::int32_t n = 0; n < header.nrows && !active.empty(); ++n) {
            if (n > stopRow.load()) break;  // an earlier row has failed
            for (int role : active) {
                switch (role) {
                    case kElevationTile:
                    case kAreaTile:
                        readRowOf<float>(role, n);
                        break;
                    default:
                        readRowOf<std::int32_t>(role, n);
                        break;
                }
            }
            std::erase_if(active, [&](int role) {
                return progress[role].failRow != std::numeric_limits<std::int32_t>::max();
            });
            afterRow();
        }
    }

    // Rows every file has read, so the progress line of the next row may be printed.
    std::int32_t rowsReadByAll() const {
        std::int32_t rows = header.nrows;
        for (const FileProgress& file : progress)
            rows = std::min(rows, file.rowsDone.load(std::memory_order_acquire));
        return rows;
    }
};

// The files split into `count` sets of about equal size, for one thread each.
std::vector<std::vector<int>> splitFiles(int count, std::int64_t keptValues) {
    // A file's share of the work: parsing its text, about its size, and storing the
    // window's values, whose fresh pages cost about as much as parsing a little more text
    // than the bytes stored.
    const auto storing = static_cast<std::uintmax_t>(keptValues) * 4 * 6 / 5;
    std::uintmax_t sizes[kTileCount];
    for (int role = 0; role < kTileCount; ++role) {
        std::error_code ec;
        sizes[role] = std::filesystem::file_size(kTilePaths[role], ec);
        if (ec) sizes[role] = 0;
        sizes[role] += storing;
    }
    int order[kTileCount] = {0, 1, 2, 3};
    std::stable_sort(order, order + kTileCount, [&](int a, int b) { return sizes[a] > sizes[b]; });
    std::vector<std::vector<int>> sets(static_cast<std::size_t>(count));
    std::vector<std::uintmax_t> load(sets.size(), 0);
    for (int role : order) {
        const auto lightest =
            static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        sets[lightest].push_back(role);
        load[lightest] += sizes[role];
    }
    for (auto& set : sets)
        std::sort(set.begin(), set.end());
    return sets;
}

}  // namespace

bool readTileValues(TileFiles& tile, const TileHeader& header, const ClipWindow& window,
                    ClippedGrids& grids, const Console& console, int threads, std::string& error) {
    ValueLoop loop(tile, header, window, grids);
    std::int32_t nextProgress = 0;  // the next row whose progress line is due
    auto printProgress = [&](std::int32_t upToRow) {
        for (; nextProgress < header.nrows && nextProgress <= upToRow; nextProgress += 100)
            console.line("  reading " + intText(nextProgress) + "/" + intText(header.nrows) +
                         "th row data.");
    };
    // The progress line of row n is due once every file has read the rows before it.
    auto printDue = [&] { printProgress(loop.rowsReadByAll()); };

    const std::vector<std::vector<int>> sets =
        splitFiles(std::clamp(threads, 1, static_cast<int>(kTileCount)),
                   std::int64_t{grids.rows} * grids.cols);
    std::vector<std::thread> helpers;
    std::vector<int> mainRoles = sets[0];
    std::atomic<int> helpersRunning{0};
    for (std::size_t i = 1; i < sets.size(); ++i) {
        ++helpersRunning;
        try {
            helpers.emplace_back([&loop, &sets, &helpersRunning, i] {
                loop.readFiles(sets[i], [] {});
                --helpersRunning;
            });
        } catch (const std::system_error&) {
            // No thread to be had: this thread reads those files too.
            --helpersRunning;
            mainRoles.insert(mainRoles.end(), sets[i].begin(), sets[i].end());
        }
    }
    std::sort(mainRoles.begin(), mainRoles.end());
    printDue();
    loop.readFiles(mainRoles, printDue);
    while (helpersRunning.load() > 0) {
        printDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& helper : helpers)
        helper.join();

    // The first failure in reading order: row, then column, then file.
    int first = -1;
    for (int role = 0; role < kTileCount; ++role) {
        const FileProgress& p = loop.progress[role];
        if (p.failRow == std::numeric_limits<std::int32_t>::max()) continue;
        if (first < 0 || p.failRow < loop.progress[first].failRow ||
            (p.failRow == loop.progress[first].failRow &&
             p.failure.col < loop.progress[first].failure.col))
            first = role;
    }
    if (first < 0) {
        printProgress(header.nrows);
        return true;
    }
    const FileProgress& failed = loop.progress[first];
    printProgress(failed.failRow);
    error = std::string(kTilePaths[first]) + ": value at row " + intText(failed.failRow) + " col " +
            intText(failed.failure.col) + " " + problemText(failed.failure.status);
    return false;
}

}  // namespace topoprep

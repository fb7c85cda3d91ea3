#include "view/result_grid.h"

#include <limits>
#include <new>

#include "input/tile.h"
#include "input/tokenizer.h"

namespace topoprep::view {

namespace {

const char* problemText(ReadStatus status) {
    return status == ReadStatus::missing      ? "is missing."
           : status == ReadStatus::outOfRange ? "is out of range."
                                              : "is not a valid number.";
}

template <class Value>
bool readGrid(const std::string& path, ResultGrid<Value>& grid, std::string& error) {
    TokenReader file;
    if (!file.open(path.c_str())) {
        error = path + " cannot be read: run topoprep in this directory first.";
        return false;
    }
    if (!readGridHeader(file, path.c_str(), grid.header, error)) return false;
    const std::int64_t cells = std::int64_t{grid.header.nrows} * grid.header.ncols;
    if (grid.header.nrows < 0 || grid.header.ncols < 0 ||
        cells > std::numeric_limits<std::int32_t>::max()) {
        error = path + ": the header's size is not that of a study area.";
        return false;
    }
    try {
        grid.values.resize(static_cast<std::size_t>(cells));
    } catch (const std::bad_alloc&) {
        error = path + ": memory for the grid cannot be allocated.";
        return false;
    }
    std::int64_t failed = 0;
    const ReadStatus status = file.readSeries<Value>(
        cells, [&](std::int64_t i, Value v) { grid.values[static_cast<std::size_t>(i)] = v; },
        failed);
    if (status != ReadStatus::ok) {
        error = path + ": value at row " + std::to_string(failed / grid.header.ncols) + " col " +
                std::to_string(failed % grid.header.ncols) + " " + problemText(status);
        return false;
    }
    return true;
}

}  // namespace

bool readResultGrid(const std::string& path, ResultGrid<float>& grid, std::string& error) {
    return readGrid(path, grid, error);
}

bool readResultGrid(const std::string& path, ResultGrid<std::int32_t>& grid, std::string& error) {
    return readGrid(path, grid, error);
}

bool readOutlets(const std::string& path, std::int32_t rows, std::vector<Outlet>& outlets,
                 std::string& error) {
    TokenReader file;
    if (!file.open(path.c_str())) {
        error = path + " cannot be read: run topoprep in this directory first.";
        return false;
    }
    // Per line: river number, flowAcc, column and row (1-based, rows from the south), then
    // four coordinates.
    for (;;) {
        std::int32_t fields[4];
        std::int64_t failed = 0;
        const ReadStatus status = file.readSeries<std::int32_t>(
            4, [&](std::int64_t i, std::int32_t v) { fields[i] = v; }, failed);
        if (status == ReadStatus::missing && failed == 0) return true;
        if (status != ReadStatus::ok) {
            error = path + ": an outlet line " + problemText(status);
            return false;
        }
        std::string_view coordinate;
        for (int i = 0; i < 4; ++i)
            file.next(coordinate);
        if (fields[0] > 0) outlets.push_back({fields[0], rows - fields[3], fields[2] - 1});
    }
}

}  // namespace topoprep::view

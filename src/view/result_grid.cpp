/*
 * Reads result files token by token, handing grids to callbacks one row at a time and collecting
 * outlets in a vector. Both grid overloads share one template that checks the header, announces it
 * through the start callback and then delivers the rows in file order. Failures come back as false
 * with a message naming the file; whatever was delivered before the failure stays with the caller.
 */
#include "view/result_grid.h"

#include <algorithm>
#include <limits>
#include <new>

#include "input/tile.h"
#include "input/tokenizer.h"

namespace topoprep::view {

namespace {

std::string cannotRead(const std::string& path) {
    return path + " cannot be read: run topoprep in this directory first.";
}

template <class Value>
bool readRows(const std::string& path, const std::function<void(const TileHeader&)>& start,
              const std::function<void(std::int32_t, const Value*)>& onRow, std::string& error) {
    TokenReader file;
    if (!file.open(path.c_str())) {
        error = cannotRead(path);
        return false;
    }
    TileHeader header;
    if (!readGridHeader(file, path.c_str(), header, error)) return false;
    // The product is taken in 64 bits, so 50000 x 50000 = 2500000000 is refused instead of
    // overflowing. Ruling out negative sizes also keeps the cast for the row buffer below valid.
    if (header.nrows < 0 || header.ncols < 0 ||
        std::int64_t{header.nrows} * header.ncols > std::numeric_limits<std::int32_t>::max()) {
        error = path + ": the header says " + std::to_string(header.ncols) + " columns and " +
                std::to_string(header.nrows) +
                " rows, which no study area of topoprep has; run topoprep again.";
        return false;
    }
    std::vector<Value> values;
    try {
        values.resize(static_cast<std::size_t>(header.ncols));
    } catch (const std::bad_alloc&) {
        error = path + ": memory for a row cannot be allocated.";
        return false;
    }
    // Called once, after the header checks and the allocation, so a caller sets up its own storage
    // only for a grid that passed them.
    start(header);
    for (std::int32_t row = 0; row < header.nrows; ++row) {
        std::int64_t failed = 0;
        const ReadStatus status = file.readSeries<Value>(
            header.ncols, [&](std::int64_t i, Value v) { values[static_cast<std::size_t>(i)] = v; },
            failed);
        // A row with a bad value is not delivered, though the rows before it already were. The row
        // and column in the message count from 0.
        if (status != ReadStatus::ok) {
            error = path + ": value at row " + std::to_string(row) + " col " +
                    std::to_string(failed) + " " + problemText(status);
            return false;
        }
        // The same buffer is refilled for the next row, so the callback must use or copy the
        // values before it returns.
        onRow(row, values.data());
    }
    return true;
}

}  // namespace

// The pointer type in the row callback selects the overload and with it the type the values are
// parsed as.
bool readResultRows(const std::string& path, const std::function<void(const TileHeader&)>& start,
                    const std::function<void(std::int32_t, const float*)>& row,
                    std::string& error) {
    return readRows<float>(path, start, row, error);
}

bool readResultRows(const std::string& path, const std::function<void(const TileHeader&)>& start,
                    const std::function<void(std::int32_t, const std::int32_t*)>& row,
                    std::string& error) {
    return readRows<std::int32_t>(path, start, row, error);
}

// Appends to outlets without clearing it, and outlets read before an error remain there.
bool readOutlets(const std::string& path, std::int32_t rows, std::vector<Outlet>& outlets,
                 std::string& error) {
    TokenReader file;
    if (!file.open(path.c_str())) {
        error = cannotRead(path);
        return false;
    }
    // Per line: river number, flowAcc, column and row (1-based, rows from the south), then
    // four coordinates.
    for (;;) {
        std::int32_t fields[4];
        std::int64_t failed = 0;
        const ReadStatus status = file.readSeries<std::int32_t>(
            4, [&](std::int64_t i, std::int32_t v) { fields[i] = v; }, failed);
        // Running out of input before the first number is the normal end of the file; running out
        // after one to three numbers is an error.
        if (status == ReadStatus::missing && failed == 0) return true;
        if (status != ReadStatus::ok) {
            error = path + ": an outlet line " + problemText(status);
            return false;
        }
        // Turns the 1-based row from the south into a 0-based one from the north: with 100 rows, 1
        // becomes 99 and 100 becomes 0. The range is not checked here; basinsPicture tests it
        // before drawing.
        Outlet outlet{fields[0], rows - fields[3], fields[2] - 1, fields[1]};
        for (double& coordinate : outlet.coordinates) {
            std::string_view token;
            const ReadStatus read = !file.next(token)
                                        ? ReadStatus::missing
                                        : readStatusOf(parseDouble(token, coordinate));
            if (read != ReadStatus::ok) {
                error = path + ": an outlet line " + problemText(read);
                return false;
            }
        }
        // Dropped only after its coordinates are consumed, so that the next pass starts at the
        // following outlet.
        if (outlet.riverNum > 0) outlets.push_back(outlet);
    }
}

}  // namespace topoprep::view

/*
 * Scans the grid once and formats each outlet's line directly into the writer's buffer, so no line
 * is built in a string first. Write failures met on the way are reported by the close at the end.
 */
#include "output/outlet_list.h"

#include "output/file_writer.h"
#include "output/number_format.h"

namespace topoprep {

bool writeOutletList(const CellGrid& grid, const Console& console, std::string& error,
                     std::string* detail) {
    FileWriter file;
    if (!file.open(kOutletListPath)) {
        error = "riverNumList.dat file can not open";
        if (detail != nullptr) *detail = file.failure();
        return false;
    }
    for (std::int32_t row = 0; row < grid.rows; ++row) {
        for (std::int32_t col = 0; col < grid.cols; ++col) {
            const cellObject& cell = grid.at(row, col);
            if (cell.down != 0) continue;
            // Eight numbers with one separator each need at most 8 * 33 = 264 bytes, well within
            // kRoomLimit.
            char* out = file.room(8 * (kMaxNumberChars + 1));
            out = formatInt(out, cell.riverNum);
            *out++ = ' ';
            out = formatInt(out, cell.flowAcc);
            *out++ = ' ';
            out = formatInt(out, col + 1);
            *out++ = ' ';
            // Row 0 is the northernmost: of 10 rows it is written as 10, and row 9 as 1.
            out = formatInt(out, grid.rows - row);
            *out++ = ' ';
            out = formatFloat32(out, grid.lonSec(col));
            *out++ = ' ';
            out = formatFloat32(out, grid.latSec(row));
            *out++ = ' ';
            // Widened before the division, so the degrees are not rounded to a float first.
            out = formatFloat(out, static_cast<double>(grid.lonSec(col)) / 3600);
            *out++ = ' ';
            out = formatFloat(out, static_cast<double>(grid.latSec(row)) / 3600);
            *out++ = '\n';
            file.commit(out);
        }
    }
    if (!file.close()) {
        error = "riverNumList.dat file cannot be written.";
        if (detail != nullptr) *detail = file.failure();
        return false;
    }
    console.line(std::string("  Writing ") + kOutletListPath + " done.");
    return true;
}

}  // namespace topoprep

// ESRI ASCII grids in the two layouts of the system:
//   layout A (clipped grids): six header lines, then per row " v v v\n";
//   layout B (result grids): the header without a final line break, then per row
//   "\n v v v", so the file ends without a line break.
#pragma once

#include <cstdint>
#include <string>

#include "input/input.h"
#include "output/file_writer.h"
#include "output/number_format.h"
#include "output/row_formatter.h"

namespace topoprep {

// The header shared by every grid of a run: the study area's size and south-west corner
// as read, the tile's cellsize and nodata integer.
struct GridHeader {
    std::int32_t ncols = 0;
    std::int32_t nrows = 0;
    double xllcorner = 0;
    double yllcorner = 0;
    double cellsize = 0;
    std::int32_t nodata = 0;
};

GridHeader gridHeaderOf(const StudyArea& area, const TileHeader& tile);

enum class GridLayout { A, B };
enum class WriteStatus { ok, cannotOpen, writeFailed };

void appendGridHeader(FileWriter& file, const GridHeader& header, GridLayout layout);

// The status of a finished write, with the file's failure (path and system reason) in
// `reason` when one is given.
inline WriteStatus finishWrite(FileWriter& file, std::string* reason) {
    if (file.close()) return WriteStatus::ok;
    if (reason != nullptr) *reason = file.failure();
    return WriteStatus::writeFailed;
}
inline WriteStatus openFailed(const FileWriter& file, std::string* reason) {
    if (reason != nullptr) *reason = file.failure();
    return WriteStatus::cannotOpen;
}

// Writes a grid whose cell texts come from `formatCell(char* out, row, col) -> char*`
// (at most kMaxNumberChars bytes per cell). With more than one thread, rows are formatted
// side by side, so `formatCell` is called for different cells at once.
template <class FormatCell>
WriteStatus writeAsciiGrid(const char* path, GridLayout layout, const GridHeader& header,
                           FormatCell formatCell, int threads = 1, std::string* reason = nullptr) {
    FileWriter file;
    if (!file.open(path)) return openFailed(file, reason);
    appendGridHeader(file, header, layout);
    constexpr std::size_t kCellRoom = kMaxNumberChars + 1;
    const std::size_t rowRoom = static_cast<std::size_t>(header.ncols) * kCellRoom + 1;
    const bool parallel =
        threads > 1 && rowRoom <= kMaxRowRoom &&
        appendRows(file, header.nrows, rowRoom, threads, [&](char* out, std::int32_t row) {
            if (layout == GridLayout::B) *out++ = '\n';
            for (std::int32_t col = 0; col < header.ncols; ++col) {
                *out++ = ' ';
                out = formatCell(out, row, col);
            }
            if (layout == GridLayout::A) *out++ = '\n';
            return out;
        });
    if (!parallel) {
        for (std::int32_t row = 0; row < header.nrows; ++row) {
            if (layout == GridLayout::B) file.append("\n");
            for (std::int32_t col = 0; col < header.ncols; ++col) {
                char* out = file.room(kCellRoom);
                *out++ = ' ';
                file.commit(formatCell(out, row, col));
            }
            if (layout == GridLayout::A) file.append("\n");
        }
    }
    return finishWrite(file, reason);
}

}  // namespace topoprep

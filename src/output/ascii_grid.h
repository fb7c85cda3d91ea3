// ESRI ASCII grids in the two layouts of the system:
//   layout A (clipped grids): six header lines, then per row " v v v\n";
//   layout B (result grids): the header without a final line break, then per row
//   "\n v v v", so the file ends without a line break.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "input/input.h"
#include "output/file_series.h"
#include "output/number_format.h"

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

// The six header lines (layout B without the last line break).
std::string gridHeaderText(const GridHeader& header, GridLayout layout);

// A grid as a file of a series: the header, then its cells in row-major order in pieces.
// `formatRun(char* out, row, colBegin, colEnd) -> char*` writes the cells [colBegin, colEnd)
// of a row, each as a space and its value (at most kMaxNumberChars bytes), and is called
// for different runs at once.
template <class FormatRun>
SeriesFile asciiGridFileOfRuns(const char* path, GridLayout layout, const GridHeader& header,
                               FormatRun formatRun, int threads) {
    SeriesFile file;
    file.path = path;
    file.head = gridHeaderText(header, layout);
    const std::int64_t cols = header.ncols;
    const std::int64_t rows = header.nrows;
    if (cols == 0) {  // rows without cells: a line break each
        const PieceShare share = shareIntoPieces(rows, 1, threads);
        const std::int64_t perPiece = share.perPiece;
        file.pieces = share.pieces;
        file.pieceRoom = static_cast<std::size_t>(perPiece);
        file.produce = [rows, perPiece](char* out, std::int64_t piece) {
            const std::int64_t count = std::min(perPiece, rows - piece * perPiece);
            std::fill_n(out, count, '\n');
            return out + count;
        };
        return file;
    }
    constexpr std::size_t kCellRoom = kMaxNumberChars + 1;
    const std::int64_t cells = rows * cols;
    const PieceShare share = shareIntoPieces(cells, kCellRoom, threads);
    const std::int64_t perPiece = share.perPiece;
    file.pieces = share.pieces;
    // A piece spans at most perPiece / cols + 2 rows, each with one line break.
    file.pieceRoom = static_cast<std::size_t>(perPiece) * kCellRoom +
                     static_cast<std::size_t>(perPiece / cols + 2);
    file.produce = [=](char* out, std::int64_t piece) {
        std::int64_t cell = piece * perPiece;
        const std::int64_t end = std::min(cell + perPiece, cells);
        while (cell < end) {
            const auto row = static_cast<std::int32_t>(cell / cols);
            const auto col = static_cast<std::int32_t>(cell % cols);
            const auto colEnd = static_cast<std::int32_t>(std::min(end - row * cols, cols));
            if (layout == GridLayout::B && col == 0) *out++ = '\n';
            out = formatRun(out, row, col, colEnd);
            if (layout == GridLayout::A && colEnd == cols) *out++ = '\n';
            cell += colEnd - col;
        }
        return out;
    };
    return file;
}

// The same with each cell's text from `formatCell(char* out, row, col) -> char*`.
template <class FormatCell>
SeriesFile asciiGridFile(const char* path, GridLayout layout, const GridHeader& header,
                         FormatCell formatCell, int threads) {
    return asciiGridFileOfRuns(
        path, layout, header,
        [formatCell](char* out, std::int32_t row, std::int32_t colBegin, std::int32_t colEnd) {
            for (std::int32_t col = colBegin; col < colEnd; ++col) {
                *out++ = ' ';
                out = formatCell(out, row, col);
            }
            return out;
        },
        threads);
}

// Writes one grid; with more than one thread, its pieces are formatted side by side. At a
// failure, `reason` (when given) gets the file's path and the system's reason.
template <class FormatCell>
WriteStatus writeAsciiGrid(const char* path, GridLayout layout, const GridHeader& header,
                           FormatCell formatCell, int threads = 1, std::string* reason = nullptr) {
    return writeSingleFile(asciiGridFile(path, layout, header, formatCell, threads), threads,
                           reason);
}

}  // namespace topoprep

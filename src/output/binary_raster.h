// Headerless binary rasters: rows x cols 4-byte little-endian values (32-bit integers or
// IEEE floats), the southernmost row first, each row from west to east. The file holds
// nothing else, so its size is exactly rows x cols x 4 bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "output/file_series.h"

namespace topoprep {

inline char* storeLittleEndian(char* out, std::uint32_t bits) {
    for (int byte = 0; byte < 4; ++byte)
        out[byte] = static_cast<char>((bits >> (8 * byte)) & 0xFF);
    return out + 4;
}

inline std::uint32_t bitsOf(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}
inline std::uint32_t bitsOf(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// A raster as a file of a series, its cell values from `cellValue(row, col)` (an int32 or
// a float), called for different cells at once.
template <class CellValue>
SeriesFile binaryRasterFile(const char* path, std::int32_t rows, std::int32_t cols,
                            CellValue cellValue, int threads) {
    SeriesFile file;
    file.path = path;
    const std::int64_t cells = std::int64_t{rows} * cols;
    if (cells == 0) return file;
    const PieceShare share = shareIntoPieces(cells, 4, threads);
    const std::int64_t perPiece = share.perPiece;
    file.pieces = share.pieces;
    file.pieceRoom = static_cast<std::size_t>(perPiece) * 4;
    // Cell k of the file lies in row rows - 1 - k / cols.
    file.produce = [=](char* out, std::int64_t piece) {
        std::int64_t cell = piece * perPiece;
        const std::int64_t end = std::min(cell + perPiece, cells);
        while (cell < end) {
            const std::int64_t fileRow = cell / cols;
            const auto row = static_cast<std::int32_t>(rows - 1 - fileRow);
            auto col = static_cast<std::int32_t>(cell % cols);
            const std::int64_t rowEnd = std::min(end, (fileRow + 1) * cols);
            for (; cell < rowEnd; ++cell, ++col)
                out = storeLittleEndian(out, bitsOf(cellValue(row, col)));
        }
        return out;
    };
    return file;
}

// Writes one raster. At a failure, `reason` (when given) gets the file's path and the
// system's reason.
template <class CellValue>
WriteStatus writeBinaryRaster(const char* path, std::int32_t rows, std::int32_t cols,
                              CellValue cellValue, std::string* reason = nullptr, int threads = 1) {
    return writeSingleFile(binaryRasterFile(path, rows, cols, cellValue, threads), threads, reason);
}

}  // namespace topoprep

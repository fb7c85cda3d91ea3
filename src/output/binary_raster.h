// Headerless binary rasters: rows x cols 4-byte little-endian values (32-bit integers or
// IEEE floats), the southernmost row first, each row from west to east. The file holds
// nothing else, so its size is exactly rows x cols x 4 bytes.
#pragma once

#include <bit>
#include <cstdint>

#include "output/ascii_grid.h"
#include "output/file_writer.h"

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

// Writes a raster whose cell values come from `cellValue(row, col)` (an int32 or a float).
template <class CellValue>
WriteStatus writeBinaryRaster(const char* path, std::int32_t rows, std::int32_t cols,
                              CellValue cellValue, std::string* reason = nullptr) {
    FileWriter file;
    if (!file.open(path)) return openFailed(file, reason);
    for (std::int32_t row = rows - 1; row >= 0; --row) {
        for (std::int32_t col = 0; col < cols; ++col)
            file.commit(storeLittleEndian(file.room(4), bitsOf(cellValue(row, col))));
    }
    return finishWrite(file, reason);
}

}  // namespace topoprep

#include "catchment/cut_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "output/file_writer.h"
#include "output/number_format.h"

namespace topoprep::catchment {

std::string cutHeaderText(const TileHeader& cut) {
    return "ncols " + intText(cut.ncols) + "\nnrows " + intText(cut.nrows) + "\nxllcorner " +
           exactText(cut.xllcorner) + "\nyllcorner " + exactText(cut.yllcorner) + "\ncellsize " +
           exactText(cut.cellsize) + "\nNODATA_value " + intText(kCutNodata) + "\n";
}

bool writeCutRaster(Raster& raster, const CellWindow& window, const TileHeader& cut,
                    FileWriter& file, std::string& error) {
    file.append(cutHeaderText(cut));
    const bool floats = raster.role == kElevationTile || raster.role == kAreaTile;
    const std::int64_t band = raster.rowsPerRead();
    std::vector<double> values(static_cast<std::size_t>(std::min(band, window.rows) * window.cols));
    for (std::int64_t first = 0; first < window.rows; first += band) {
        const std::int64_t rows = std::min(band, window.rows - first);
        if (!raster.read(window.row0 + first, rows, window.col0, window.cols, values.data(), error))
            return false;
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t c = 0; c < window.cols; ++c) {
                const double value = values[static_cast<std::size_t>(r * window.cols + c)];
                char* out = file.room(kMaxNumberChars + 1);
                if (c > 0) *out++ = ' ';
                if (std::isnan(value)) {
                    out = formatInt(out, kCutNodata);
                } else if (floats) {
                    if (std::fabs(value) > std::numeric_limits<float>::max()) {
                        error = raster.path + ": value at row " + intText(window.row0 + first + r) +
                                " col " + intText(window.col0 + c) +
                                " is beyond the 32-bit float range.";
                        return false;
                    }
                    out = formatExact32(out, static_cast<float>(value));
                } else {
                    if (value != std::trunc(value) ||
                        value < std::numeric_limits<std::int32_t>::min() ||
                        value > std::numeric_limits<std::int32_t>::max()) {
                        error = raster.path + ": value " + exactText(value) + " at row " +
                                intText(window.row0 + first + r) + " col " +
                                intText(window.col0 + c) + " is not a 32-bit integer.";
                        return false;
                    }
                    out = formatInt(out, static_cast<std::int64_t>(value));
                }
                file.commit(out);
            }
            file.append("\n");
        }
        if (file.hasFailed()) return true;  // the close tells
    }
    return true;
}

std::vector<std::uint8_t> windowMask(const std::vector<std::int64_t>& cells,
                                     std::int64_t rasterCols, const CellWindow& window) {
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(window.rows * window.cols), 0);
    for (std::int64_t index : cells) {
        const std::int64_t row = index / rasterCols - window.row0;
        const std::int64_t col = index % rasterCols - window.col0;
        if (row >= 0 && row < window.rows && col >= 0 && col < window.cols)
            mask[static_cast<std::size_t>(row * window.cols + col)] = 1;
    }
    return mask;
}

void writeMask(const std::vector<std::uint8_t>& mask, const CellWindow& window,
               const TileHeader& cut, FileWriter& file) {
    file.append(cutHeaderText(cut));
    std::string line;
    for (std::int64_t row = 0; row < window.rows; ++row) {
        line.clear();
        for (std::int64_t col = 0; col < window.cols; ++col) {
            if (col > 0) line += ' ';
            line +=
                static_cast<char>('0' + mask[static_cast<std::size_t>(row * window.cols + col)]);
        }
        line += '\n';
        file.append(line);
    }
}

}  // namespace topoprep::catchment

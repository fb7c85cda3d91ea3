// ESRI ASCII grids read with the project's tokenizer, exactly as topoprep reads its tile:
// the header by position, elevation and area values as 32-bit floats, direction codes and
// counts as 32-bit integers. The file is read forward; a read of earlier rows starts it
// again.
#pragma once

#include <cstdint>
#include <string>

#include "input/input.h"
#include "input/tile.h"
#include "input/tokenizer.h"

namespace topoprep::rasters {

struct AsciiRaster {
    std::string path;
    bool floats = false;  // values are 32-bit floats, else 32-bit integers
    TileHeader header;
    HeaderKeywords keywords;  // whether the header names the corner as a cell centre
    TokenReader file;
    std::int64_t nextRow = 0;  // the row the file stands at
};

// Opens the grid and reads its header.
bool openAsciiRaster(const std::string& path, bool floats, AsciiRaster& raster, std::string& error);

// Reads rows [row, row + rowCount), columns [col, col + colCount) as doubles, row-major,
// as written (the nodata value untouched). Messages give the tile row and column from 0.
bool readAsciiWindow(AsciiRaster& raster, std::int64_t row, std::int64_t rowCount, std::int64_t col,
                     std::int64_t colCount, double* out, std::string& error);

}  // namespace topoprep::rasters

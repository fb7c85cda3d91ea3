// The tile: its four grid files, the elevation header, where the study area lies in it,
// and the streaming value loop that keeps only the study area's window.
#pragma once

#include <string>

#include "input/input.h"
#include "input/tokenizer.h"
#include "output/console.h"

namespace topoprep {

inline constexpr const char* kTilePaths[kTileCount] = {
    "./input/n35e135_elv.asc", "./input/n35e135_dir.asc", "./input/n35e135_upa.asc",
    "./input/n35e135_upg.asc"};

struct TileFiles {
    TokenReader files[kTileCount];
};

// What a header's keywords said besides their position: whether the third and fourth name
// the cell centre rather than the corner (their values are still taken as the corner).
struct HeaderKeywords {
    bool xllcenter = false;
    bool yllcenter = false;
};

// Reads the six (keyword, value) pairs of an ESRI ASCII grid header; keywords count by
// their position only, but a keyword that reads as a number means the header is short
// (the pairs have slid into the data) and fails. A NODATA_value written as a float with an
// integer value is accepted. Messages name `path`.
bool readGridHeader(TokenReader& file, const char* path, TileHeader& header, std::string& error,
                    HeaderKeywords* keywords = nullptr);
// The same for the elevation tile.
bool readTileHeader(TokenReader& elevation, TileHeader& header, std::string& error,
                    HeaderKeywords* keywords = nullptr);

// Skips six lines of the direction, area and count files, in rounds of one line from each.
// A line whose first token reads as a number fails (the header is short). Where line 1
// (line 2) holds exactly two tokens and the second is an integer, it must equal the
// elevation tile's ncols (nrows).
bool skipOtherHeaders(TileFiles& tile, const TileHeader& header, std::string& error);

// Computes where the study area lies in the tile and checks that it lies inside and that
// the cell count fits 32-bit cell numbers. When it does not lie inside, `detail` (when
// given) gets the tile's extent, the window computed and the sides it leaves by.
bool placeStudyArea(const StudyArea& area, const TileHeader& header, ClipWindow& window,
                    std::string& error, std::string* detail = nullptr);

// Sets the grids' size and allocates their block, of `cellBytes` bytes a cell (at least
// ClippedGrids::kMinCellBytes), without touching it, so memory follows the rows actually
// read.
bool allocateClippedGrids(const StudyArea& area, std::size_t cellBytes, ClippedGrids& grids,
                          std::string& error);

// Whether cellsize is one arc-second, the raster the study area's positions assume.
bool isOneArcSecond(double cellsize);

// Reads every value of the four tiles, row by row with a progress line per hundred rows,
// and keeps those inside the window. Stops at the first value that is missing or cannot
// be parsed, in reading order (row, column, then elevation, direction, area, count). With
// more than one thread the files are read side by side; the transcript and the result are
// the same.
bool readTileValues(TileFiles& tile, const TileHeader& header, const ClipWindow& window,
                    ClippedGrids& grids, const Console& console, int threads, std::string& error);

}  // namespace topoprep

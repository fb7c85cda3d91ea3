/*
 * Builds the header that the grids of a run share and turns it into the text placed before a
 * grid's cells.
 */
#include "output/ascii_grid.h"

#include <string>

namespace topoprep {

GridHeader gridHeaderOf(const StudyArea& area, const TileHeader& tile) {
    return GridHeader{area.cols, area.rows, area.lonSW, area.latSW, tile.cellsize, tile.nodata};
}

std::string gridHeaderText(const GridHeader& header, GridLayout layout) {
    std::string text;
    text += "ncols " + intText(header.ncols) + "\n";
    text += "nrows " + intText(header.nrows) + "\n";
    text += "xllcorner " + floatText(header.xllcorner) + "\n";
    text += "yllcorner " + floatText(header.yllcorner) + "\n";
    text += "cellsize " + floatText(header.cellsize) + "\n";
    text += "NODATA_value " + intText(header.nodata);
    // In layout B each row begins with its own line break, so one here would leave an empty line.
    if (layout == GridLayout::A) text += "\n";
    return text;
}

}  // namespace topoprep

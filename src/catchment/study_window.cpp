#include "catchment/study_window.h"

#include <algorithm>
#include <cmath>

#include "input/tile.h"
#include "output/number_format.h"

namespace topoprep::catchment {

namespace {

// The cell of a point along one axis: the largest k of 0 .. count whose edge the point has
// reached (`reached(k)`, true up to some k and false after). Edges are the doubles nearest
// to the georeference's exact ones, so a point typed as an edge's decimal belongs to the
// cell east (or south) of it, whatever rounding a division would add; -1 before the first.
template <class Reached>
std::int64_t cellAlong(double guess, std::int64_t count, Reached&& reached) {
    std::int64_t k =
        static_cast<std::int64_t>(std::clamp(std::floor(guess), -1.0, static_cast<double>(count)));
    while (k >= 0 && !reached(k))
        --k;
    while (k + 1 <= count && reached(k + 1))
        ++k;
    return k;
}

}  // namespace

CellPos cellOfPoint(const TileHeader& g, double lon, double lat) {
    const double cs = g.cellsize;
    const std::int64_t col = cellAlong((lon - g.xllcorner) / cs, g.ncols, [&](std::int64_t k) {
        return std::fma(static_cast<double>(k), cs, g.xllcorner) <= lon;
    });
    // Row k's northern edge lies nrows - k cells north of the southern one.
    const std::int64_t row =
        cellAlong((g.yllcorner + g.nrows * cs - lat) / cs, g.nrows, [&](std::int64_t k) {
            return std::fma(static_cast<double>(g.nrows - k), cs, g.yllcorner) >= lat;
        });
    return {row, col};
}

bool insideGrid(const TileHeader& g, CellPos cell) {
    return cell.col >= 0 && cell.col < g.ncols && cell.row >= 0 && cell.row < g.nrows;
}

bool widenedWindow(const Catchment& catchment, std::int64_t margin, const TileHeader& geometry,
                   bool clamp, CellWindow& window, bool& clamped) {
    std::int64_t top = catchment.minRow - margin;
    std::int64_t bottom = catchment.maxRow + margin;
    std::int64_t left = catchment.minCol - margin;
    std::int64_t right = catchment.maxCol + margin;
    clamped = top < 0 || left < 0 || bottom >= geometry.nrows || right >= geometry.ncols;
    if (clamped && !clamp) return false;
    top = std::max<std::int64_t>(top, 0);
    left = std::max<std::int64_t>(left, 0);
    bottom = std::min<std::int64_t>(bottom, geometry.nrows - 1);
    right = std::min<std::int64_t>(right, geometry.ncols - 1);
    window = CellWindow{top, left, bottom - top + 1, right - left + 1};
    return true;
}

TileHeader cutGeometry(const TileHeader& geometry, const CellWindow& window) {
    TileHeader cut;
    cut.ncols = static_cast<std::int32_t>(window.cols);
    cut.nrows = static_cast<std::int32_t>(window.rows);
    cut.cellsize = geometry.cellsize;
    cut.xllcorner = geometry.xllcorner + static_cast<double>(window.col0) * geometry.cellsize;
    const std::int64_t rowsBelow = geometry.nrows - window.row0 - window.rows;
    cut.yllcorner = geometry.yllcorner + static_cast<double>(rowsBelow) * geometry.cellsize;
    cut.nodata = -9999;
    return cut;
}

StudyArea studyAreaOf(const TileHeader& geometry, const CellWindow& window) {
    const TileHeader cut = cutGeometry(geometry, window);
    const double nudge = geometry.cellsize / 1000;
    // topoprep puts the window's top at latSW + rows / 3600; with a cellsize a little under
    // one arc-second that lies higher than the cut's top by this much.
    const double drift =
        std::max(0.0, static_cast<double>(window.rows) * (1.0 / 3600 - geometry.cellsize));
    StudyArea area;
    area.cols = static_cast<std::int32_t>(window.cols);
    area.rows = static_cast<std::int32_t>(window.rows);
    area.lonSW = cut.xllcorner + nudge;
    area.latSW = cut.yllcorner - nudge - drift;
    return area;
}

bool checkPlacement(const StudyArea& area, const TileHeader& geometry, const CellWindow& window,
                    std::string& error) {
    auto landsAt = [&](const TileHeader& on, std::int64_t row, std::int64_t col, const char* what) {
        ClipWindow placed;
        std::string reason;
        if (!placeStudyArea(area, on, placed, reason)) {
            error =
                std::string("The study area does not land inside ") + what + " (" + reason + ")";
            return false;
        }
        if (placed.rowOffset == row && placed.colOffset == col) return true;
        error = std::string("The study area lands at row ") + intText(placed.rowOffset) + " col " +
                intText(placed.colOffset) + " of " + what + ", not at row " + intText(row) +
                " col " + intText(col) + ".";
        return false;
    };
    return landsAt(geometry, window.row0, window.col0, "the rasters") &&
           landsAt(cutGeometry(geometry, window), 0, 0, "the cut rasters");
}

}  // namespace topoprep::catchment

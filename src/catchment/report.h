// What the command found for one gauge, and the two ways it tells it: catchment.json
// (nlohmann-json) and the summary on standard output. Neither names the source rasters, so
// the same gauge gives the same working directory from any copy of the dataset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catchment/snap.h"
#include "catchment/study_window.h"

namespace topoprep::catchment {

struct CatchmentReport {
    double lon = 0, lat = 0;  // the gauge as given
    CellPos gaugeCell;
    std::string method;  // "nearest stream", "area match" or "no snap"
    std::int64_t radius = 0;
    CellPos snapped;
    double snappedLon = 0, snappedLat = 0;  // cell centre
    double movedCells = 0, movedMetres = 0;
    double upa = 0;                       // km2 at the snapped cell
    std::optional<std::int64_t> upg;      // the dataset's upstream cell count there
    std::optional<double> reportedArea;   // km2
    std::optional<double> relativeError;  // (upa - area) / area
    double areaTolerance = 0;
    std::int64_t cellsTraced = 0;
    std::int64_t minRow = 0, maxRow = 0, minCol = 0, maxCol = 0;
    double boxWest = 0, boxEast = 0, boxSouth = 0, boxNorth = 0;  // cell edges, degrees
    std::int64_t margin = 0;
    CellWindow window;
    StudyArea area;
    std::string rasters[4];
    std::string workdir;
    std::vector<std::string> warnings;
};

// Metres of a step of (rows, cols) cells of `cellsize` degrees at latitude `lat`, on a
// sphere of the Earth's mean radius.
double metresOf(double rows, double cols, double cellsize, double lat);

std::string catchmentJson(const CatchmentReport& report);
std::string summaryText(const CatchmentReport& report);

}  // namespace topoprep::catchment

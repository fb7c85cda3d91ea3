// What the command found for one gauge, and the two ways it tells it: catchment.json
// (nlohmann-json) and the summary on standard output. Neither names the source rasters, so
// the same gauge gives the same working directory from any copy of the dataset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catchment/snap.h"
#include "catchment/study_window.h"
#include "raster/raster.h"

namespace topoprep::catchment {

using gis::CrsInfo;

// What a preparation is made from: the gauge, its snapping and study-area settings, and the
// dataset's size and georeference. Equal requests make equal working directories.
struct PreparationRequest {
    double lon = 0, lat = 0;
    std::optional<double> area;  // km2, as the agency reports it
    std::int64_t radius = 0;
    double minArea = 0, areaTolerance = 0;
    double positionError = 0, minConfidence = 0;
    std::optional<double> areaError;  // none: the default mix
    bool acceptAmbiguous = false;
    bool noSnap = false;
    std::int64_t margin = 0;
    bool allowIncomplete = false;
    bool allowUnits = false;
    std::int64_t ncols = 0, nrows = 0;
    double xllcorner = 0, yllcorner = 0, cellsize = 0;
};

// A raster whose stored values were scaled (GDAL's scale and offset) to the values meant.
struct ValueScaling {
    std::string raster;  // "elevation", "directions", "upstream_area" or "upstream_count"
    double scale = 1, offset = 0;
};

// A cell of the search circle the report tells of besides the chosen one.
struct CellNote {
    CellPos cell;
    double lon = 0, lat = 0;  // its centre
    double upa = 0;           // km2
    double distanceCells = 0, distanceMetres = 0;
    std::optional<double> relativeError;  // with a reported area
};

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
    std::optional<double> logLikelihood;  // with an area: the chosen cell's
    std::optional<double> confidence;     // with an area: against another river, at most 1e12
    std::optional<CellNote> rival;        // with an area: another river's most likely cell
    // With an area: the heaviest other reach of the same river and the odds against it.
    std::optional<double> reachConfidence;
    std::optional<CellNote> reachRival;
    std::int64_t alongRiver = 0;          // flow steps moved along the river, + downstream
    std::optional<CellNote> bestMatch;    // with an area: the best match, when not chosen
    std::optional<CellNote> largerRiver;  // without: a river five times larger nearby
    std::int64_t cellsTraced = 0;
    std::int64_t gaugeFlowAcc = 0;  // in topoprep's network on the study area
    double areaKm2 = 0;             // the traced cells' area on the WGS 84 ellipsoid
    // Traced cells beside the rasters' edge or a cell of no data (sea aside): flow may come
    // into them from beyond what the DEM holds.
    std::int64_t edgeCells = 0;
    std::int64_t minRow = 0, maxRow = 0, minCol = 0, maxCol = 0;
    double boxWest = 0, boxEast = 0, boxSouth = 0, boxNorth = 0;  // cell edges, degrees
    std::int64_t margin = 0;
    CellWindow window;
    StudyArea area;
    std::string rasters[4];
    std::string workdir;
    std::vector<std::string> warnings;
    PreparationRequest request;
    std::vector<ValueScaling> scaling;
    CrsInfo crs;                      // the rasters' (WGS 84, not present, when they name none)
    bool replacedUnfinished = false;  // WORKDIR held the files of a run that did not finish
    bool unchanged = false;           // WORKDIR held these very files, kept as they were
};

// Metres of a step of (rows, cols) cells of `cellsize` degrees at latitude `lat`, on a
// sphere of the Earth's mean radius.
double metresOf(double rows, double cols, double cellsize, double lat);

std::string catchmentJson(const CatchmentReport& report);
// "42.5:1", "1200:1", or "over 10^12:1" for kCertain.
std::string confidenceText(double confidence);
// "JGD2011 (EPSG:6668)", or the name alone.
std::string crsText(const CrsInfo& crs);
std::string summaryText(const CatchmentReport& report);

// A path as a shell word, quoted when it holds anything but safe characters.
std::string shellWord(const std::string& path);
// The tool set's program `name` as a shell word that calls it (programToCall).
std::string programWord(const std::string& name);

}  // namespace topoprep::catchment

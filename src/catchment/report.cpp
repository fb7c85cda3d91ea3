/*
 * Turns a finished CatchmentReport into text: catchmentJson builds the machine-readable record,
 * summaryText the lines for a reader, and both return strings and write nothing themselves. The
 * small helpers give each part one form: noteJson and requestJson build nested JSON, percent and
 * confidenceText format figures, and shellWord quotes whatever goes into the suggested command. No
 * state is kept between calls, so the same report gives the same text. The report must be complete
 * beforehand, since only positions within the study window are worked out here. metresOf stands
 * apart as plain geometry and reads no report.
 */
#include "catchment/report.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>

#include "driver/process.h"
#include "output/number_format.h"

namespace topoprep::catchment {

// Flat-earth approximation: the two legs are taken as a right triangle, good for steps of a few
// cells. For rows = 1, cols = 1, cellsize = 1/1200 and lat = 35, north is about 92.7 m, east about
// 75.9 m and the result about 119.8 m. Signs of rows and cols do not matter, as both legs are
// squared.
double metresOf(double rows, double cols, double cellsize, double lat) {
    constexpr double kEarthRadius = 6371008.8;  // mean radius, metres
    const double radiansPerCell = cellsize * std::numbers::pi / 180;
    const double north = rows * radiansPerCell * kEarthRadius;
    // Meridians draw together towards the poles, so a column's width shrinks with the cosine of
    // the latitude while a row's height does not.
    const double east =
        cols * radiansPerCell * kEarthRadius * std::cos(lat * std::numbers::pi / 180);
    return std::sqrt(north * north + east * east);
}

namespace {

using Json = nlohmann::ordered_json;

Json noteJson(const std::optional<CellNote>& note) {
    // An empty note becomes a JSON null, so its key stays in the file and readers need not test
    // whether it exists.
    if (!note) return nullptr;
    Json json = {{"row", note->cell.row},
                 {"col", note->cell.col},
                 {"lon", note->lon},
                 {"lat", note->lat},
                 {"upa_km2", note->upa},
                 {"distance_cells", note->distanceCells},
                 {"distance_m", note->distanceMetres}};
    // Unlike the other fields, this key is left out altogether when there is no value.
    if (note->relativeError) json["relative_error"] = *note->relativeError;
    return json;
}

// Optional settings that were not given are written as null, which keeps "not given" distinct from
// a value of 0. The ordered JSON type keeps the keys in the order listed here, so equal requests
// give identical text.
Json requestJson(const PreparationRequest& q) {
    return {{"lon", q.lon},
            {"lat", q.lat},
            {"reported_km2", q.area ? Json(*q.area) : Json(nullptr)},
            {"radius_cells", q.radius},
            {"min_area_km2", q.minArea},
            {"area_tolerance", q.areaTolerance},
            {"position_error_m", q.positionError},
            {"area_error", q.areaError ? Json(*q.areaError) : Json(nullptr)},
            {"min_confidence", q.minConfidence},
            {"accept_ambiguous", q.acceptAmbiguous},
            {"no_snap", q.noSnap},
            {"margin", q.margin},
            {"allow_incomplete", q.allowIncomplete},
            {"allow_units", q.allowUnits},
            {"rasters",
             {{"ncols", q.ncols},
              {"nrows", q.nrows},
              {"xllcorner", q.xllcorner},
              {"yllcorner", q.yllcorner},
              {"cellsize", q.cellsize}}}};
}

}  // namespace

// An empty path counts as unsafe and comes out as '', since a bare empty word would vanish from
// the command line. Spaces, $ and ~ are not in the list, so a path holding them is quoted and the
// shell leaves it unexpanded.
std::string shellWord(const std::string& path) {
    const bool safe = !path.empty() && path.find_first_not_of(
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789._/-+,:@%") == std::string::npos;
    if (safe) return path;
    std::string word = "'";
    // Nothing can be escaped inside single quotes, so a quote in the path closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : path)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string programWord(const std::string& name) {
    return shellWord(programToCall(name));
}

// The workdir, the rasters and the flags unchanged and replacedUnfinished are not written as
// fields here; summaryText tells of the workdir and the flags.
std::string catchmentJson(const CatchmentReport& r) {
    Json json;
    json["gauge"] = {{"lon", r.lon},
                     {"lat", r.lat},
                     {"cell", {{"row", r.gaugeCell.row}, {"col", r.gaugeCell.col}}}};
    json["snapped"] = {
        {"method", r.method},
        {"radius_cells", r.radius},
        {"row", r.snapped.row},
        {"col", r.snapped.col},
        {"lon", r.snappedLon},
        {"lat", r.snappedLat},
        {"moved_cells", r.movedCells},
        {"moved_m", r.movedMetres},
        {"upa_km2", r.upa},
        {"upg_cells", r.upg ? Json(*r.upg) : Json(nullptr)},
        {"log_likelihood", r.logLikelihood ? Json(*r.logLikelihood) : Json(nullptr)},
        {"confidence", r.confidence ? Json(*r.confidence) : Json(nullptr)},
        {"rival", noteJson(r.rival)},
        {"reach_confidence", r.reachConfidence ? Json(*r.reachConfidence) : Json(nullptr)},
        {"reach_rival", noteJson(r.reachRival)},
        {"along_river_cells", r.alongRiver},
        {"best_match", noteJson(r.bestMatch)},
        {"larger_river", noteJson(r.largerRiver)}};
    // relativeError is read without a test, so it must be set whenever reportedArea is.
    json["area"] = r.reportedArea ? Json{{"reported_km2", *r.reportedArea},
                                         {"relative_error", *r.relativeError},
                                         {"tolerance", r.areaTolerance}}
                                  : Json(nullptr);
    json["cells_traced"] = r.cellsTraced;
    json["gauge_flowAcc"] = r.gaugeFlowAcc;
    json["area_km2"] = r.areaKm2;
    json["edge_cells"] = r.edgeCells;
    json["bounding_box"] = {{"west", r.boxWest},     {"east", r.boxEast},
                            {"south", r.boxSouth},   {"north", r.boxNorth},
                            {"first_row", r.minRow}, {"last_row", r.maxRow},
                            {"first_col", r.minCol}, {"last_col", r.maxCol}};
    json["study_area"] = {{"cols", r.area.cols},        {"rows", r.area.rows},
                          {"lonSW", r.area.lonSW},      {"latSW", r.area.latSW},
                          {"first_row", r.window.row0}, {"first_col", r.window.col0},
                          {"margin", r.margin}};
    const std::int64_t row = r.snapped.row - r.window.row0;
    const std::int64_t col = r.snapped.col - r.window.col0;
    // Row.asc counts from 1 at the window's last row upwards, Col.asc from 1 at its first column.
    // With row0 = 200, 100 rows and a snapped row of 230, row is 30 and Row.asc is 70.
    json["gauge_in_outputs"] = {
        {"row", row}, {"col", col}, {"Row.asc", r.window.rows - row}, {"Col.asc", col + 1}};
    // An epsg of 0 stands for no known code and is written as null.
    json["crs"] = {{"name", r.crs.name},
                   {"epsg", r.crs.epsg != 0 ? Json(r.crs.epsg) : Json(nullptr)},
                   {"assumed", !r.crs.present},
                   {"wkt", r.crs.wkt}};
    // Set to an array first, so that a report without scalings gives [] and not a missing key.
    json["value_scaling"] = Json::array();
    for (const ValueScaling& v : r.scaling)
        json["value_scaling"].push_back(
            {{"raster", v.raster}, {"scale", v.scale}, {"offset", v.offset}});
    json["warnings"] = r.warnings;
    json["request"] = requestJson(r.request);
    // dump throws on strings that are not valid UTF-8, and writes NaN or infinity as null.
    return json.dump(2) + "\n";
}

namespace {

// Only the plus sign is added here; a negative value gets its minus from floatText.
std::string percent(double fraction) {
    const double value = fraction * 100;
    std::string text = value >= 0 ? "+" : "";
    text += floatText(value);
    text += "%";
    return text;
}

}  // namespace

std::string confidenceText(double confidence) {
    // snapGauge caps its odds at kCertain and gives that same value when there is no rival, so
    // this must be tested before the number is formatted.
    if (confidence >= kCertain) return "over 10^12:1";
    return (confidence >= 100 ? intText(std::llround(confidence)) : fixedText(confidence, 1)) +
           ":1";
}

std::string crsText(const CrsInfo& crs) {
    return crs.name + (crs.epsg != 0 ? " (EPSG:" + intText(crs.epsg) + ")" : "");
}

std::string summaryText(const CatchmentReport& r) {
    std::string text;
    auto line = [&text](const std::string& s) { text += s + "\n"; };
    line("Gauge " + exactText(r.lon) + " " + exactText(r.lat) + ": raster row " +
         intText(r.gaugeCell.row) + " col " + intText(r.gaugeCell.col) + ".");
    line("  Snapped (" + r.method + ", radius " + intText(r.radius) + " cells) to row " +
         intText(r.snapped.row) + " col " + intText(r.snapped.col) + ", centre " +
         exactText(r.snappedLon) + " " + exactText(r.snappedLat) + ", moved " +
         floatText(r.movedCells) + " cells (" + fixedText(r.movedMetres, 1) + " m).");
    // Positive steps mean the chosen cell lies downstream of where the position meets the river: 3
    // reads "3 cells downstream", -1 reads "1 cell upstream". Zero prints no line.
    if (r.alongRiver != 0)
        line("  Moved along the river " + intText(std::abs(r.alongRiver)) +
             (std::abs(r.alongRiver) == 1 ? " cell " : " cells ") +
             (r.alongRiver > 0 ? "downstream" : "upstream") +
             " from where the gauge's position meets it, to match the reported area.");
    // The rival is named only when one exists and the odds are below the cap; otherwise the line
    // says that none comes close.
    if (r.confidence)
        line(r.rival && *r.confidence < kCertain
                 ? "  Confidence " + confidenceText(*r.confidence) +
                       " against another river (row " + intText(r.rival->cell.row) + " col " +
                       intText(r.rival->cell.col) + ", " + floatText(r.rival->upa) + " km2, " +
                       fixedText(r.rival->distanceCells, 1) + " cells away)."
                 : "  Confidence: no other river within the circle comes close.");
    std::string area = "  Upstream area " + floatText(r.upa) + " km2";
    if (r.reportedArea)
        area += " (reported " + floatText(*r.reportedArea) + " km2, error " +
                percent(*r.relativeError) + ")";
    line(area + ", upstream count " + (r.upg ? intText(*r.upg) : std::string("unknown")) + ".");
    line("  Catchment: " + intText(r.cellsTraced) + " cells in rows " + intText(r.minRow) + " to " +
         intText(r.maxRow) + ", cols " + intText(r.minCol) + " to " + intText(r.maxCol) + ".");
    // The same Row.asc and Col.asc arithmetic as gauge_in_outputs in catchmentJson; the two must
    // change together or the summary and the file disagree.
    line("  Study area: " + intText(r.area.cols) + " cols x " + intText(r.area.rows) +
         " rows from row " + intText(r.window.row0) + " col " + intText(r.window.col0) +
         " (margin " + intText(r.margin) + "); the gauge is at Row.asc " +
         intText(r.window.rows - (r.snapped.row - r.window.row0)) + ", Col.asc " +
         intText(r.snapped.col - r.window.col0 + 1) + ".");
    // Builds the same text as crsText does, so a change of wording there has to be repeated here.
    const std::string crs =
        r.crs.name + (r.crs.epsg != 0 ? " (EPSG:" + intText(r.crs.epsg) + ")" : "");
    // Rasters that name WGS 84 themselves get no line.
    if (!r.crs.present)
        line("  Coordinate system: none given; taken as " + crs + ".");
    else if (!r.crs.wgs84)
        line("  Coordinate system: " + crs + ", geographic; the cut rasters and outlines keep it.");
    for (const std::string& warning : r.warnings)
        line("  Warning: " + warning);
    if (r.replacedUnfinished)
        line("  Replaced the files of an earlier run in " + r.workdir +
             " that did not finish (it had no catchment.json).");
    // The file list below is fixed text, not taken from the report, so it has to follow any change
    // in what is written.
    if (r.unchanged)
        line("Unchanged: " + r.workdir +
             " holds these very files from an earlier run; they are kept as they were.");
    else
        line("Wrote " + r.workdir +
             ": input/n35e135_{elv,dir,upa,upg}.{asc,prj}, clipArea.dat, "
             "catchment.{asc,prj,gpkg,geojson,json}, output/, output/arcgis/.");
    // The && chain stops at the first failure, so the viewer does not start after a failed run.
    // The working directory is quoted because it may hold spaces.
    line("Next: cd " + shellWord(r.workdir) + " && " + programWord("topoprep") + " && " +
         programWord("topoprep-view") + " --vrt --vector");
    return text;
}

}  // namespace topoprep::catchment

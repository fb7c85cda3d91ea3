#include "catchment/catchment.h"

#include <cmath>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "catchment/cut_writer.h"
#include "catchment/flow_codes.h"
#include "catchment/raster.h"
#include "catchment/report.h"
#include "catchment/snap.h"
#include "catchment/study_window.h"
#include "catchment/trace.h"
#include "catchment/workdir.h"
#include "input/tile.h"
#include "input/tokenizer.h"
#include "output/file_writer.h"
#include "output/number_format.h"

namespace topoprep::catchment {

namespace {

namespace fs = std::filesystem;

const char* const kRasterSuffixes[kTileCount] = {"_elv", "_dir", "_upa", "_upg"};
const char* const kRasterOptions[kTileCount] = {"--elv", "--dir", "--upa", "--upg"};
const char* const kCutNames[kTileCount] = {"input/n35e135_elv.asc", "input/n35e135_dir.asc",
                                           "input/n35e135_upa.asc", "input/n35e135_upg.asc"};

// A failure: its message line and the detail lines that help.
struct Failure {
    std::string message;
    std::vector<std::string> details;
};

// Everything one gauge's run holds.
struct Job {
    const CatchmentOptions& options;
    Raster rasters[kTileCount];
    FlowCodes flow;
    CatchmentReport report;
    Catchment catchment;
    Failure failure;

    bool fail(std::string message, std::vector<std::string> details = {}) {
        failure = Failure{std::move(message), std::move(details)};
        return false;
    }
};

bool resolveRasterPaths(Job& job) {
    for (int role = 0; role < kTileCount; ++role) {
        std::string& path = job.report.rasters[role];
        path = job.options.rasterPaths[role];
        if (!path.empty()) continue;
        const std::string stem = job.options.tilePrefix + kRasterSuffixes[role];
        std::vector<std::string> found;
        for (const char* extension : {".tif", ".vrt", ".asc"}) {
            std::error_code ec;
            if (fs::exists(stem + extension, ec)) found.push_back(stem + extension);
        }
        if (found.empty())
            return job.fail("No raster " + stem + ".tif, .vrt or .asc (name it with " +
                            kRasterOptions[role] + ").");
        if (found.size() > 1)
            return job.fail("More than one raster for " + stem + ": " + found[0] + " and " +
                            found[1] + " (name one with " + kRasterOptions[role] + ").");
        path = found[0];
    }
    return true;
}

bool sameValue(double a, double b, double cellsize) {
    return std::fabs(a - b) <= cellsize * 1e-6;
}

bool openRasters(Job& job) {
    for (int role = 0; role < kTileCount; ++role) {
        std::string error;
        if (!openRaster(job.report.rasters[role], static_cast<TileRole>(role), job.rasters[role],
                        error))
            return job.fail(error);
    }
    const TileHeader& first = job.rasters[kElevationTile].info.geometry;
    const std::string& firstPath = job.rasters[kElevationTile].path;
    for (const Raster& raster : job.rasters) {
        const RasterInfo& info = raster.info;
        const TileHeader& g = info.geometry;
        if (info.projected)
            return job.fail(raster.path +
                            ": the raster is in a projected coordinate system; it must be in "
                            "degrees (longitude, latitude).");
        if (info.rotated) return job.fail(raster.path + ": rotated rasters are not supported.");
        if (info.southUp)
            return job.fail(raster.path + ": the raster is stored south up; it must be north up.");
        if (!(g.cellsize > 0) || std::fabs(info.cellHeight - g.cellsize) > g.cellsize * 1e-9)
            return job.fail(raster.path + ": its cells are not square (" + exactText(g.cellsize) +
                            " by " + exactText(info.cellHeight) + " degrees).");
        if (&raster == &job.rasters[kElevationTile]) continue;
        auto differs = [&](const std::string& what, const std::string& mine,
                           const std::string& theirs) {
            return job.fail(raster.path + ": " + what + " " + mine + " differs from " + firstPath +
                            " (" + theirs + ").");
        };
        if (g.ncols != first.ncols) return differs("ncols", intText(g.ncols), intText(first.ncols));
        if (g.nrows != first.nrows) return differs("nrows", intText(g.nrows), intText(first.nrows));
        if (!sameValue(g.cellsize, first.cellsize, first.cellsize))
            return differs("cellsize", exactText(g.cellsize), exactText(first.cellsize));
        if (!sameValue(g.xllcorner, first.xllcorner, first.cellsize))
            return differs("west edge", exactText(g.xllcorner), exactText(first.xllcorner));
        if (!sameValue(g.yllcorner, first.yllcorner, first.cellsize))
            return differs("south edge", exactText(g.yllcorner), exactText(first.yllcorner));
    }
    if (!isOneArcSecond(first.cellsize))
        return job.fail(firstPath + ": cellsize " + exactText(first.cellsize) +
                            " degrees is not one arc-second (" + exactText(1.0 / 3600) + ").",
                        {"  topoprep counts one study-area row per arc-second; resample the "
                         "rasters to one arc-second first."});
    if (std::int64_t{first.ncols} * first.nrows > std::int64_t{0xffffffff})
        return job.fail(firstPath + ": more than 4294967295 cells; cut the rasters first.");
    return true;
}

bool locateGauge(Job& job) {
    const Raster& elevation = job.rasters[kElevationTile];
    const TileHeader& g = elevation.info.geometry;
    const double col = std::floor((job.options.lon - g.xllcorner) / g.cellsize);
    const double row = std::floor((elevation.north() - job.options.lat) / g.cellsize);
    if (!(col >= 0 && col < g.ncols && row >= 0 && row < g.nrows))
        return job.fail("The gauge " + exactText(job.options.lon) + " " +
                        exactText(job.options.lat) + " lies outside the rasters (longitude " +
                        exactText(g.xllcorner) + " to " +
                        exactText(g.xllcorner + g.ncols * g.cellsize) + ", latitude " +
                        exactText(g.yllcorner) + " to " + exactText(elevation.north()) + ").");
    job.report.gaugeCell = CellPos{static_cast<std::int64_t>(row), static_cast<std::int64_t>(col)};
    return true;
}

std::string candidateLine(const Job& job, const Candidate& c, double area) {
    const double cellsize = job.rasters[kElevationTile].info.geometry.cellsize;
    const double rows = static_cast<double>(c.cell.row - job.report.gaugeCell.row);
    const double cols = static_cast<double>(c.cell.col - job.report.gaugeCell.col);
    const double error = (c.upa - area) / area * 100;
    return "  row " + intText(c.cell.row) + " col " + intText(c.cell.col) + ": upstream area " +
           floatText(c.upa) + " km2, error " + (error >= 0 ? "+" : "") + floatText(error) + "%, " +
           floatText(c.distance) + " cells (" +
           floatText(metresOf(rows, cols, cellsize, job.options.lat)) + " m) away";
}

// The 32-bit float the cut area grid holds, as the double of its shortest text, so that
// reports print it as the grid does.
double asWritten(double value) {
    char text[kMaxNumberChars];
    double exact = value;
    parseDouble(std::string_view(text, formatExact32(text, static_cast<float>(value))), exact);
    return exact;
}

bool snap(Job& job) {
    const SnapSettings& settings = job.options.snap;
    const TileHeader& g = job.rasters[kElevationTile].info.geometry;
    const CellPos gauge = job.report.gaugeCell;
    AreaWindow areas = circleWindow(gauge, settings.noSnap ? 0 : settings.radius, g.nrows, g.ncols);
    areas.upa.resize(static_cast<std::size_t>(areas.rows * areas.cols));
    std::string error;
    if (!job.rasters[kAreaTile].read(areas.row0, areas.rows, areas.col0, areas.cols,
                                     areas.upa.data(), error))
        return job.fail(error);
    const Snap snap = snapGauge(job.flow, areas, gauge, settings);
    const std::string radius = intText(settings.radius) + " cells";
    switch (snap.outcome) {
        case SnapOutcome::noCandidate:
            if (settings.area)
                return job.fail(
                    "No cell with data and an upstream area within " + radius + " of the gauge.",
                    {"  widen the search with --radius."});
            return job.fail("No stream cell (upstream area of at least " +
                                floatText(settings.minArea) + " km2) within " + radius +
                                " of the gauge.",
                            {"  widen the search with --radius or lower --min-area."});
        case SnapOutcome::gaugeCellUnusable:
            return job.fail("The gauge's own cell (row " + intText(gauge.row) + " col " +
                            intText(gauge.col) +
                            ") has no data or is sea, and --no-snap keeps it.");
        case SnapOutcome::areaMismatch: {
            std::vector<std::string> details{"  the best candidates:"};
            for (const Candidate& c : snap.best)
                details.push_back(candidateLine(job, c, *settings.area));
            details.push_back(
                "  widen the search with --radius or accept a larger error with "
                "--area-tol.");
            return job.fail("No cell within " + radius +
                                " of the gauge has an upstream area "
                                "within " +
                                floatText(settings.areaTolerance * 100) + "% of " +
                                floatText(*settings.area) + " km2.",
                            std::move(details));
        }
        case SnapOutcome::snapped:
            break;
    }
    CatchmentReport& r = job.report;
    r.method = settings.noSnap ? "no snap" : settings.area ? "area match" : "nearest stream";
    r.radius = settings.noSnap ? 0 : settings.radius;
    r.snapped = snap.chosen.cell;
    r.upa = asWritten(snap.chosen.upa);
    r.reportedArea = settings.area;
    r.relativeError = snap.relativeError;
    r.areaTolerance = settings.areaTolerance;
    r.snappedLon = g.xllcorner + (static_cast<double>(r.snapped.col) + 0.5) * g.cellsize;
    r.snappedLat = job.rasters[kElevationTile].north() -
                   (static_cast<double>(r.snapped.row) + 0.5) * g.cellsize;
    r.movedCells = snap.chosen.distance;
    r.movedMetres =
        metresOf(static_cast<double>(r.snapped.row - gauge.row),
                 static_cast<double>(r.snapped.col - gauge.col), g.cellsize, job.options.lat);
    if (settings.noSnap && settings.area && std::fabs(*snap.relativeError) > settings.areaTolerance)
        r.warnings.push_back("the gauge cell's upstream area " + floatText(r.upa) +
                             " km2 differs from the reported " + floatText(*settings.area) +
                             " km2 by more than " + floatText(settings.areaTolerance * 100) + "%.");
    double count = 0;
    if (!job.rasters[kCountTile].read(r.snapped.row, 1, r.snapped.col, 1, &count, error))
        return job.fail(error);
    if (std::isnan(count))
        r.warnings.push_back(
            "the dataset has no upstream cell count at the snapped cell; the "
            "catchment's completeness is not checked.");
    else
        r.upg = static_cast<std::int64_t>(count);
    return true;
}

std::string sidesText(const std::vector<std::string>& sides) {
    std::string text;
    for (std::size_t i = 0; i < sides.size(); ++i)
        text += (i == 0 ? "" : i + 1 == sides.size() ? " and " : ", ") + sides[i];
    return text;
}

bool trace(Job& job) {
    try {
        job.catchment = traceCatchment(job.flow, job.report.snapped);
    } catch (const std::bad_alloc&) {
        return job.fail("Memory for the catchment cannot be allocated.");
    }
    const Catchment& c = job.catchment;
    CatchmentReport& r = job.report;
    const TileHeader& g = job.rasters[kElevationTile].info.geometry;
    r.cellsTraced = static_cast<std::int64_t>(c.cells.size());
    r.minRow = c.minRow, r.maxRow = c.maxRow, r.minCol = c.minCol, r.maxCol = c.maxCol;
    const double north = job.rasters[kElevationTile].north();
    r.boxWest = g.xllcorner + static_cast<double>(c.minCol) * g.cellsize;
    r.boxEast = g.xllcorner + static_cast<double>(c.maxCol + 1) * g.cellsize;
    r.boxNorth = north - static_cast<double>(c.minRow) * g.cellsize;
    r.boxSouth = north - static_cast<double>(c.maxRow + 1) * g.cellsize;
    if (c.onClosedLoop)
        r.warnings.push_back(
            "the snapped cell lies on a closed flow loop: topoprep gives its "
            "cells no river number.");
    if (c.seaNeighbours > 0)
        r.warnings.push_back(intText(c.seaNeighbours) +
                             " catchment cells lie next to a -1 (sea) cell: topoprep makes them "
                             "outlets, and the catchment splits there.");
    if (!r.upg) return true;
    if (r.cellsTraced > *r.upg) {
        r.warnings.push_back(intText(r.cellsTraced) +
                             " cells traced, more than the dataset's "
                             "upstream cell count of " +
                             intText(*r.upg) + ": its directions and counts disagree.");
        return true;
    }
    if (r.cellsTraced == *r.upg) return true;
    std::vector<std::string> sides;
    if (c.minRow == 0) sides.push_back("north");
    if (c.maxRow == g.nrows - 1) sides.push_back("south");
    if (c.minCol == 0) sides.push_back("west");
    if (c.maxCol == g.ncols - 1) sides.push_back("east");
    const std::string missing = intText(*r.upg - r.cellsTraced);
    const std::string counts = intText(r.cellsTraced) + " cells traced, the dataset counts " +
                               intText(*r.upg) + " (" + missing + " missing)";
    const std::string where =
        sides.empty() ? "the traced cells touch no edge of the rasters: the dataset's directions "
                        "and counts disagree."
                      : "the traced cells touch the rasters' " + sidesText(sides) + " edge" +
                            (sides.size() > 1 ? "s." : ".");
    if (job.options.allowIncomplete) {
        r.warnings.push_back("the catchment is incomplete: " + counts + "; " + where);
        return true;
    }
    return job.fail("The catchment runs off the rasters: " + counts + ".",
                    {"  " + where,
                     "  join the neighbouring tiles into a mosaic (gdalbuildvrt mosaic_dir.vrt "
                     "tiles/*_dir.tif, likewise elv, upa, upg)",
                     "  and name it with --tile or --elv/--dir/--upa/--upg; or go on with "
                     "--allow-incomplete."});
}

bool chooseStudyArea(Job& job) {
    CatchmentReport& r = job.report;
    const TileHeader& g = job.rasters[kElevationTile].info.geometry;
    bool clamped = false;
    r.margin = job.options.margin;
    if (!widenedWindow(job.catchment, r.margin, g, job.options.allowIncomplete, r.window, clamped))
        return job.fail("The study area (the catchment's box and " + intText(r.margin) +
                            " cells around it) leaves the rasters.",
                        {"  join the neighbouring tiles into a mosaic (gdalbuildvrt), or go on "
                         "with --allow-incomplete to cut it at the rasters' edge."});
    if (clamped)
        r.warnings.push_back(
            "the study area is cut at the rasters' edge: the margin there is "
            "less than " +
            intText(r.margin) + " cells.");
    // A code that is none of topoprep's would stop topoprep; refuse it now.
    const CellWindow& w = r.window;
    for (std::int64_t row = w.row0; row < w.row0 + w.rows; ++row) {
        for (std::int64_t col = w.col0; col < w.col0 + w.cols; ++col) {
            if (job.flow.at(row, col) != kFlowInvalid) continue;
            double value = 0;
            std::string error;
            if (!job.rasters[kDirectionTile].read(row, 1, col, 1, &value, error))
                return job.fail(error);
            return job.fail(job.rasters[kDirectionTile].path + ": direction " + exactText(value) +
                            " at row " + intText(row) + " col " + intText(col) +
                            " (inside the study area) is none of 1, 2, 4, 8, 16, 32, 64, 128, "
                            "0, -1 or no data.");
        }
    }
    r.area = studyAreaOf(g, w);
    std::string error;
    if (!checkPlacement(r.area, g, w, error)) return job.fail(error);
    return true;
}

std::string clipAreaText(const StudyArea& area) {
    return intText(area.cols) + " " + intText(area.rows) + " " + exactText(area.lonSW) + " " +
           exactText(area.latSW) + "\n";
}

bool writeText(const std::string& path, const std::string& text, std::string& error) {
    FileWriter file;
    if (!file.open(path.c_str())) {
        error = path + " cannot be created.";
        return false;
    }
    file.append(text);
    if (file.close()) return true;
    error = path + " cannot be written.";
    return false;
}

bool writeWorkdir(Job& job) {
    CatchmentReport& r = job.report;
    const std::string& dir = job.options.workdir;
    std::string error;
    if (!prepareWorkdir(dir, job.options.force, error)) return job.fail(error);
    const TileHeader cut = cutGeometry(job.rasters[kElevationTile].info.geometry, r.window);
    auto at = [&dir](const std::string& relative) { return (fs::path(dir) / relative).string(); };
    bool ok = true;
    for (int role = 0; ok && role < kTileCount; ++role)
        ok = writeCutRaster(job.rasters[role], r.window, cut, at(kCutNames[role]), error);
    ok =
        ok && writeText(at("clipArea.dat"), clipAreaText(r.area), error) &&
        writeMask(job.catchment.cells, job.flow.ncols, r.window, cut, at("catchment.asc"), error) &&
        writeText(at("catchment.json"), catchmentJson(r), error);
    if (ok) return true;
    removeWrittenFiles(dir);
    return job.fail(error);
}

void printFailure(const Failure& failure, std::FILE* err) {
    std::fprintf(err, "%s\n", failure.message.c_str());
    for (const std::string& line : failure.details)
        std::fprintf(err, "%s\n", line.c_str());
}

}  // namespace

int runCatchment(const CatchmentOptions& options, std::FILE* out, std::FILE* err) {
    Job job{options, {}, {}, {}, {}, {}};
    job.report.lon = options.lon;
    job.report.lat = options.lat;
    job.report.workdir = options.workdir;
    std::string error;
    const bool ok =
        resolveRasterPaths(job) && openRasters(job) &&
        (checkWorkdir(options.workdir, options.force,
                      {std::begin(job.report.rasters), std::end(job.report.rasters)}, error) ||
         job.fail(error)) &&
        locateGauge(job) &&
        (readFlowCodes(job.rasters[kDirectionTile], job.flow, error) || job.fail(error)) &&
        snap(job) && trace(job) && chooseStudyArea(job) && writeWorkdir(job);
    if (!ok) {
        printFailure(job.failure, err);
        return 1;
    }
    const std::string summary = summaryText(job.report);
    std::fwrite(summary.data(), 1, summary.size(), out);
    return 0;
}

}  // namespace topoprep::catchment

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "catchment/gauge_job.h"
#include "input/tokenizer.h"
#include "output/number_format.h"

namespace topoprep::catchment {

using namespace gis;

namespace {

// The fewest cells a reported area read in another unit may make: fewer are a hillslope, not
// a gauged river.
constexpr double kFewestUnitCells = 50;

// A cell of the circle as the report records it.
CellNote noteOf(const Job& job, const Candidate& c, std::optional<double> area) {
    CellNote note;
    note.cell = c.cell;
    std::tie(note.lon, note.lat) = centreOf(job, c.cell);
    note.upa = c.upa;
    note.distanceCells = c.distance;
    note.distanceMetres = metresFromGauge(job, c.cell);
    if (area) note.relativeError = (c.upa - *area) / *area;
    return note;
}

std::string candidateLine(const Job& job, const Candidate& c, double area) {
    const auto [lon, lat] = centreOf(job, c.cell);
    const double error = (c.upa - area) / area * 100;
    return "  " + exactText(lon) + " " + exactText(lat) + " (row " + intText(c.cell.row) + " col " +
           intText(c.cell.col) + "): upstream area " + floatText(c.upa) + " km2, error " +
           (error >= 0 ? "+" : "") + floatText(error) + "%, " + floatText(c.distance) + " cells (" +
           fixedText(metresFromGauge(job, c.cell), 1) + " m) away";
}

// What to do when no cell matches the reported area: a best match off by a power of ten
// or more says more than a wider circle could.
std::string mismatchAdvice(double reported, double best) {
    const double times = reported / best;
    if (nearFactor(times, 1e6))
        return "  the reported area looks like square metres: --area takes km2 (" +
               floatText(reported) + " m2 is " + floatText(reported / 1e6) + " km2).";
    if (nearFactor(times, 100))
        return "  the reported area looks like hectares: --area takes km2 (" + floatText(reported) +
               " ha is " + floatText(reported / 100) + " km2).";
    if (times >= 10 || times <= 0.1)
        return "  no river of that size lies near the gauge (the best match is " +
               floatText(times >= 1 ? times : 1 / times) + " times " +
               (times >= 1 ? "smaller" : "larger") +
               "): check the gauge's position and area, or the rasters.";
    return "  widen the search with --radius or accept a larger error with --area-tol.";
}

// The 32-bit float the cut area grid holds, as the double of its shortest text, so that
// reports print it as the grid does.
double asWritten(double value) {
    char text[kMaxNumberChars];
    double exact = value;
    parseDouble(std::string_view(text, formatExact32(text, static_cast<float>(value))), exact);
    return exact;
}

// Cells of the search circle with a land direction but no upstream area.
std::int64_t cellsLackingArea(FlowCodes& flow, const AreaWindow& areas, CellPos gauge,
                              const SnapSettings& settings) {
    const std::int64_t radius = settings.noSnap ? 0 : settings.radius;
    std::int64_t count = 0;
    for (std::int64_t row = areas.row0; row < areas.row0 + areas.rows; ++row) {
        for (std::int64_t col = areas.col0; col < areas.col0 + areas.cols; ++col) {
            const std::int64_t dr = row - gauge.row, dc = col - gauge.col;
            if (dr * dr + dc * dc > radius * radius) continue;
            if (isLandFlow(flow.at(row, col)) && std::isnan(areas.at(row, col))) ++count;
        }
    }
    return count;
}

}  // namespace

bool chooseGaugeCell(Job& job) {
    // A copy: a reported area in other units, taken with --allow-units, is changed to km2.
    SnapSettings settings = job.gauge.snap;
    const TileHeader& g = job.data.rasters[kElevationTile].info.geometry;
    const CellPos gauge = job.report.gaugeCell;
    AreaWindow areas = circleWindow(gauge, settings.noSnap ? 0 : settings.radius, g.nrows, g.ncols);
    areas.upa.resize(static_cast<std::size_t>(areas.rows * areas.cols));
    std::string error;
    if (!job.data.rasters[kAreaTile].read(areas.row0, areas.rows, areas.col0, areas.cols,
                                          areas.upa.data(), error))
        return job.fail(error);
    // Where in its cell the gauge lies, and the cell's size there, for its position's
    // likelihood.
    const Raster& elevation = job.data.rasters[kElevationTile];
    GaugeSpot spot;
    spot.row = (elevation.north() - job.gauge.lat) / g.cellsize - static_cast<double>(gauge.row);
    spot.col = (job.gauge.lon - g.xllcorner) / g.cellsize - static_cast<double>(gauge.col);
    spot.cellWidthM = metresOf(0, 1, g.cellsize, job.gauge.lat);
    spot.cellHeightM = metresOf(1, 0, g.cellsize, job.gauge.lat);
    spot.precisionM = precisionMetres(job.gauge.lonStep, job.gauge.latStep, g.cellsize,
                                      spot.cellWidthM, spot.cellHeightM);
    Snap snap = snapGauge(job.data.flow, areas, gauge, settings, spot);
    // An area far larger than any river near the gauge may be in square metres or hectares:
    // tried so. (Only then: a small area divided by 100 would fit any hillslope.) Where both
    // units fit, the better fit is the unit: m2 first would take a catchment of a few
    // hillslope cells for a river whose area was given in hectares.
    std::string unitsTaken;
    if (snap.outcome == SnapOutcome::areaMismatch && !settings.noSnap &&
        *settings.area > 10 * snap.best.front().upa) {
        struct UnitFit {
            const char* unit;
            SnapSettings settings;
            Snap snap;
        };
        std::vector<UnitFit> fits;
        const double cellKm2 = spot.cellWidthM * spot.cellHeightM / 1e6;
        const std::pair<const char*, double> units[] = {{"m2", 1e6}, {"ha", 100}};
        for (const auto& [unit, factor] : units) {
            SnapSettings retry = settings;
            retry.area = *settings.area / factor;
            // No gauge measures a handful of cells: a unit that makes it one is no reading.
            if (*retry.area < kFewestUnitCells * cellKm2) continue;
            Snap again = snapGauge(job.data.flow, areas, gauge, retry, spot);
            if (again.outcome == SnapOutcome::snapped)
                fits.push_back({unit, retry, std::move(again)});
        }
        // The better fit first.
        std::sort(fits.begin(), fits.end(), [](const UnitFit& a, const UnitFit& b) {
            return std::fabs(*a.snap.relativeError) < std::fabs(*b.snap.relativeError);
        });
        if (!fits.empty()) {
            UnitFit& fit = fits.front();
            const auto [lon, lat] = centreOf(job, fit.snap.chosen.cell);
            const std::string as = floatText(*fit.settings.area);
            std::string other;
            if (fits.size() > 1)
                other = "; as " + std::string(fits[1].unit) + " (" +
                        floatText(*fits[1].settings.area) + " km2) it fits a cell of " +
                        floatText(fits[1].snap.chosen.upa) + " km2 less well (" +
                        fixedText(std::fabs(*fits[1].snap.relativeError) * 100, 1) + "% off)";
            if (!job.options.allowUnits)
                return job.fail(
                    "The area " + exactText(*settings.area) + " looks like " + fit.unit + ": as " +
                        as + " km2 the gauge snaps to " + exactText(lon) + " " + exactText(lat) +
                        " (row " + intText(fit.snap.chosen.cell.row) + " col " +
                        intText(fit.snap.chosen.cell.col) + "), " + floatText(fit.snap.chosen.upa) +
                        " km2 (" + fixedText(std::fabs(*fit.snap.relativeError) * 100, 1) +
                        "% off)" + other + ".",
                    {"  --area takes km2: give " + as + ", or take it so with --allow-units."});
            unitsTaken = "the area " + exactText(*settings.area) + " was taken as " + fit.unit +
                         ": " + as + " km2 (--allow-units)" + other + ".";
            settings = fit.settings;
            snap = std::move(fit.snap);
        }
    }
    const std::string radius = intText(settings.radius) + " cells";
    switch (snap.outcome) {
        case SnapOutcome::noCandidate: {
            // Cells whose direction is there but whose upstream area is not: the area raster
            // lacks data where the directions have it, which no wider circle mends.
            std::vector<std::string> details;
            const std::int64_t lacking = cellsLackingArea(job.data.flow, areas, gauge, settings);
            if (lacking > 0)
                details.push_back(
                    "  " + intText(lacking) +
                    (lacking == 1 ? " cell of the circle has" : " cells of the circle have") +
                    " a direction but no upstream area in " + job.data.rasters[kAreaTile].path +
                    ".");
            if (settings.area) {
                details.push_back("  widen the search with --radius.");
                return job.fail(
                    "No cell with data and an upstream area within " + radius + " of the gauge.",
                    std::move(details));
            }
            details.push_back("  widen the search with --radius or lower --min-area.");
            return job.fail("No stream cell (upstream area of at least " +
                                floatText(settings.minArea) + " km2) within " + radius +
                                " of the gauge.",
                            std::move(details));
        }
        case SnapOutcome::gaugeCellUnusable: {
            const std::string cell = "The gauge's own cell (row " + intText(gauge.row) + " col " +
                                     intText(gauge.col) + ")";
            if (isLandFlow(job.data.flow.at(gauge.row, gauge.col)))
                return job.fail(cell + " has a direction but no upstream area in " +
                                job.data.rasters[kAreaTile].path + ", and --no-snap keeps it.");
            return job.fail(cell + " has no data or is sea, and --no-snap keeps it.");
        }
        case SnapOutcome::areaMismatch: {
            std::vector<std::string> details{"  the best candidates:"};
            for (const Candidate& c : snap.best)
                details.push_back(candidateLine(job, c, *settings.area));
            if (std::fabs(snap.best.front().upa - *settings.area) <=
                settings.areaTolerance * *settings.area) {
                details.push_back(
                    "  if the gauge's position may be that far off, say so with "
                    "--position-error; or accept a larger error with --area-tol.");
                return job.fail("The cells whose upstream area lies within " +
                                    floatText(settings.areaTolerance * 100) + "% of " +
                                    floatText(*settings.area) +
                                    " km2 lie too far from the gauge: the most likely cell "
                                    "drains " +
                                    floatText(snap.chosen.upa) + " km2.",
                                std::move(details));
            }
            details.push_back(mismatchAdvice(*settings.area, snap.best.front().upa));
            return job.fail("No cell within " + radius +
                                " of the gauge has an upstream area "
                                "within " +
                                floatText(settings.areaTolerance * 100) + "% of " +
                                floatText(*settings.area) + " km2.",
                            std::move(details));
        }
        case SnapOutcome::ambiguous: {
            // The batch's row keeps the odds and the rival refused for.
            job.report.confidence = snap.confidence;
            job.report.rival = noteOf(job, *snap.rival, settings.area);
            std::vector<std::string> details{
                "  the best:", candidateLine(job, snap.chosen, *settings.area),
                "  the other river's best:", candidateLine(job, *snap.rival, *settings.area),
                "  give the gauge's position (--position-error) or area more exactly, or take "
                "the best with --accept-ambiguous."};
            return job.fail("Two rivers fit the gauge almost equally: the best cell is only " +
                                confidenceText(*snap.confidence) +
                                " against another river's (--min-confidence " +
                                floatText(settings.minConfidence) + ").",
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
    std::tie(r.snappedLon, r.snappedLat) = centreOf(job, r.snapped);
    r.movedCells = snap.chosen.distance;
    r.movedMetres = metresFromGauge(job, r.snapped);
    if (!unitsTaken.empty()) r.warnings.push_back(unitsTaken);
    if (settings.area && !settings.noSnap) {
        r.logLikelihood = snap.chosen.logLikelihood;
        r.confidence = snap.confidence;
        if (snap.rival) r.rival = noteOf(job, *snap.rival, settings.area);
        r.alongRiver = snap.alongRiver;
        if (snap.reachRival) {
            r.reachConfidence = snap.reachConfidence;
            r.reachRival = noteOf(job, *snap.reachRival, settings.area);
            if (snap.reachConfidence < kReachWarnOdds) {
                const std::int64_t steps = snap.reachRivalSteps;
                r.warnings.push_back(
                    "another reach of the same river is almost as likely (" +
                    confidenceText(snap.reachConfidence) + "): " + floatText(snap.reachRival->upa) +
                    " km2 " + intText(steps < 0 ? -steps : steps) + " cells " +
                    (steps < 0 ? "downstream" : "upstream") + " past a confluence, against " +
                    floatText(snap.chosen.upa) +
                    " km2 here; check the gauge's position and area (--area-error says how "
                    "good the area is).");
            }
        }
        if (*snap.confidence < settings.minConfidence)
            r.warnings.push_back(
                "another river is almost as likely (" + confidenceText(*snap.confidence) +
                ", below --min-confidence " + floatText(settings.minConfidence) +
                "): " + floatText(snap.rival->upa) + " km2 at row " +
                intText(snap.rival->cell.row) + " col " + intText(snap.rival->cell.col) + ", " +
                fixedText(snap.rival->distance, 1) + " cells away; taken by --accept-ambiguous.");
    }
    if (snap.bestMatch) r.bestMatch = noteOf(job, *snap.bestMatch, settings.area);
    if (snap.gaugeDrains)
        r.warnings.push_back("the gauge's cell drains " + floatText(*snap.gaugeDrains) +
                             " km2; it was moved to a river of " + floatText(snap.chosen.upa) +
                             " km2 " + fixedText(snap.chosen.distance, 1) +
                             " cells away: give the gauge's area with --area.");
    if (snap.largerRiver) {
        r.largerRiver = noteOf(job, *snap.largerRiver, settings.area);
        r.warnings.push_back("a larger river, " + floatText(snap.largerRiver->upa) + " km2, lies " +
                             fixedText(snap.largerRiver->distance, 1) +
                             " cells away; give the gauge's area with --area to choose by area.");
    }
    if (settings.noSnap && settings.area && std::fabs(*snap.relativeError) > settings.areaTolerance)
        r.warnings.push_back("the gauge cell's upstream area " + floatText(r.upa) +
                             " km2 differs from the reported " + floatText(*settings.area) +
                             " km2 by more than " + floatText(settings.areaTolerance * 100) + "%.");
    double count = 0;
    if (!job.data.rasters[kCountTile].read(r.snapped.row, 1, r.snapped.col, 1, &count, error))
        return job.fail(error);
    const std::string& countPath = job.data.rasters[kCountTile].path;
    if (std::isnan(count)) {
        r.warnings.push_back(countPath +
                             " has no upstream cell count at the snapped cell; the catchment's "
                             "completeness is not checked.");
        return true;
    }
    if (count != std::trunc(count) || count < 1 || count > 2147483647.0)
        return job.fail(countPath + ": upstream count " + exactText(count) + " at row " +
                        intText(r.snapped.row) + " col " + intText(r.snapped.col) +
                        " (the snapped cell) is not a count of cells (1 to 2147483647).");
    r.upg = static_cast<std::int64_t>(count);
    return true;
}

}  // namespace topoprep::catchment

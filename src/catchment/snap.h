// Moving a gauge onto its river: the cell that takes the gauge, chosen within a circle of
// cells around the cell that contains it, by distance to a stream or by the upstream area
// the gauge's agency reports.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "catchment/flow_codes.h"

namespace topoprep::catchment {

struct CellPos {
    std::int64_t row = 0;
    std::int64_t col = 0;
    bool operator==(const CellPos&) const = default;
};

// Upstream areas (km2, NaN for no data) of a window of the raster.
struct AreaWindow {
    std::int64_t row0 = 0, col0 = 0, rows = 0, cols = 0;
    std::vector<double> upa;

    double at(std::int64_t row, std::int64_t col) const {
        return upa[static_cast<std::size_t>((row - row0) * cols + (col - col0))];
    }
};

// The window of the circle of `radius` cells around `centre`, cut to the raster.
AreaWindow circleWindow(CellPos centre, std::int64_t radius, std::int64_t nrows,
                        std::int64_t ncols);

struct SnapSettings {
    std::int64_t radius = 10;
    double minArea = 1;           // km2; a stream cell's least upstream area
    std::optional<double> area;   // km2, as the gauge's agency reports it
    double areaTolerance = 0.25;  // largest |relative error| of the chosen cell's area
    // The reported area's relative error as the user states it (0: exact); none: the mix
    // that gauge lists hold (kAreaErrors).
    std::optional<double> areaError;
    // Metres, the scale of the gauge position's error; 0: a cell (the dataset's own river
    // line) combined with the precision its coordinates are written with.
    double positionError = 0;
    double minConfidence = 20;     // the chosen river against another one, at least
    bool acceptAmbiguous = false;  // take the best cell whatever its confidence
    bool noSnap = false;           // keep the cell that contains the gauge
};

// Where the gauge lies in its cell and how large a cell is there, for its position's
// likelihood.
struct GaugeSpot {
    double row = 0.5, col = 0.5;  // from the cell's north-west corner, in cells (0 to 1)
    double cellWidthM = 30, cellHeightM = 30;
    // The standard deviation, in metres, of the rounding of the coordinates as they were
    // written (0 when they were written finely).
    double precisionM = 0;
};

// The standard deviation in metres of coordinates rounded to steps of `lonStep` and
// `latStep` degrees (a uniform error of half a step either way), on cells of `cellsize`
// degrees and of the given size in metres.
double precisionMetres(double lonStep, double latStep, double cellsize, double cellWidthM,
                       double cellHeightM);

// The position's error: Student's t in two dimensions with this many degrees of freedom, so
// that a gauge several cells off is unlikely, not impossible.
inline constexpr double kPositionTails = 3;

// The reported areas' errors without --area-error, as gauge lists hold them: a share of
// them exact to about half a per cent (an area taken from a like dataset), most within a
// few per cent, some 10 to 20 % off. Each: its share and its relative error.
struct AreaErrorPart {
    double share, error;
};
inline constexpr AreaErrorPart kAreaErrors[] = {{0.35, 0.005}, {0.35, 0.06}, {0.30, 0.15}};

struct Candidate {
    CellPos cell;
    double upa = 0;       // km2
    double distance = 0;  // cells, between cell centres
    double mismatch = 0;  // |ln(upa / area)|, with an area
    // With an area: the log-likelihood of the gauge's position and area were the gauge
    // here; the position's error a 2-D Student's t (kPositionTails), the area's a mix of
    // normals on the log scale (kAreaErrors), or one of --area-error.
    double logLikelihood = 0;
    double positionLogLikelihood = 0;  // its position's part
};

// Without an area, a stream this many times larger than the chosen cell's within the circle
// is told: the gauge may belong to it.
inline constexpr double kLargerRiverFactor = 5;

// Without an area, a gauge's cell that drains at least this part of --min-area is a stream
// of its own, which the gauge may measure rather than the river chosen.
inline constexpr double kSmallStreamFraction = 0.05;

// The likelihood ratio reported as certain: no other river is anywhere near as likely.
inline constexpr double kCertain = 1e12;

// Below these odds against another reach of its own river (past a confluence), a gauge's
// cell is taken with a warning that names that reach: the record cannot tell them apart
// (bench/run-allocation-bench: it leaves 4-5 % of the gauges with an area silently
// wrong, against 9-10 % unwarned, and warns of 15-18 % that are right).
inline constexpr double kReachWarnOdds = 3;

// Two cells whose catchments overlap this much (IoU; along one river, the ratio of their
// upstream areas) are one answer: cells along a reach between confluences.
inline constexpr double kSameCatchment = 0.95;
// The cells of the chosen reach the cell told is taken from: within this of the area of the
// reach's cell of most weight (the reach reaches 5 % either way, which would let the cell
// told drift to one end of it).
inline constexpr double kReachCentre = 0.975;

enum class SnapOutcome {
    snapped,
    noCandidate,       // no stream cell (or, with an area, no cell with data) in the circle
    areaMismatch,      // the best cell's area lies beyond the tolerance
    ambiguous,         // another river is nearly as likely as the best cell's
    gaugeCellUnusable  // --no-snap on a cell of no data or sea
};

struct Snap {
    SnapOutcome outcome = SnapOutcome::noCandidate;
    Candidate chosen;
    // With an area: the three best matches by area alone, best first.
    std::vector<Candidate> best;
    // With an area: (upa - area) / area at the chosen cell.
    std::optional<double> relativeError;
    // With an area: the cell of the circle that matches best, when it is not the chosen one.
    std::optional<Candidate> bestMatch;
    // With an area: the cell of another river (neither upstream nor downstream of the
    // chosen one) whose reach is the most likely, and how many times less likely its reach
    // is than the chosen cell's (at most kCertain).
    std::optional<Candidate> rival;
    std::optional<double> confidence;
    // With an area: the heaviest reach of the chosen cell's own river that is another answer
    // (past a confluence upstream or downstream), its flow steps from the chosen cell
    // (positive upstream) and the odds of the chosen reach against it.
    std::optional<Candidate> reachRival;
    std::int64_t reachRivalSteps = 0;
    double reachConfidence = kCertain;
    // With an area: flow steps from where the gauge's position meets the chosen river (its
    // nearest cell of a comparable area) to the chosen cell; positive downstream.
    std::int64_t alongRiver = 0;
    // Without an area: the nearest stream cell of at least kLargerRiverFactor times the
    // chosen cell's upstream area (ties: the larger, then row-major order).
    std::optional<Candidate> largerRiver;
    // Without an area: what the gauge's cell drains (km2; the most of its neighbours' when
    // it has no data), when neither it nor a neighbour drains --min-area and the chosen
    // stream is more than kLargerRiverFactor times larger than they; or when the gauge's
    // cell is a stream of its own under --min-area (at least kSmallStreamFraction of it)
    // and the chosen stream that much larger: a gauge on a hillslope or a small stream
    // moved to a river it may not measure.
    std::optional<double> gaugeDrains;
};

// Chooses the gauge's cell. Candidates have data and are no sea. Without an area the
// nearest stream cell wins (ties: the larger area, then row-major order). With one, the
// answer is a reach, not a cell: each cell weighs the likelihood of every cell whose
// catchment is practically its own (kSameCatchment), and the cell of most weight wins
// (ties: the more likely, the nearer, then row-major order); it is refused when its area
// lies beyond the tolerance, or, unless accepted, when another river's reach weighs more
// than 1/minConfidence of it. `flow` tells which cells drain through which.
Snap snapGauge(FlowCodes& flow, const AreaWindow& areas, CellPos gauge,
               const SnapSettings& settings, const GaugeSpot& spot = {});

}  // namespace topoprep::catchment

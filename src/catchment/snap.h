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
    double areaTolerance = 0.10;  // largest |relative error| of the area
    bool noSnap = false;          // keep the gauge's own cell
};

struct Candidate {
    CellPos cell;
    double upa = 0;       // km2
    double distance = 0;  // cells, between cell centres
    double mismatch = 0;  // |ln(upa / area)|, with an area
    double score = 0;     // with an area: distance / radius + mismatch / ln(1 + tolerance)
};

// Without an area, a stream this many times larger than the chosen cell's within the circle
// is told: the gauge may belong to it.
inline constexpr double kLargerRiverFactor = 5;

enum class SnapOutcome {
    snapped,
    noCandidate,       // no stream cell (or, with an area, no cell with data) in the circle
    areaMismatch,      // the best cell's area lies beyond the tolerance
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
    // Without an area: the nearest stream cell of at least kLargerRiverFactor times the
    // chosen cell's upstream area (ties: the larger, then row-major order).
    std::optional<Candidate> largerRiver;
};

// Chooses the gauge's cell. Candidates have data and are no sea. Without an area the
// nearest stream cell wins (ties: the larger area, then row-major order). With one, the
// cells whose area lies within the tolerance compete, and the smallest score wins (ties:
// the nearer, then row-major order), so that distance and area mismatch weigh alike over
// the ranges the user allowed; none within it is an areaMismatch.
Snap snapGauge(FlowCodes& flow, const AreaWindow& areas, CellPos gauge,
               const SnapSettings& settings);

}  // namespace topoprep::catchment

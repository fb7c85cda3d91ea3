#include "catchment/snap.h"

#include <algorithm>
#include <cmath>

namespace topoprep::catchment {

AreaWindow circleWindow(CellPos centre, std::int64_t radius, std::int64_t nrows,
                        std::int64_t ncols) {
    AreaWindow window;
    window.row0 = std::max<std::int64_t>(0, centre.row - radius);
    window.col0 = std::max<std::int64_t>(0, centre.col - radius);
    window.rows = std::min(nrows, centre.row + radius + 1) - window.row0;
    window.cols = std::min(ncols, centre.col + radius + 1) - window.col0;
    return window;
}

namespace {

bool rowMajorBefore(const CellPos& a, const CellPos& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
}

// Without an area: nearer, then larger area, then row-major.
bool nearerStream(const Candidate& a, const Candidate& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    if (a.upa != b.upa) return a.upa > b.upa;
    return rowMajorBefore(a.cell, b.cell);
}

// With an area: better match, then nearer, then row-major.
bool betterMatch(const Candidate& a, const Candidate& b) {
    if (a.mismatch != b.mismatch) return a.mismatch < b.mismatch;
    if (a.distance != b.distance) return a.distance < b.distance;
    return rowMajorBefore(a.cell, b.cell);
}

// Among the cells within the tolerance: lower score, then nearer, then row-major.
bool betterScore(const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.distance != b.distance) return a.distance < b.distance;
    return rowMajorBefore(a.cell, b.cell);
}

}  // namespace

Snap snapGauge(FlowCodes& flow, const AreaWindow& areas, CellPos gauge,
               const SnapSettings& settings) {
    Snap snap;
    auto candidateAt = [&](CellPos cell) {
        Candidate c;
        c.cell = cell;
        c.upa = areas.at(cell.row, cell.col);
        const double dr = static_cast<double>(cell.row - gauge.row);
        const double dc = static_cast<double>(cell.col - gauge.col);
        c.distance = std::sqrt(dr * dr + dc * dc);
        if (settings.area) {
            // A cell without a positive area matches no reported area.
            c.mismatch = c.upa > 0 ? std::fabs(std::log(c.upa / *settings.area)) : HUGE_VAL;
            const double radius = std::max<double>(1, static_cast<double>(settings.radius));
            c.score = c.distance / radius + c.mismatch / std::log1p(settings.areaTolerance);
        }
        return c;
    };
    auto usable = [&](CellPos cell) {
        return isLandFlow(flow.at(cell.row, cell.col)) && !std::isnan(areas.at(cell.row, cell.col));
    };

    std::vector<Candidate> candidates;
    if (settings.noSnap) {
        if (!usable(gauge)) {
            snap.outcome = SnapOutcome::gaugeCellUnusable;
            return snap;
        }
        candidates.push_back(candidateAt(gauge));
    } else {
        const double limit = static_cast<double>(settings.radius);
        for (std::int64_t row = areas.row0; row < areas.row0 + areas.rows; ++row) {
            for (std::int64_t col = areas.col0; col < areas.col0 + areas.cols; ++col) {
                const CellPos cell{row, col};
                if (!usable(cell)) continue;
                const Candidate c = candidateAt(cell);
                if (c.distance > limit) continue;
                if (!settings.area && !(c.upa >= settings.minArea)) continue;
                if (settings.area && c.mismatch == HUGE_VAL) continue;
                candidates.push_back(c);
            }
        }
    }
    if (candidates.empty()) {
        snap.outcome = SnapOutcome::noCandidate;
        return snap;
    }
    if (!settings.area) {
        snap.chosen = *std::min_element(candidates.begin(), candidates.end(), nearerStream);
        snap.outcome = SnapOutcome::snapped;
        for (const Candidate& c : candidates) {
            if (!(c.upa >= kLargerRiverFactor * snap.chosen.upa)) continue;
            if (!snap.largerRiver || nearerStream(c, *snap.largerRiver)) snap.largerRiver = c;
        }
        return snap;
    }
    const double area = *settings.area;
    auto within = [&](const Candidate& c) {
        return std::fabs((c.upa - area) / area) <= settings.areaTolerance;
    };
    const Candidate* scored = nullptr;
    for (const Candidate& c : candidates)
        if (within(c) && (scored == nullptr || betterScore(c, *scored))) scored = &c;
    const Candidate winner = scored != nullptr ? *scored : Candidate{};
    const std::size_t keep = std::min<std::size_t>(3, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                      candidates.end(), betterMatch);
    snap.best.assign(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep));
    // --no-snap keeps its cell and only warns of a mismatch.
    snap.chosen = scored != nullptr ? winner : snap.best.front();
    snap.relativeError = (snap.chosen.upa - area) / area;
    if (scored == nullptr && !settings.noSnap) {
        snap.outcome = SnapOutcome::areaMismatch;
        return snap;
    }
    if (!(snap.best.front().cell == snap.chosen.cell)) snap.bestMatch = snap.best.front();
    snap.outcome = SnapOutcome::snapped;
    return snap;
}

}  // namespace topoprep::catchment

#include "catchment/snap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "network/directions.h"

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

double precisionMetres(double lonStep, double latStep, double cellsize, double cellWidthM,
                       double cellHeightM) {
    if (!(cellsize > 0)) return 0;
    const double east = lonStep / std::sqrt(12.0) * cellWidthM / cellsize;
    const double north = latStep / std::sqrt(12.0) * cellHeightM / cellsize;
    return std::sqrt((east * east + north * north) / 2);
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

// With an area: more likely, then nearer, then row-major.
bool moreLikely(const Candidate& a, const Candidate& b) {
    if (a.logLikelihood != b.logLikelihood) return a.logLikelihood > b.logLikelihood;
    if (a.distance != b.distance) return a.distance < b.distance;
    return rowMajorBefore(a.cell, b.cell);
}

// How the cells of the circle's window lie along the flow against the chosen cell: found by
// following the flow down from each, each cell followed once.
struct FlowRelations {
    enum Kind : std::uint8_t { unknown, chosen, upstream, downstream, apart };

    FlowRelations(FlowCodes& flow, const AreaWindow& window, CellPos target)
        : flow(flow),
          window(window),
          kinds(static_cast<std::size_t>(window.rows * window.cols), unknown),
          steps(kinds.size(), 0) {
        // A path may leave the window and come back; beyond this many steps outside it,
        // it is taken not to.
        outsideSteps = window.rows + window.cols;
        at(target) = chosen;
        std::int64_t k = 0, outside = 0;
        for (CellPos cell = target; next(cell) && outside <= outsideSteps;) {
            ++k;
            if (!inside(cell)) {
                ++outside;
                continue;
            }
            if (at(cell) != unknown) break;  // a closed loop back to the chosen cell
            at(cell) = downstream;
            stepsAt(cell) = -k;
        }
    }

    // The kind of a cell of the window, and its flow steps to the chosen cell (positive
    // upstream of it, negative downstream).
    Kind kindOf(CellPos cell) {
        if (at(cell) != unknown) return static_cast<Kind>(at(cell));
        path.clear();
        pathSteps.clear();
        Kind found = apart;
        std::int64_t walked = 0, beyond = 0, outside = 0;
        for (CellPos c = cell;; ++walked) {
            if (inside(c)) {
                const Kind k = static_cast<Kind>(at(c));
                if (k == chosen || k == upstream) {
                    found = upstream;
                    beyond = k == chosen ? 0 : stepsAt(c);
                    break;
                }
                if (k != unknown) break;
                path.push_back(c);
                pathSteps.push_back(walked);
                at(c) = apart;  // so that a closed loop ends here
            } else if (++outside > outsideSteps) {
                break;
            }
            if (!next(c)) break;
        }
        for (std::size_t i = 0; i < path.size(); ++i) {
            at(path[i]) = found;
            if (found == upstream) stepsAt(path[i]) = walked - pathSteps[i] + beyond;
        }
        return static_cast<Kind>(at(cell));
    }
    std::int64_t stepsOf(CellPos cell) { return stepsAt(cell); }

private:
    bool inside(CellPos c) const {
        return c.row >= window.row0 && c.row < window.row0 + window.rows && c.col >= window.col0 &&
               c.col < window.col0 + window.cols;
    }
    std::uint8_t& at(CellPos c) {
        return kinds[static_cast<std::size_t>((c.row - window.row0) * window.cols + c.col -
                                              window.col0)];
    }
    std::int64_t& stepsAt(CellPos c) {
        return steps[static_cast<std::size_t>((c.row - window.row0) * window.cols + c.col -
                                              window.col0)];
    }
    // The next cell down the flow, false where the flow ends or leaves the raster.
    bool next(CellPos& c) {
        const std::uint8_t code = flow.at(c.row, c.col);
        if (code < 1 || code > 8) return false;
        const CellPos down{c.row + topoprep::kRowStep[code - 1],
                           c.col + topoprep::kColStep[code - 1]};
        if (down.row < 0 || down.row >= flow.nrows || down.col < 0 || down.col >= flow.ncols)
            return false;
        c = down;
        return true;
    }

    FlowCodes& flow;
    const AreaWindow& window;
    std::vector<std::uint8_t> kinds;
    std::vector<std::int64_t> steps;
    std::vector<CellPos> path;
    std::vector<std::int64_t> pathSteps;
    std::int64_t outsideSteps = 0;
};

// How much the catchments of two candidates on one flow path overlap (IoU): the ratio of
// their upstream areas.
double overlapOf(double upa, double other) {
    return std::min(upa, other) / std::max(upa, other);
}

// Follows candidate `i` down its flow inside the window while the catchment stays
// practically its own (kSameCatchment), calling `meet` with each candidate met; `index`
// holds each window cell's candidate, -1 for none.
template <class Meet>
void followReach(FlowCodes& flow, const AreaWindow& window,
                 const std::vector<Candidate>& candidates, const std::vector<std::int64_t>& index,
                 std::size_t i, Meet meet) {
    CellPos c = candidates[i].cell;
    const std::int64_t longest = window.rows * window.cols;
    for (std::int64_t step = 0; step < longest; ++step) {
        const std::uint8_t code = flow.at(c.row, c.col);
        if (code < 1 || code > 8) break;
        c = {c.row + topoprep::kRowStep[code - 1], c.col + topoprep::kColStep[code - 1]};
        if (c.row < window.row0 || c.row >= window.row0 + window.rows || c.col < window.col0 ||
            c.col >= window.col0 + window.cols)
            break;
        // Until the area has grown past kSameCatchment on the way down.
        if (!(candidates[i].upa >= kSameCatchment * window.at(c.row, c.col))) break;
        const std::int64_t j = index[static_cast<std::size_t>((c.row - window.row0) * window.cols +
                                                              c.col - window.col0)];
        if (j >= 0 && static_cast<std::size_t>(j) != i) meet(static_cast<std::size_t>(j));
    }
}

std::vector<std::int64_t> windowIndex(const AreaWindow& window,
                                      const std::vector<Candidate>& candidates) {
    std::vector<std::int64_t> index(static_cast<std::size_t>(window.rows * window.cols), -1);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CellPos c = candidates[i].cell;
        index[static_cast<std::size_t>((c.row - window.row0) * window.cols + c.col - window.col0)] =
            static_cast<std::int64_t>(i);
    }
    return index;
}

// Each candidate's weight: the sum of the likelihoods (relative to the most likely) of the
// candidates whose catchment is practically its own: those down its flow, or whose flow
// passes it, found by following each candidate down.
std::vector<double> reachMasses(FlowCodes& flow, const AreaWindow& window,
                                const std::vector<Candidate>& candidates,
                                const std::vector<std::int64_t>& index) {
    double most = -HUGE_VAL;
    for (const Candidate& c : candidates)
        most = std::max(most, c.logLikelihood);
    std::vector<double> weight(candidates.size()), mass(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        weight[i] = std::exp(candidates[i].logLikelihood - most);
        mass[i] = weight[i];
    }
    for (std::size_t i = 0; i < candidates.size(); ++i)
        followReach(flow, window, candidates, index, i, [&](std::size_t j) {
            mass[i] += weight[j];
            mass[j] += weight[i];
        });
    return mass;
}

}  // namespace

Snap snapGauge(FlowCodes& flow, const AreaWindow& areas, CellPos gauge,
               const SnapSettings& settings, const GaugeSpot& spot) {
    Snap snap;
    // Without --position-error: a cell for the dataset's own river line, and the rounding
    // of the coordinates as written.
    const double cellM = std::max(spot.cellWidthM, spot.cellHeightM);
    const double sigmaMetres = settings.positionError > 0
                                   ? settings.positionError
                                   : std::sqrt(cellM * cellM + spot.precisionM * spot.precisionM);
    // An area stated exact is still a float of a raster: half a per cent at the least.
    const double given = settings.areaError ? std::log1p(std::max(*settings.areaError, 0.005)) : 0;
    auto areaLogLikelihood = [&](double z) {
        if (settings.areaError) return -0.5 * (z / given) * (z / given) - std::log(given);
        double sum = 0;
        for (const AreaErrorPart& part : kAreaErrors) {
            const double sigma = std::log1p(part.error);
            sum += part.share / sigma * std::exp(-0.5 * (z / sigma) * (z / sigma));
        }
        return sum > 0 ? std::log(sum) : -HUGE_VAL;
    };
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
            const double north = (dr + 0.5 - spot.row) * spot.cellHeightM / sigmaMetres;
            const double east = (dc + 0.5 - spot.col) * spot.cellWidthM / sigmaMetres;
            c.positionLogLikelihood = -(kPositionTails + 2) / 2 *
                                      std::log1p((north * north + east * east) / kPositionTails);
            c.logLikelihood = c.positionLogLikelihood + areaLogLikelihood(c.mismatch);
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
        if (settings.noSnap) return snap;
        // What the gauge's cell and its neighbours drain, the most of them.
        double near = std::numeric_limits<double>::quiet_NaN();
        for (std::int64_t row = gauge.row - 1; row <= gauge.row + 1; ++row)
            for (std::int64_t col = gauge.col - 1; col <= gauge.col + 1; ++col)
                if (row >= areas.row0 && row < areas.row0 + areas.rows && col >= areas.col0 &&
                    col < areas.col0 + areas.cols && !std::isnan(areas.at(row, col)))
                    near =
                        std::isnan(near) ? areas.at(row, col) : std::max(near, areas.at(row, col));
        const double own = areas.at(gauge.row, gauge.col);
        // A hillslope or small stream with no stream beside it; or the gauge's cell on a
        // stream of its own under --min-area, beside a river.
        if ((near < settings.minArea && snap.chosen.upa > kLargerRiverFactor * near) ||
            (own < settings.minArea && own >= settings.minArea * kSmallStreamFraction &&
             snap.chosen.upa > kLargerRiverFactor * own))
            snap.gaugeDrains = std::isnan(own) ? near : own;
        return snap;
    }
    const double area = *settings.area;
    const std::vector<std::int64_t> index = windowIndex(areas, candidates);
    const std::vector<double> mass = reachMasses(flow, areas, candidates, index);
    double reachMass = 0;  // the chosen reach's, that of its heaviest cell
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (mass[i] > mass[best] ||
            (mass[i] == mass[best] && moreLikely(candidates[i], candidates[best])))
            best = i;
    // The cell told: the gauge's own where it lies on that reach (a gauge placed on its
    // river stays where it was put), else the reach's most likely cell near its centre
    // (kReachCentre), whose area fits best: the answer is the same.
    {
        std::size_t within = best;
        auto consider = [&](std::size_t j) {
            if (candidates[within].cell == gauge) return;
            if (candidates[j].cell == gauge) {
                within = j;
                return;
            }
            if (overlapOf(candidates[j].upa, candidates[best].upa) >= kReachCentre &&
                moreLikely(candidates[j], candidates[within]))
                within = j;
        };
        followReach(flow, areas, candidates, index, best, consider);
        // Upstream of it: only cells of nearly its area can reach it within the reach.
        const double upa = candidates[best].upa;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (candidates[i].upa >= kSameCatchment * upa && candidates[i].upa <= upa)
                followReach(flow, areas, candidates, index, i, [&](std::size_t j) {
                    if (j == best) consider(i);
                });
        reachMass = mass[best];
        best = within;
    }
    snap.chosen = candidates[best];
    snap.relativeError = (snap.chosen.upa - area) / area;
    if (!settings.noSnap) {
        // The rival: the cell of most weight whose catchment shares no cell with the chosen
        // one's. Where the gauge's position meets the chosen river: its nearest cell within
        // a factor of two of the chosen cell's area, upstream or downstream.
        FlowRelations relations(flow, areas, snap.chosen.cell);
        const Candidate* meets = nullptr;
        double meetsLikelihood = 0;
        std::optional<std::size_t> rival, reachRival;
        auto heavier = [&](std::size_t i, const std::optional<std::size_t>& than) {
            return !than || mass[i] > mass[*than] ||
                   (mass[i] == mass[*than] && moreLikely(candidates[i], candidates[*than]));
        };
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& c = candidates[i];
            const auto kind = relations.kindOf(c.cell);
            if (kind == FlowRelations::apart) {
                if (heavier(i, rival)) rival = i;
                continue;
            }
            // Another reach of the same river: past a confluence up or down.
            if (overlapOf(c.upa, snap.chosen.upa) < kSameCatchment && heavier(i, reachRival))
                reachRival = i;
            if (c.upa > 2 * snap.chosen.upa || c.upa < 0.5 * snap.chosen.upa) continue;
            const double position = c.positionLogLikelihood;
            if (meets == nullptr || position > meetsLikelihood ||
                (position == meetsLikelihood && c.distance < meets->distance)) {
                meets = &c;
                meetsLikelihood = position;
            }
        }
        if (meets != nullptr) snap.alongRiver = relations.stepsOf(meets->cell);
        double ratio = HUGE_VAL;
        if (rival) {
            snap.rival = candidates[*rival];
            ratio = reachMass / mass[*rival];
        }
        snap.confidence = !(ratio < kCertain) ? kCertain : ratio;
        if (reachRival) {
            snap.reachRival = candidates[*reachRival];
            snap.reachRivalSteps = relations.stepsOf(snap.reachRival->cell);
            snap.reachConfidence = std::min(kCertain, reachMass / mass[*reachRival]);
        }
    }
    const std::size_t keep = std::min<std::size_t>(3, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                      candidates.end(), betterMatch);
    snap.best.assign(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep));
    if (!(snap.best.front().cell == snap.chosen.cell)) snap.bestMatch = snap.best.front();
    // --no-snap keeps its cell and only warns of a mismatch.
    if (!settings.noSnap && std::fabs(*snap.relativeError) > settings.areaTolerance)
        snap.outcome = SnapOutcome::areaMismatch;
    else if (!settings.noSnap && !settings.acceptAmbiguous &&
             *snap.confidence < settings.minConfidence)
        snap.outcome = SnapOutcome::ambiguous;
    else
        snap.outcome = SnapOutcome::snapped;
    return snap;
}

}  // namespace topoprep::catchment

// allocation_bench: how often topoprep-catchment puts a gauge on its own river, on a real
// direction raster. True gauges are river cells of every size (log-uniform from 100 upstream
// cells); each is given as an agency would give it: its position moved 0.5, 1.5, 3 and 6
// cells in a random direction, or its coordinates rounded to 3 decimals as published lists
// give them, its area off by 0, 5 or 15 % (either sign) or not given. The gauge's cell is
// then chosen as the command chooses it (snapGauge, the command's defaults), and compared
// with the true one by their catchments: right when they overlap with an IoU of at least
// 0.95, on another river when they are disjoint, else off along the same river; refused
// when the command refuses. "Silently wrong" is the last two, with status 0. Rounded
// coordinates widen the position's error as the command widens it for coordinates written so.
// Usage: allocation_bench DIR_RASTER GAUGES SEED [--area-error-given]
//        [POSITION_ERROR_M MIN_CONFIDENCE AREA_ERROR]
// (--area-error-given: each gauge's area error stated as it is, as a list's area_error
// column does; the last three in place of the command's defaults)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "catchment/flow_codes.h"
#include "catchment/report.h"
#include "catchment/snap.h"
#include "gis/cell_area.h"
#include "gis/gdal_session.h"
#include "network/directions.h"
#include "raster/raster.h"

using topoprep::kColStep;
using topoprep::kDirectionTile;
using topoprep::kRowStep;
using topoprep::TileHeader;
using namespace topoprep::catchment;
using topoprep::rasters::openRaster;
using topoprep::rasters::Raster;

namespace {

struct Network {
    std::int64_t nrows = 0, ncols = 0;
    double west = 0, north = 0, cellsize = 0;
    double cellWidthM = 0, cellHeightM = 0;  // at the raster's middle
    std::vector<double> values;              // the direction raster as read
    std::vector<std::uint8_t> codes;
    std::vector<std::int64_t> counts;  // upstream cells, the cell itself included
    std::vector<double> areas;         // km2, NaN off land

    // Gives the index of the cell that cell i drains into, or -1 when its code is not 1 to 8 or
    // the step leaves the raster. The column test is needed because flat indices would wrap: with
    // 100 columns, a step right from row 2, column 99 would give 300, which is row 3, column 0.
    std::int64_t down(std::int64_t i) const {
        const std::uint8_t code = codes[static_cast<std::size_t>(i)];
        if (code < 1 || code > 8) return -1;
        const std::int64_t r = i / ncols + kRowStep[code - 1];
        const std::int64_t c = i % ncols + kColStep[code - 1];
        if (r < 0 || r >= nrows || c < 0 || c >= ncols) return -1;
        return r * ncols + c;
    }
    std::int64_t count(std::int64_t i) const { return counts[static_cast<std::size_t>(i)]; }
    // Whether `upper` drains through `lower` (or is it).
    bool drainsThrough(std::int64_t upper, std::int64_t lower) const {
        // On a network without closed loops counts grow on the way down, so once a cell's count
        // exceeds that of `lower`, `lower` cannot lie further on. This ends the walk early instead
        // of following the river to its mouth.
        const std::int64_t limit = count(lower);
        for (std::int64_t i = upper; i >= 0 && count(i) <= limit; i = down(i))
            if (i == lower) return true;
        return false;
    }
};

bool load(const char* path, Network& net) {
    topoprep::gis::startGdal(std::int64_t{256} << 20);
    Raster dir;
    std::string error;
    if (!openRaster(path, kDirectionTile, dir, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const TileHeader& g = dir.info.geometry;
    net.nrows = g.nrows;
    net.ncols = g.ncols;
    net.west = g.xllcorner;
    net.cellsize = g.cellsize;
    net.north = g.yllcorner + g.cellsize * static_cast<double>(g.nrows);
    const double middle = g.yllcorner + g.cellsize * static_cast<double>(g.nrows) / 2;
    net.cellWidthM = metresOf(0, 1, g.cellsize, middle);
    net.cellHeightM = metresOf(1, 0, g.cellsize, middle);
    const auto cells = static_cast<std::size_t>(g.nrows * g.ncols);
    net.values.resize(cells);
    if (!dir.read(0, g.nrows, 0, g.ncols, net.values.data(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    net.codes.reserve(cells);
    for (double value : net.values)
        net.codes.push_back(flowCodeOf(value));
    std::vector<std::uint8_t> inflows(cells, 0);
    for (std::size_t i = 0; i < cells; ++i)
        if (const std::int64_t d = net.down(static_cast<std::int64_t>(i)); d >= 0)
            ++inflows[static_cast<std::size_t>(d)];
    net.counts.assign(cells, 1);
    net.areas.assign(cells, std::nan(""));
    for (std::size_t i = 0; i < cells; ++i)
        if (isLandFlow(net.codes[i]))
            net.areas[i] = topoprep::gis::rowCellAreaKm2(g, static_cast<std::int64_t>(i) / g.ncols);
    std::vector<std::int64_t> ready;
    for (std::size_t i = 0; i < cells; ++i)
        if (inflows[i] == 0) ready.push_back(static_cast<std::int64_t>(i));
    while (!ready.empty()) {
        const std::int64_t i = ready.back();
        ready.pop_back();
        const std::int64_t d = net.down(i);
        if (d < 0) continue;
        const auto di = static_cast<std::size_t>(d), ii = static_cast<std::size_t>(i);
        net.counts[di] += net.counts[ii];
        if (!std::isnan(net.areas[ii])) net.areas[di] += net.areas[ii];
        if (--inflows[di] == 0) ready.push_back(d);
    }
    return true;
}

// The values index the tallies and follow the order of the printed columns; kVerdicts is their
// number and sizes the arrays.
enum Verdict { kRight, kAnotherRiver, kOff, kRefused, kVerdicts };
const char* const kVerdictNames[kVerdicts] = {"right", "another river", "same river off",
                                              "refused"};

}  // namespace

int main(int argc, char** argv) {
    const bool areaErrorGiven = argc > 4 && std::string(argv[4]) == "--area-error-given";
    if (areaErrorGiven) {
        for (int i = 4; i + 1 < argc; ++i)
            argv[i] = argv[i + 1];
        --argc;
    }
    if (argc != 4 && argc != 7) {
        std::fprintf(stderr,
                     "usage: allocation_bench DIR_RASTER GAUGES SEED [--area-error-given] "
                     "[POSITION_ERROR_M MIN_CONFIDENCE AREA_ERROR]\n");
        return 2;
    }
    Network net;
    if (!load(argv[1], net)) return 1;
    const int wanted = std::atoi(argv[2]);
    std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));

    // Gauges on rivers of every size: cells of at least 100 upstream cells, bucketed by
    // the binary logarithm of their count, a bucket drawn first. Cells near the edge are
    // left out, so that every displaced gauge and its circle lie inside.
    const std::int64_t margin = 40;
    std::vector<std::vector<std::int64_t>> buckets;
    for (std::int64_t i = 0; i < net.nrows * net.ncols; ++i) {
        const std::int64_t r = i / net.ncols, c = i % net.ncols;
        if (r < margin || c < margin || r >= net.nrows - margin || c >= net.ncols - margin)
            continue;
        if (!isLandFlow(net.codes[static_cast<std::size_t>(i)]) || net.count(i) < 100) continue;
        const auto b = static_cast<std::size_t>(std::log2(static_cast<double>(net.count(i)) / 100));
        if (buckets.size() <= b) buckets.resize(b + 1);
        buckets[b].push_back(i);
    }
    std::erase_if(buckets, [](const auto& b) { return b.empty(); });
    if (buckets.empty()) {
        std::fprintf(stderr, "allocation_bench: no river cell of 100 cells\n");
        return 1;
    }

    FlowCodes flow;
    flow.open(
        [&](std::int64_t row, std::int64_t rows, std::int64_t col, std::int64_t cols, double* out,
            std::string&) {
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t c = 0; c < cols; ++c)
                    out[r * cols + c] =
                        net.values[static_cast<std::size_t>((row + r) * net.ncols + col + c)];
            return true;
        },
        net.nrows, net.ncols, 256, 256, 4096, 256);

    // The last: the true centre's coordinates rounded to 3 decimals.
    constexpr int kShifts = 5;
    const double shifts[kShifts] = {0.5, 1.5, 3, 6, -1};
    const double errors[] = {0, 0.05, 0.15, -1};  // -1: no area given
    std::int64_t tally[kShifts][4][kVerdicts] = {};
    constexpr int kWarnings = 5;
    const double kWarnOdds[kWarnings] = {1.5, 2, 3, 5, 10};
    std::int64_t warned[kWarnings][2] = {};  // right, wrong
    std::int64_t told[2] = {};               // at the command's own odds, with an area
    // Without an area: gauges moved onto a river of five times their own area, told or not.
    std::int64_t movedLarger[4][2] = {};
    std::int64_t warnedRight[4] = {};  // told so, yet on the gauge's own river
    for (int n = 0; n < wanted; ++n) {
        const auto& bucket = buckets[random() % buckets.size()];
        const std::int64_t truth = bucket[random() % bucket.size()];
        const double trueRow = static_cast<double>(truth / net.ncols) + 0.5;
        const double trueCol = static_cast<double>(truth % net.ncols) + 0.5;
        for (int s = 0; s < kShifts; ++s) {
            const double angle =
                std::uniform_real_distribution<double>(0, 2 * std::numbers::pi)(random);
            double row = trueRow + shifts[s] * std::sin(angle);
            double col = trueCol + shifts[s] * std::cos(angle);
            double precision = 0;  // degrees, the coordinates' last decimal
            if (shifts[s] < 0) {
                const double lon = std::round((net.west + trueCol * net.cellsize) * 1000) / 1000;
                const double lat = std::round((net.north - trueRow * net.cellsize) * 1000) / 1000;
                col = (lon - net.west) / net.cellsize;
                row = (net.north - lat) / net.cellsize;
                precision = 0.001;
            }
            const CellPos gauge{static_cast<std::int64_t>(std::floor(row)),
                                static_cast<std::int64_t>(std::floor(col))};
            for (int e = 0; e < 4; ++e) {
                SnapSettings settings;
                if (argc == 7) {
                    settings.positionError = std::atof(argv[4]);
                    settings.minConfidence = std::atof(argv[5]);
                    settings.areaError = std::atof(argv[6]);
                }
                if (errors[e] >= 0) {
                    const double sign = random() % 2 ? 1 : -1;
                    settings.area =
                        net.areas[static_cast<std::size_t>(truth)] * (1 + sign * errors[e]);
                    if (areaErrorGiven) settings.areaError = errors[e];
                }
                settings.radius = settings.area ? 30 : 10;
                AreaWindow window = circleWindow(gauge, settings.radius, net.nrows, net.ncols);
                window.upa.resize(static_cast<std::size_t>(window.rows * window.cols));
                for (std::int64_t r = 0; r < window.rows; ++r)
                    for (std::int64_t c = 0; c < window.cols; ++c)
                        window.upa[static_cast<std::size_t>(r * window.cols + c)] =
                            net.areas[static_cast<std::size_t>((window.row0 + r) * net.ncols +
                                                               window.col0 + c)];
                GaugeSpot spot{row - std::floor(row), col - std::floor(col), net.cellWidthM,
                               net.cellHeightM};
                spot.precisionM = precisionMetres(precision, precision, net.cellsize,
                                                  net.cellWidthM, net.cellHeightM);
                const Snap snap = snapGauge(flow, window, gauge, settings, spot);
                Verdict verdict = kRefused;
                if (snap.outcome == SnapOutcome::snapped) {
                    const std::int64_t chosen =
                        snap.chosen.cell.row * net.ncols + snap.chosen.cell.col;
                    const double a = static_cast<double>(net.count(chosen));
                    const double t = static_cast<double>(net.count(truth));
                    double iou = 0;
                    if (net.drainsThrough(chosen, truth) || net.drainsThrough(truth, chosen))
                        iou = std::min(a, t) / std::max(a, t);
                    else
                        verdict = kAnotherRiver;
                    if (iou >= 0.95)
                        verdict = kRight;
                    else if (iou > 0)
                        verdict = kOff;
                    if (!settings.area && a >= kLargerRiverFactor * t)
                        ++movedLarger[s][snap.gaugeDrains ? 1 : 0];
                    if (!settings.area && verdict == kRight && snap.gaugeDrains) ++warnedRight[s];
                }
                ++tally[s][e][verdict];
                // Warned of another reach of the same river, at each of the odds below.
                if (settings.area && shifts[s] >= 0 && verdict != kRefused)
                    for (int w = 0; w < kWarnings; ++w)
                        if (snap.reachConfidence < kWarnOdds[w])
                            ++warned[w][verdict == kRight ? 0 : 1];
                if (settings.area && shifts[s] >= 0 && verdict != kRefused &&
                    snap.reachConfidence < kReachWarnOdds)
                    ++told[verdict == kRight ? 0 : 1];
            }
        }
    }
    std::printf("%-22s %8s %14s %15s %8s\n", "condition", "right", "another river",
                "same river off", "refused");
    std::int64_t pooled[kVerdicts] = {};  // with an area, the moved positions
    for (int e = 0; e < 4; ++e) {
        std::int64_t sum[kVerdicts] = {};
        for (int s = 0; s < kShifts; ++s) {
            char label[64];
            const std::string where = shifts[s] < 0 ? std::string("rounded") : [&] {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f cells", shifts[s]);
                return std::string(text);
            }();
            if (errors[e] < 0)
                std::snprintf(label, sizeof label, "no area, %s", where.c_str());
            else
                std::snprintf(label, sizeof label, "area %2.0f%%, %s", errors[e] * 100,
                              where.c_str());
            std::printf("%-22s", label);
            for (int v = 0; v < kVerdicts; ++v) {
                std::printf(" %*.1f%%",
                            v == 0   ? 7
                            : v == 1 ? 13
                            : v == 2 ? 14
                                     : 7,
                            100.0 * static_cast<double>(tally[s][e][v]) / wanted);
                if (shifts[s] >= 0) sum[v] += tally[s][e][v];
                if (shifts[s] >= 0 && errors[e] >= 0) pooled[v] += tally[s][e][v];
            }
            std::printf("\n");
        }
        char label[64];
        if (errors[e] < 0)
            std::snprintf(label, sizeof label, "no area, all");
        else
            std::snprintf(label, sizeof label, "area %2.0f%%, all", errors[e] * 100);
        std::printf("%-22s", label);
        for (int v = 0; v < kVerdicts; ++v)
            std::printf(" %*.1f%%",
                        v == 0   ? 7
                        : v == 1 ? 13
                        : v == 2 ? 14
                                 : 7,
                        100.0 * static_cast<double>(sum[v]) / (4.0 * wanted));
        std::printf("\n");
    }
    const double all = 12.0 * wanted;
    std::printf(
        "pooled with an area (moved positions): %.1f%% right, %.1f%% wrong (%.1f%% on "
        "another river), of it %.1f%% silently (no warning of another reach), %.1f%% "
        "refused; %.1f%% right with that warning\n",
        100.0 * static_cast<double>(pooled[kRight]) / all,
        100.0 * static_cast<double>(pooled[kAnotherRiver] + pooled[kOff]) / all,
        100.0 * static_cast<double>(pooled[kAnotherRiver]) / all,
        100.0 * static_cast<double>(pooled[kAnotherRiver] + pooled[kOff] - told[1]) / all,
        100.0 * static_cast<double>(pooled[kRefused]) / all,
        100.0 * static_cast<double>(told[0]) / all);
    for (int w = 0; w < kWarnings; ++w)
        std::printf(
            "  warned below odds %g of another reach: %.1f%% right yet warned, %.1f%% "
            "wrong and warned, so %.1f%% silently wrong\n",
            kWarnOdds[w], 100.0 * static_cast<double>(warned[w][0]) / all,
            100.0 * static_cast<double>(warned[w][1]) / all,
            100.0 * static_cast<double>(pooled[kAnotherRiver] + pooled[kOff] - warned[w][1]) / all);
    for (int s = 0; s < 4; ++s)
        std::printf(
            "no area, %.1f cells: moved onto a river of 5 times the gauge's area: %.1f%% "
            "silently, %.1f%% with a warning; warned yet right: %.1f%%\n",
            shifts[s], 100.0 * static_cast<double>(movedLarger[s][0]) / wanted,
            100.0 * static_cast<double>(movedLarger[s][1]) / wanted,
            100.0 * static_cast<double>(warnedRight[s]) / wanted);
    std::printf("(%d gauges, %zu size classes, %s)\n", wanted, buckets.size(), argv[1]);
    return 0;
}

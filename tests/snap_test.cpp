// Snapping a gauge onto its river: stream cells by distance, the reported area, ties, and
// cells that can never take a gauge.
#include "catchment/snap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <utility>

#include "catchment_fixture.h"

namespace topoprep::catchment::testing {
namespace {

// A 5 x 5 raster: a main river in column 3 (areas 20..60) and a tributary in column 0
// (areas 2..6); everything else is hillslope below 1 km2. Row 2, col 1 is sea; row 0, col 2
// has no data.
constexpr const char* kCodes = "4 4 n 4 4 | 4 4 4 4 4 | 4 -1 4 4 4 | 4 4 4 4 4 | 4 4 4 4 4";
constexpr const char* kAreas =
    "2 0.1 0.1 20 0.1 | 3 0.2 0.2 30 0.2 | 4 90 0.3 40 0.3 | 5 0.4 0.4 50 0.4 | 6 0.5 0.5 60 0.5";

struct SnapCase {
    const char* name;
    CellPos gauge;
    SnapSettings settings;
    SnapOutcome outcome;
    CellPos chosen;
};

SnapSettings settings(std::int64_t radius, std::optional<double> area = std::nullopt,
                      double tolerance = 0.1, bool noSnap = false, double minArea = 1) {
    SnapSettings s;
    s.radius = radius;
    s.area = area;
    s.areaTolerance = tolerance;
    s.noSnap = noSnap;
    s.minArea = minArea;
    return s;
}

class SnapTable : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SnapTable, ChoosesTheCell) {
    const SnapCase& c = GetParam();
    FlowCodes flow = flowOf(kCodes);
    const AreaWindow areas = areasOf(kAreas);
    const Snap snap = snapGauge(flow, areas, c.gauge, c.settings);
    EXPECT_EQ(snap.outcome, c.outcome);
    if (c.outcome == SnapOutcome::snapped || c.outcome == SnapOutcome::areaMismatch) {
        EXPECT_EQ(snap.chosen.cell.row, c.chosen.row);
        EXPECT_EQ(snap.chosen.cell.col, c.chosen.col);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapTable,
    ::testing::Values(
        // Off-stream point: the nearest stream cell, one column east.
        SnapCase{"offStream", {3, 2}, settings(3), SnapOutcome::snapped, {3, 3}},
        // Two rivers at equal distance (columns 0 and 3 from column 1.5 is not a cell; from
        // column 1 the tributary is nearer, from column 2 the main river).
        SnapCase{"nearerRiverWest", {4, 1}, settings(3), SnapOutcome::snapped, {4, 0}},
        SnapCase{"nearerRiverEast", {4, 2}, settings(3), SnapOutcome::snapped, {4, 3}},
        // Row 2 col 1 holds the largest area but is sea: never a candidate.
        SnapCase{"seaSkipped", {2, 1}, settings(1), SnapOutcome::snapped, {2, 0}},
        // (1, 0) lies 1 away, (0, 0) and (2, 0) sqrt(2), the main river 2.
        SnapCase{"nearestFirst", {1, 1}, settings(2), SnapOutcome::snapped, {1, 0}},
        // No stream within the radius.
        SnapCase{"noStream", {0, 1}, settings(0), SnapOutcome::noCandidate, {}},
        // The area picks the main river's 40 km2 cell over the nearer tributary.
        SnapCase{"areaMatch", {2, 0}, settings(3, 41.0), SnapOutcome::snapped, {2, 3}},
        // An area no cell matches within 10%: refused, the most likely cell (40 km2, the
        // nearer) chosen although 50 km2 matches better.
        SnapCase{"areaRefused", {2, 0}, settings(4, 45.0), SnapOutcome::areaMismatch, {2, 3}},
        // The no-data cell never takes the gauge, even with --no-snap.
        SnapCase{"noSnapOnNoData",
                 {0, 2},
                 settings(3, std::nullopt, 0.1, true),
                 SnapOutcome::gaugeCellUnusable,
                 {}},
        SnapCase{
            "noSnapKeepsCell", {0, 1}, settings(3, 30.0, 0.1, true), SnapOutcome::snapped, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Snap, TiesGoToTheLargerAreaThenRowMajorOrder) {
    FlowCodes flow = flowOf("4 4 4 | 4 4 4 | 4 4 4");
    EXPECT_EQ(snapGauge(flow, areasOf("5 0 0 | 0 0 0 | 0 0 7"), {1, 1}, settings(2)).chosen.cell,
              (CellPos{2, 2}));
    EXPECT_EQ(snapGauge(flow, areasOf("0 0 5 | 0 0 0 | 5 0 0"), {1, 1}, settings(2)).chosen.cell,
              (CellPos{0, 2}));
    // With an area, equal matches go to the nearer cell.
    EXPECT_EQ(
        snapGauge(flow, areasOf("8 0 0 | 0 0 8 | 0 0 0"), {1, 1}, settings(2, 8.0)).chosen.cell,
        (CellPos{1, 2}));
}

TEST(Snap, AreaReportsErrorAndThreeBest) {
    FlowCodes flow = flowOf(kCodes);
    const AreaWindow areas = areasOf(kAreas);
    const Snap snap = snapGauge(flow, areas, {2, 0}, settings(4, 45.0, 0.05));
    ASSERT_EQ(snap.outcome, SnapOutcome::areaMismatch);
    ASSERT_EQ(snap.best.size(), 3u);
    // 40 and 50 are equally far from 45 in area, by ratio 50 is nearer: ln(50/45) < ln(45/40).
    EXPECT_EQ(snap.best[0].upa, 50);
    EXPECT_EQ(snap.best[1].upa, 40);
    // The error is the chosen (most likely) cell's.
    EXPECT_EQ(snap.chosen.upa, 40);
    EXPECT_NEAR(*snap.relativeError, -5.0 / 45, 1e-12);
    // --no-snap with the same area keeps its cell and only reports the error.
    const Snap kept = snapGauge(flow, areas, {0, 3}, settings(4, 45.0, 0.05, true));
    EXPECT_EQ(kept.outcome, SnapOutcome::snapped);
    EXPECT_NEAR(*kept.relativeError, (20.0 - 45) / 45, 1e-12);
}

// Rivers flowing south in columns of a grid of `rows` x `cols` (0.1 km2 of hillslope
// elsewhere): each column's areas from north to south.
struct Rivers {
    FlowCodes flow;
    AreaWindow areas;
};
Rivers riversOf(std::int64_t rows, std::int64_t cols,
                std::initializer_list<std::pair<int, std::vector<double>>> rivers) {
    std::string codes;
    for (std::int64_t i = 0; i < rows * cols; ++i)
        codes += (i % cols == 0 && i > 0 ? "| 4 " : "4 ");
    Rivers r{flowOf(codes), {}};
    r.areas.rows = rows;
    r.areas.cols = cols;
    r.areas.upa.assign(static_cast<std::size_t>(rows * cols), 0.1);
    for (const auto& [col, upa] : rivers)
        for (std::size_t row = 0; row < upa.size(); ++row)
            r.areas.upa[row * static_cast<std::size_t>(cols) + static_cast<std::size_t>(col)] =
                upa[row];
    return r;
}

TEST(Snap, WithAnAreaTheMostLikelyCellWinsAndItsConfidenceIsAgainstAnotherRiver) {
    // Two rivers of the same size at the same distance: as likely as each other, refused as
    // ambiguous unless accepted; the chosen cell is the row-major first.
    Rivers two = riversOf(5, 7, {{1, {10, 11, 12, 13, 14}}, {5, {10, 11, 12, 13, 14}}});
    Snap snap = snapGauge(two.flow, two.areas, {2, 3}, settings(10, 12.0));
    EXPECT_EQ(snap.outcome, SnapOutcome::ambiguous);
    EXPECT_EQ(snap.chosen.cell, (CellPos{2, 1}));
    ASSERT_TRUE(snap.rival.has_value());
    EXPECT_EQ(snap.rival->cell, (CellPos{2, 5}));
    EXPECT_DOUBLE_EQ(*snap.confidence, 1);
    SnapSettings accept = settings(10, 12.0);
    accept.acceptAmbiguous = true;
    EXPECT_EQ(snapGauge(two.flow, two.areas, {2, 3}, accept).outcome, SnapOutcome::snapped);

    // One river: two of its cells equally likely (the gauge between them, the area between
    // theirs) is no ambiguity; the rival is a hillslope cell, far less likely.
    Rivers one = riversOf(5, 7, {{1, {20, 24, 28, 34, 40}}});
    snap = snapGauge(one.flow, one.areas, {2, 2}, settings(10, std::sqrt(28.0 * 34)),
                     GaugeSpot{1.0, 0.5, 30, 30});
    EXPECT_EQ(snap.outcome, SnapOutcome::snapped);
    EXPECT_EQ(snap.chosen.cell, (CellPos{2, 1}));
    EXPECT_GT(*snap.confidence, 1e6);

    // The gauge beside the river's head with the area of a cell three rows down: moved
    // along the river three cells downstream.
    snap = snapGauge(one.flow, one.areas, {0, 2}, settings(10, 34.0));
    EXPECT_EQ(snap.outcome, SnapOutcome::snapped);
    EXPECT_EQ(snap.chosen.cell, (CellPos{3, 1}));
    EXPECT_EQ(snap.alongRiver, 3);
    // And upstream from its mouth.
    snap = snapGauge(one.flow, one.areas, {4, 2}, settings(10, 24.0));
    EXPECT_EQ(snap.chosen.cell, (CellPos{1, 1}));
    EXPECT_EQ(snap.alongRiver, -3);
}

// A river with a confluence between rows 3 and 4: its reach above (10 km2) and below
// (13 km2) are two answers. An area between them leaves the gauge there between two
// reaches, each as likely: told against the other reach; an area that fits one is sure.
TEST(Snap, AnotherReachOfTheSameRiverIsWeighedAgainstTheChosenOne) {
    Rivers river = riversOf(8, 5, {{1, {10, 10.05, 10.1, 10.15, 13, 13.05, 13.1, 13.15}}});
    const GaugeSpot between{1.0, 0.5, 30, 30};  // on the edge between rows 3 and 4
    Snap snap = snapGauge(river.flow, river.areas, {3, 2}, settings(10, 11.4, 0.25), between);
    EXPECT_EQ(snap.outcome, SnapOutcome::snapped);
    ASSERT_TRUE(snap.reachRival.has_value());
    EXPECT_LT(snap.reachConfidence, kReachWarnOdds);
    // The rival reach lies one step on the other side of the confluence.
    EXPECT_EQ(std::abs(snap.reachRivalSteps), 1);
    EXPECT_NE(snap.reachRival->upa > 12, snap.chosen.upa > 12);
    // Nothing of another river comes close: the confidence against other rivers is high.
    EXPECT_GT(*snap.confidence, 1e3);
    // The area of the lower reach: sure of it.
    snap = snapGauge(river.flow, river.areas, {3, 2}, settings(10, 13.05, 0.25), between);
    EXPECT_EQ(snap.outcome, SnapOutcome::snapped);
    EXPECT_GT(snap.chosen.upa, 12);
    EXPECT_GT(snap.reachConfidence, 30);
}

TEST(Snap, ThePositionErrorWeighsDistanceAgainstTheArea) {
    // A river of 8 km2 one cell from the gauge, one of 12 km2 (the reported area) eight
    // cells away.
    Rivers rivers = riversOf(3, 11, {{1, {8, 8, 8}}, {9, {12, 12, 12}}});
    // The near river is 33 % off the area, the far one eight cells off the position: each
    // unlikely, neither impossible (the position's error has heavy tails), so neither is
    // taken for sure: refused as ambiguous, the far river's exact area the better.
    Snap snap = snapGauge(rivers.flow, rivers.areas, {1, 0}, settings(10, 12.0));
    EXPECT_EQ(snap.outcome, SnapOutcome::ambiguous);
    EXPECT_EQ(snap.chosen.cell, (CellPos{1, 9}));
    ASSERT_TRUE(snap.rival.has_value());
    EXPECT_EQ(snap.rival->cell.col, 1);
    // A position good to 500 m makes the far river's match sure.
    SnapSettings loose = settings(10, 12.0);
    loose.positionError = 500;
    snap = snapGauge(rivers.flow, rivers.areas, {1, 0}, loose);
    EXPECT_EQ(snap.outcome, SnapOutcome::snapped);
    EXPECT_EQ(snap.chosen.cell, (CellPos{1, 9}));
    EXPECT_GT(*snap.confidence, 30);
    // So do coordinates written to three decimals (a step of 0.001 degrees, 3.6 cells).
    GaugeSpot rounded;
    rounded.precisionM = precisionMetres(0.001, 0.001, 1.0 / 3600, 30, 30);
    EXPECT_NEAR(rounded.precisionM, 31.2, 0.1);
    rounded.precisionM *= 10;  // and to two
    snap = snapGauge(rivers.flow, rivers.areas, {1, 0}, settings(10, 12.0), rounded);
    EXPECT_EQ(snap.outcome, SnapOutcome::snapped);
    EXPECT_EQ(snap.chosen.cell, (CellPos{1, 9}));
    // An area the user says is good only to 40 % takes the near river.
    SnapSettings rough = settings(10, 12.0, 0.4);
    rough.areaError = 0.4;
    snap = snapGauge(rivers.flow, rivers.areas, {1, 0}, rough);
    EXPECT_EQ(snap.outcome, SnapOutcome::snapped);
    EXPECT_EQ(snap.chosen.cell, (CellPos{1, 1}));
    // Stated exact, the far river's area is taken however far it lies.
    SnapSettings exact = settings(10, 12.0);
    exact.areaError = 0;
    snap = snapGauge(rivers.flow, rivers.areas, {1, 0}, exact);
    EXPECT_EQ(snap.outcome, SnapOutcome::snapped);
    EXPECT_EQ(snap.chosen.cell, (CellPos{1, 9}));
}

TEST(Snap, WithoutAnAreaALargerRiverInTheCircleIsTold) {
    FlowCodes flow = flowOf(kCodes);
    const AreaWindow areas = areasOf(kAreas);
    // The tributary (6 km2) is nearest; the main river (60 km2, 2 cells away) is told.
    const Snap tributary = snapGauge(flow, areas, {4, 1}, settings(3));
    EXPECT_EQ(tributary.chosen.cell, (CellPos{4, 0}));
    ASSERT_TRUE(tributary.largerRiver.has_value());
    EXPECT_EQ(tributary.largerRiver->cell, (CellPos{4, 3}));
    EXPECT_EQ(tributary.largerRiver->upa, 60);
    // On the main river nothing five times larger is near.
    EXPECT_FALSE(snapGauge(flow, areas, {4, 2}, settings(3)).largerRiver.has_value());
}

TEST(Snap, WithoutAnAreaAGaugeOnAHillslopeMovedToAFarLargerRiverIsTold) {
    // A river of 20 km2 four cells east of a gauge on a hillslope (0.1 km2).
    Rivers hill = riversOf(5, 7, {{5, {20, 20, 20, 20, 20}}});
    Snap snap = snapGauge(hill.flow, hill.areas, {2, 1}, settings(10));
    EXPECT_EQ(snap.chosen.cell, (CellPos{2, 5}));
    ASSERT_TRUE(snap.gaugeDrains.has_value());
    EXPECT_DOUBLE_EQ(*snap.gaugeDrains, 0.1);
    // A small stream (0.5 km2, under --min-area) beside it: still told, its own cell's area
    // given.
    Rivers small = riversOf(5, 7, {{2, {0.5, 0.5, 0.5, 0.5, 0.5}}, {5, {20, 20, 20, 20, 20}}});
    snap = snapGauge(small.flow, small.areas, {2, 1}, settings(10));
    ASSERT_TRUE(snap.gaugeDrains.has_value());
    EXPECT_DOUBLE_EQ(*snap.gaugeDrains, 0.1);
    // The gauge on a small stream of its own right beside a river: told, though the river
    // is within a cell.
    Rivers beside = riversOf(5, 7, {{1, {0.5, 0.5, 0.5, 0.5, 0.5}}, {2, {20, 20, 20, 20, 20}}});
    snap = snapGauge(beside.flow, beside.areas, {2, 1}, settings(10));
    EXPECT_EQ(snap.chosen.cell, (CellPos{2, 2}));
    ASSERT_TRUE(snap.gaugeDrains.has_value());
    EXPECT_DOUBLE_EQ(*snap.gaugeDrains, 0.5);
    // Not told: the gauge on the river itself; a river under five times its small stream;
    // anything with an area.
    EXPECT_FALSE(snapGauge(beside.flow, beside.areas, {2, 2}, settings(10)).gaugeDrains);
    Rivers near = riversOf(5, 7, {{1, {0.5, 0.5, 0.5, 0.5, 0.5}}, {2, {2, 2, 2, 2, 2}}});
    EXPECT_FALSE(snapGauge(near.flow, near.areas, {2, 1}, settings(10)).gaugeDrains);
    EXPECT_FALSE(snapGauge(hill.flow, hill.areas, {2, 1}, settings(10, 20.0)).gaugeDrains);
}

TEST(Snap, CircleIsCutToTheRaster) {
    const AreaWindow w = circleWindow({1, 8}, 3, 5, 10);
    EXPECT_EQ(w.row0, 0);
    EXPECT_EQ(w.col0, 5);
    EXPECT_EQ(w.rows, 5);
    EXPECT_EQ(w.cols, 5);
}

}  // namespace
}  // namespace topoprep::catchment::testing

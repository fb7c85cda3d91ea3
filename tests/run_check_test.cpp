// topoprep-view refuses files that do not belong to one finished run of the study area in
// clipArea.dat, and empty study areas; degenerate ones get legends that say "no".
#include "view/run_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "test_support.h"
#include "view/view.h"

namespace topoprep::testing {
namespace {

// A 6 x 6 tile, every cell draining east, with its study area of the central 4 x 4 cells.
TextTile eastTile() {
    TextTile t;
    t.ncols = t.nrows = 6;
    for (int i = 0; i < 36; ++i) {
        // Elevation falls from 100 in column 0 to 95 in column 5 of each row, which agrees with
        // direction 1, east.
        t.elevation.push_back(std::to_string(100 - i % 6));
        t.direction.push_back("1");
        t.area.push_back("1");
        t.count.push_back("1");
    }
    return t;
}
// Four columns, four rows, then longitude and latitude. With 1/3600 degree per cell the point lies
// 1.5 cells east of 135 and half a cell north of 35.
const std::string kClip = "4 4 135.000416666667 35.000138888889\n";

RunResult view(const Workspace& work, bool vrt) {
    return captureRunAndErrors([&](const Console& console, std::FILE* errors) {
        return view::runView({work.path().string(), vrt}, console, errors);
    });
}

// Sets the time of `file` five seconds past that of `than` instead of waiting. The gap is wider
// than the time steps of coarse file systems, so the two cannot come out equal.
void makeNewer(const fs::path& file, const fs::path& than) {
    fs::last_write_time(file, fs::last_write_time(than) + std::chrono::seconds(5));
}

// One way to spoil a finished run. `change` acts on the directory after the run and a first view
// have gone through; `message` is then the whole expected error line, without its line break and
// with the directory's path written as DIR.
struct CheckCase {
    const char* name;
    bool vrt;
    std::function<void(const Workspace&)> change;
    const char* message;  // after the directory's path
};

class RunCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RunCheck, OneLineNamingTheFile) {
    const CheckCase& c = GetParam();
    Workspace work(eastTile(), kClip);
    ASSERT_EQ(work.run().status, 0);
    // The view has to succeed before the change, so that the refusal below can come from the
    // change alone.
    ASSERT_EQ(view(work, c.vrt).status, 0);
    c.change(work);
    const RunResult viewed = view(work, c.vrt);
    EXPECT_EQ(viewed.status, 1);
    EXPECT_EQ(viewed.transcript, "");
    std::string message = viewed.errors;
    // Some messages name two files, so each occurrence of the path is replaced. The search starts
    // from the front again each time and ends because "DIR" does not contain the path.
    for (std::size_t at; (at = message.find(work.path().string())) != std::string::npos;)
        message.replace(at, work.path().string().size(), "DIR");
    EXPECT_EQ(message, std::string(c.message) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCheck,
    ::testing::Values(
        CheckCase{"otherStudyArea", false,
                  [](const Workspace& w) {
                      writeFile(w.at("clipArea.dat"), "3 4 135.000416666667 35.000138888889\n");
                      // Rewriting clipArea.dat made it newer than the list, which is refused for a
                      // reason of its own (listOlderThanStudyArea). Moving the list past it leaves
                      // the width, 4 against 3, as the thing to be found.
                      makeNewer(w.at("output/riverNumList.dat"), w.at("clipArea.dat"));
                  },
                  "DIR/output/arcgis/modDem.asc is a grid of 4 x 4 cells, but the study area in "
                  "clipArea.dat is 3 x 4 cells: it is not from a run on this study area; run "
                  "topoprep again."},
        CheckCase{"gridNewerThanList", false,
                  [](const Workspace& w) {
                      // The list is the last file of a finished run, so a grid with a later time
                      // must stem from another run that stopped before its list.
                      makeNewer(w.at("output/arcgis/riverNum.asc"),
                                w.at("output/riverNumList.dat"));
                  },
                  "DIR/output/arcgis/riverNum.asc is newer than DIR/output/riverNumList.dat, "
                  "which a run writes last: a later run did not finish; run topoprep again."},
        CheckCase{"listOlderThanStudyArea", false,
                  [](const Workspace& w) {
                      makeNewer(w.at("clipArea.dat"), w.at("output/riverNumList.dat"));
                  },
                  "DIR/output/riverNumList.dat is older than DIR/clipArea.dat: the results are "
                  "not from the present study area and tile; run topoprep again."},
        CheckCase{"listOlderThanTile", false,
                  [](const Workspace& w) {
                      makeNewer(w.at("input/n35e135_upg.asc"), w.at("output/riverNumList.dat"));
                  },
                  "DIR/output/riverNumList.dat is older than DIR/input/n35e135_upg.asc: the "
                  "results are not from the present study area and tile; run topoprep again."},
        CheckCase{"noList", false,
                  [](const Workspace& w) { fs::remove(w.at("output/riverNumList.dat")); },
                  "DIR/output/riverNumList.dat cannot be read: the last run did not finish; run "
                  "topoprep again."},
        CheckCase{"cutGridOfAnotherRun", true,
                  [](const Workspace& w) {
                      std::string text = readFile(w.at("output/arcgis/cutDem.asc"));
                      text.replace(0, 7, "ncols 5");
                      writeFile(w.at("output/arcgis/cutDem.asc"), text);
                      // Writing gave the grid the present time, later than the list's. With equal
                      // times it is not newer, and the width of 5 is what is left to report.
                      fs::last_write_time(w.at("output/arcgis/cutDem.asc"),
                                          fs::last_write_time(w.at("output/riverNumList.dat")));
                  },
                  "DIR/output/arcgis/cutDem.asc is a grid of 5 x 4 cells, but the study area in "
                  "clipArea.dat is 4 x 4 cells: it is not from a run on this study area; run "
                  "topoprep again."},
        CheckCase{"binaryCutShort", true,
                  [](const Workspace& w) { fs::resize_file(w.at("output/flowAcc.bin"), 60); },
                  "DIR/output/flowAcc.bin holds 60 bytes, not the 64 of the study area of 4 x 4 "
                  "cells in clipArea.dat: run topoprep again."}),
    [](const auto& info) { return std::string(info.param.name); });

// A run on an empty study area succeeds, while the view refuses it with status 1. A 3 x 3 area can
// be drawn, though it has no result to show.
TEST(RunCheck, EmptyAndDegenerateStudyAreas) {
    {
        Workspace work(eastTile(), "0 0 135.000416666667 35.000138888889\n");
        ASSERT_EQ(work.run().status, 0);
        const RunResult viewed = view(work, false);
        EXPECT_EQ(viewed.status, 1);
        EXPECT_EQ(viewed.errors,
                  work.path().string() +
                      "/clipArea.dat: the study area is empty (0 x 0 cells): there is nothing to "
                      "draw.\n");
    }
    // 3 x 3: the one interior cell drains nowhere and ends as no data, the edge is masked.
    Workspace work(eastTile(), "3 3 135.000416666667 35.000138888889\n");
    ASSERT_EQ(work.run().status, 0);
    const RunResult viewed = view(work, false);
    ASSERT_EQ(viewed.status, 0) << viewed.transcript;
    const std::vector<std::string> lines = linesOf(viewed.transcript);
    ASSERT_GE(lines.size(), 3u);
    // 600 pixels over 3 cells give the 200 per cell. With no value to scale, each legend names
    // what is lacking and keeps the grey for missing data.
    EXPECT_EQ(lines[0],
              "rivers.png: 600 x 600 pixels, 200 x 200 pixels per cell; no flow accumulation "
              "anywhere; no data grey");
    EXPECT_EQ(lines[1],
              "basins.png: 600 x 600 pixels, 200 x 200 pixels per cell; no basins; no river "
              "number grey");
    EXPECT_EQ(lines[2],
              "terrain.png: 600 x 600 pixels, 200 x 200 pixels per cell; no elevation data; no "
              "data grey");
}

}  // namespace
}  // namespace topoprep::testing

// Runs on a generated tile with one, two and three threads must give the same output
// files, transcript and exit status, also when the tile holds bad values in several files:
// the first bad value in reading order (row, column, then file) must be the one reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/run.h"
#include "input/tile.h"
#include "test_support.h"
#include "tile_generator.h"

namespace topoprep::testing {
namespace {

constexpr int kTileSize = 300;

// A damage to one tile file: the token at (row, col) replaced, or the file cut just
// before that token when `replacement` is empty.
struct Damage {
    int file;
    int row;
    int col;
    std::string replacement;
};

void applyDamage(const fs::path& dir, const Damage& damage) {
    const fs::path path = dir / kTilePaths[damage.file];
    const std::string text = readFile(path);
    writeFile(path, damage.replacement.empty()
                        ? cutBeforeValue(text, 6, damage.row, damage.col)
                        : withValue(text, 6, damage.row, damage.col, damage.replacement));
}

struct Outcome {
    int status = -1;
    std::string transcript;
    std::map<std::string, std::string> outputs;  // path below output/ -> content
};

Outcome outcomeOf(const fs::path& dir, int threads) {
    const RunResult run = runInProcess(dir, threads);
    Outcome outcome{run.status, run.transcript, {}};
    for (const auto& entry : fs::recursive_directory_iterator(dir / "output"))
        if (entry.is_regular_file())
            outcome.outputs[fs::relative(entry.path(), dir / "output").string()] =
                readFile(entry.path());
    return outcome;
}

class ThreadCount : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tile = new TempDir;
        std::string error;
        ASSERT_TRUE(tilegen::generateTile(kTileSize, 3, tile->path.string(), error)) << error;
    }
    static void TearDownTestSuite() {
        delete tile;
        tile = nullptr;
    }

    // Runs a damaged copy of the tile with 1, 2 and 3 threads; expects the same outcome
    // from each and returns it.
    static Outcome sameForEveryThreadCount(const std::vector<Damage>& damages) {
        return sameForEveryThreadCountOf([&](const fs::path& dir) {
            for (const Damage& damage : damages)
                applyDamage(dir, damage);
        });
    }
    // The same with the copy of the tile prepared by `prepare`.
    static Outcome sameForEveryThreadCountOf(const std::function<void(const fs::path&)>& prepare) {
        Outcome first;
        for (int threads : {1, 2, 3}) {
            TempDir copy;
            fs::copy(tile->path, copy.path, fs::copy_options::recursive);
            prepare(copy.path);
            Outcome outcome = outcomeOf(copy.path, threads);
            if (threads == 1) {
                first = std::move(outcome);
                continue;
            }
            EXPECT_EQ(outcome.status, first.status) << threads << " threads";
            EXPECT_EQ(outcome.transcript, first.transcript) << threads << " threads";
            EXPECT_EQ(outcome.outputs.size(), first.outputs.size()) << threads << " threads";
            for (const auto& [name, content] : first.outputs)
                EXPECT_TRUE(outcome.outputs[name] == content)
                    << name << ", " << threads << " threads";
        }
        return first;
    }

    static TempDir* tile;
};
TempDir* ThreadCount::tile = nullptr;

TEST_F(ThreadCount, CompleteRunIsTheSame) {
    const Outcome outcome = sameForEveryThreadCount({});
    EXPECT_EQ(outcome.status, 0) << outcome.transcript;
    EXPECT_EQ(outcome.outputs.size(), 16u);
    EXPECT_NE(outcome.transcript.find("  reading 200/300th row data.\n"), std::string::npos);
}

TEST_F(ThreadCount, FirstBadValueInReadingOrderWins) {
    struct Case {
        const char* description;
        std::vector<Damage> damages;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"earlier row wins over earlier file",
         {{kDirectionTile, 200, 10, "x"}, {kAreaTile, 120, 250, "1e400"}},
         "./input/n35e135_upa.asc: value at row 120 col 250 is out of range."},
        {"earlier column wins in the same row",
         {{kElevationTile, 150, 200, "1.5.2"}, {kCountTile, 150, 3, "nan"}},
         "./input/n35e135_upg.asc: value at row 150 col 3 is not a valid number."},
        {"earlier file wins in the same cell",
         {{kCountTile, 77, 77, "7x"}, {kDirectionTile, 77, 77, "2.5"}},
         "./input/n35e135_dir.asc: value at row 77 col 77 is not a valid number."},
        {"file cut short before a later bad value",
         {{kElevationTile, 260, 0, "-"}, {kAreaTile, 250, 123, ""}},
         "./input/n35e135_upa.asc: value at row 250 col 123 is missing."},
        {"bad value in the first row",
         {{kCountTile, 0, 0, "x"}},
         "./input/n35e135_upg.asc: value at row 0 col 0 is not a valid number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const Outcome outcome = sameForEveryThreadCount(c.damages);
        EXPECT_EQ(outcome.status, 1);
        const std::vector<std::string> lines = linesOf(outcome.transcript);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.message);
        EXPECT_TRUE(outcome.outputs.empty());
    }
}

TEST_F(ThreadCount, AWriteFailureEndsTheRunAlike) {
    // Pieces of later files are formatted while earlier ones are written; a file that
    // cannot be written must still end the run there, with the files before it complete
    // and none after it, whatever the thread count.
    struct Case {
        const char* file;
        const char* message;
        const char* lastWritten;  // the last completion line before the failure
    };
    const Case cases[] = {
        {"output/arcgis/cutUpa.asc", "cutUpa.asc file cannot be written.",
         "  Writing ./output/arcgis/cutDir.asc done."},
        {"output/modDem.bin", "modDem.bin file cannot be written.", "4) Writing output files"},
        {"output/arcgis/Row.asc", "Row.asc file cannot be written.",
         "  Writing ./output/arcgis/modDem.asc done."},
        {"output/flowDir.bin", "flowDir.bin file cannot be written.",
         "  Writing ./output/arcgis/distance.asc done."},
        {"output/arcgis/riverNum.asc", "riverNum.asc file cannot be written.",
         "  Writing ./output/riverNum.bin done."},
        {"output/riverNumList.dat", "riverNumList.dat file cannot be written.",
         "  Writing ./output/arcgis/riverNum.asc done."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome outcome = sameForEveryThreadCountOf(
            [&](const fs::path& dir) { fs::create_symlink("/dev/full", dir / c.file); });
        EXPECT_EQ(outcome.status, 1);
        const std::vector<std::string> lines = linesOf(outcome.transcript);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), c.message);
        EXPECT_EQ(lines[lines.size() - 2], c.lastWritten);
        // Every file written before the failing one, none after it.
        const std::vector<std::string> order = {
            "arcgis/cutDem.asc",   "arcgis/cutDir.asc", "arcgis/cutUpa.asc",   "arcgis/cutUpg.asc",
            "modDem.bin",          "arcgis/modDem.asc", "arcgis/Row.asc",      "arcgis/Col.asc",
            "arcgis/distance.asc", "flowDir.bin",       "arcgis/flowDir.asc",  "flowAcc.bin",
            "arcgis/flowAcc.asc",  "riverNum.bin",      "arcgis/riverNum.asc", "riverNumList.dat"};
        const std::string failing = fs::path(c.file).lexically_relative("output").string();
        bool before = true;
        for (const std::string& name : order) {
            if (name == failing) {
                before = false;
                continue;
            }
            EXPECT_EQ(outcome.outputs.count(name), before ? 1u : 0u) << name;
        }
    }
}

}  // namespace
}  // namespace topoprep::testing

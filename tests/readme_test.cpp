// The README's quick start and batch commands, run as a reader would type them, on the
// sample tile, with the programs on PATH: they work, and print what the README shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catchment_support.h"
#include "test_support.h"

namespace topoprep::testing {
namespace {

// The lines of the fenced block between <!-- NAME --> and <!-- /NAME --> in README.md.
std::vector<std::string> readmeBlock(const std::string& name) {
    const std::string text = readFile(fs::path(TOPOPREP_SOURCE_DIR) / "README.md");
    const std::size_t open = text.find("<!-- " + name + " -->\n");
    const std::size_t close = text.find("<!-- /" + name + " -->\n");
    std::vector<std::string> lines;
    // An absent or misplaced marker gives an empty list, which the callers' checks on size or
    // emptiness turn into a failure.
    if (open == std::string::npos || close == std::string::npos || close < open) return lines;
    // Skips the rest of the opening fence's line, so a language name after the backticks is not
    // taken for a command.
    const std::size_t first = text.find('\n', text.find("```", open)) + 1;
    const std::size_t end = text.rfind("```", close);
    // Lines are stored without their newline. The newline before the closing fence ends the last
    // one, which leaves `at` equal to `end` and stops the loop.
    for (std::size_t at = first; at < end;) {
        const std::size_t eol = text.find('\n', at);
        lines.push_back(text.substr(at, eol - at));
        at = eol + 1;
    }
    return lines;
}

// A scratch directory with the sample's input and the gauge list at the paths they have in the
// repository, so that relative paths in the README's commands resolve from its root.
struct SampleClone {
    SampleClone() {
        fs::create_directories(dir.path / "examples" / "sample");
        // Without the recursive option this copies the files directly in `input`, not those in
        // subdirectories.
        fs::copy(kSampleDir / "input", dir.path / "examples" / "sample" / "input");
        fs::create_directories(dir.path / "examples" / "batch");
        fs::copy_file(kBatchDir / "gauges.csv", dir.path / "examples" / "batch" / "gauges.csv");
    }
    // Puts the binary's directory first, ahead of installed programs of the same name. The single
    // quotes protect spaces in that path, while "$PATH" is left for the shell to expand.
    std::string onPath(const std::string& command) const {
        return "PATH='" + fs::path(TOPOPREP_CATCHMENT_BINARY).parent_path().string() +
               "':\"$PATH\"; " + command;
    }
    // The commands, one shell script that stops at the first failure, with the programs
    // on PATH.
    CommandRun runAll(const std::vector<std::string>& commands) const {
        // Without it the script's status would be that of its last command, and an earlier failure
        // could pass unnoticed.
        std::string script = "set -e";
        for (const std::string& line : commands)
            script += "\n" + line;
        return runCommand(dir.path, onPath(script));
    }
    TempDir dir;
};

TEST(Readme, TheDemCommandsRun) {
    const std::vector<std::string> commands = readmeBlock("dem");
    ASSERT_EQ(commands.size(), 2u);
    SampleClone clone;
    const CommandRun run = clone.runAll(commands);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(clone.dir.path / "kamo_dem" / "catchment.json"));
}

TEST(Readme, TheQuickStartRunsAndPrintsWhatItShows) {
    const std::vector<std::string> commands = readmeBlock("quickstart");
    const std::vector<std::string> shown = readmeBlock("quickstart-output");
    ASSERT_EQ(commands.size(), 3u);
    ASSERT_FALSE(shown.empty());
    SampleClone clone;
    const CommandRun run = clone.runAll(commands);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string expected;
    for (const std::string& line : shown)
        expected += line + "\n";
    // Compares only as much as the README shows, so the block may stop before the output does, but
    // what it shows must match from the first character.
    EXPECT_EQ(run.out.substr(0, expected.size()), expected);
    for (const char* file :
         {"kamo/catchment.gpkg", "kamo/output/arcgis/riverNum.asc",
          "kamo/output/quicklook/rivers.png", "kamo/output/quicklook/rivers.gpkg"})
        EXPECT_TRUE(fs::exists(clone.dir.path / file)) << file;
}

TEST(Readme, TheBatchCommandsRunAndTheLoopIsTheOnePrinted) {
    const std::vector<std::string> commands = readmeBlock("batch");
    ASSERT_EQ(commands.size(), 2u);
    SampleClone clone;
    // Run apart from the loop, not through runAll: this command is expected to exit with 1, and
    // set -e would stop the script there.
    const CommandRun batch = runCommand(clone.dir.path, clone.onPath(commands[0]));
    EXPECT_EQ(batch.status, 1) << batch.err;  // the list's gauge off the tile
    // The README's loop must appear as a whole line of the batch's output, indented by two spaces.
    EXPECT_NE(batch.out.find("\n  " + commands[1] + "\n"), std::string::npos) << batch.out;
    // Uses the same clone, because the loop works on the directories the batch has just made.
    const CommandRun loop = runCommand(clone.dir.path, clone.onPath(commands[1]));
    ASSERT_EQ(loop.status, 0) << loop.out << loop.err;
    for (const char* id : {"main", "east", "west", "north", "middle"})
        EXPECT_TRUE(fs::exists(clone.dir.path / "batch" / id / "output/quicklook/basins.png"))
            << id;
}

}  // namespace
}  // namespace topoprep::testing

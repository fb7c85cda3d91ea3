// Helpers shared by the tests: temporary directories, whole files, runs of the built
// binary, and small hand-made tiles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "output/console.h"

namespace topoprep::testing {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& content);

// A fresh directory under the system's temporary directory, removed with its content.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

// A small file system of its own at `at`, when the test may mount one (as root, as CI
// runs); unmounted when it goes.
struct SmallDisk {
    SmallDisk(const fs::path& at, std::uintmax_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    fs::path path;
    bool mounted = false;
};

// A folder of the same file system bind-mounted at `at` (made when missing), as root; unmounted
// again at the end. `mounted` is false where the system refuses.
struct BindMount {
    BindMount(const fs::path& source, const fs::path& at);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    fs::path path;
    bool mounted = false;
};

struct RunResult {
    int status = -1;
    std::string transcript;  // standard output
    std::string errors;      // standard error, where a run has one of its own
};

// What was written to a temporary file, which is closed.
inline std::string drained(std::FILE* file) {
    std::string text;
    std::fflush(file);
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// Runs `run` with a console on a temporary file: its status and what it printed.
inline RunResult captureRun(const std::function<int(const Console&)>& run) {
    std::FILE* out = std::tmpfile();
    RunResult result;
    result.status = run(Console{out});
    result.transcript = drained(out);
    return result;
}

// The same for a run with an error stream of its own (topoprep-view).
inline RunResult captureRunAndErrors(const std::function<int(const Console&, std::FILE*)>& run) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunResult result;
    result.status = run(Console{out}, err);
    result.transcript = drained(out);
    result.errors = drained(err);
    return result;
}

// Runs topoprep in-process in `dir`, standard input at its end, with `threads` threads.
inline RunResult runInProcess(const fs::path& dir, int threads) {
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    std::FILE* keyboard = std::fopen("/dev/null", "r");
    const RunResult result = captureRun([&](const Console& console) {
        return runTopoprep(console, keyboard, RunOptions{threads, {}});
    });
    std::fclose(keyboard);
    fs::current_path(before);
    return result;
}

// Runs the built topoprep in `dir` with standard input from `input` (a path).
RunResult runTool(const fs::path& dir, const std::string& input = "/dev/null",
                  const std::string& shellPrefix = "");

// A shell command line run in `dir` with standard input from /dev/null (unless the
// command redirects it): its status and both of its streams.
struct CommandRun {
    int status = -1;
    std::string out, err;
};
CommandRun runCommand(const fs::path& dir, const std::string& command);

// A small tile as text: the header fields and the four grids' value tokens, row-major.
struct TextTile {
    int ncols = 0;
    int nrows = 0;
    std::string xllcorner = "135";
    std::string yllcorner = "35";
    std::string cellsize = "0.000277777777777778";
    std::string nodata = "-9999";
    std::vector<std::string> elevation, direction, area, count;

    std::string header() const;
    static std::string grid(const std::string& header, int ncols,
                            const std::vector<std::string>& values);
};

// A working directory laid out as the tool expects: input/ with the four tile files,
// clipArea.dat, output/ and output/arcgis/.
struct Workspace {
    explicit Workspace(const TextTile& tile, const std::string& clipArea);
    fs::path path() const { return dir.path; }
    fs::path at(const std::string& relative) const { return dir.path / relative; }
    RunResult run(const std::string& input = "/dev/null",
                  const std::string& shellPrefix = "") const {
        return runTool(dir.path, input, shellPrefix);
    }
    TempDir dir;
};

// Grid texts whose values start after `headerLines` lines, one line per row: the offset
// of the value at (row, col), the text with that value replaced by `token`, and the text
// cut just before it.
std::size_t valueOffset(const std::string& text, int headerLines, int row, int col);
std::string withValue(std::string text, int headerLines, int row, int col,
                      const std::string& token);
std::string cutBeforeValue(std::string text, int headerLines, int row, int col);

// A test name made of the letters and digits of a case's description.
std::string testName(const std::string& description);

// The lines of a transcript, without their line breaks.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace topoprep::testing

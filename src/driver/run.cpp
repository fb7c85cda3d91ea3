#include "driver/run.h"

#include <algorithm>
#include <string>
#include <utility>

#include "input/input.h"
#include "input/study_area.h"
#include "input/tile.h"
#include "network/build.h"
#include "network/cell.h"
#include "network/measures.h"
#include "network/parallel.h"
#include "output/ascii_grid.h"
#include "output/clipped_grids.h"
#include "output/number_format.h"
#include "output/outlet_list.h"
#include "output/results.h"

namespace topoprep {

namespace {

constexpr const char* kTileOpenMessages[kTileCount] = {
    "Elevation file cannot open.", "Flow Direction file cannot open.",
    "Flow Accumulation Area file cannot open.", "Flow Accumulation Grid file cannot open."};

// What a run holds from its start to its end.
struct Run {
    Run(const Console& console, std::FILE* keyboard, const RunOptions& options)
        : console(console),
          keyboard(keyboard),
          explanations(options.explanations),
          threads(std::max(1, options.threads)) {}

    const Console& console;
    std::FILE* keyboard;
    std::FILE* explanations;
    int threads;
    TileFiles tile;
    bool tileOpened[kTileCount] = {};
    StudyArea area;
    TileHeader header;
    ClipWindow window;
    ClippedGrids grids;
    CellGrid grid;
    std::string error;
    std::string detail;  // a line that explains the failure, for the explanations stream

    int fail() const {
        console.line(error);
        if (!detail.empty() && explanations != nullptr) {
            console.flush();
            std::fprintf(explanations, "%s\n", detail.c_str());
            std::fflush(explanations);
        }
        return 1;
    }
};

void openTileFiles(Run& run) {
    for (int role = 0; role < kTileCount; ++role)
        run.tileOpened[role] = run.tile.files[role].open(kTilePaths[role]);
}

// Stage 1: the study area.
int readStudyAreaStage(Run& run) {
    run.console.line("1) Reading location of study area.");
    TokenReader file;
    if (!file.open(kStudyAreaPath)) {
        run.console.line("clipArea.dat cannot open.");
        run.console.line("");
        run.console.line("Program ends. Hit any key!");
        run.console.flush();
        std::fgetc(run.keyboard);  // returns at once when the input has ended
        return 1;
    }
    if (!readStudyArea(file, run.console, run.area, run.error)) return run.fail();
    return 0;
}

// Stage 2: the tile header, the window, the tile values and the clipped grids.
int readTileStage(Run& run) {
    for (int role = 0; role < kTileCount; ++role) {
        if (!run.tileOpened[role]) {
            run.error = kTileOpenMessages[role];
            return run.fail();
        }
    }
    HeaderKeywords keywords;
    if (!readTileHeader(run.tile.files[kElevationTile], run.header, run.error, &keywords) ||
        !skipOtherHeaders(run.tile, run.header, run.error))
        return run.fail();
    // The warnings come before the placement, which they may explain.
    if (!isOneArcSecond(run.header.cellsize))
        run.console.line(
            "  Warning: the tile's cellsize is not one arc-second; the study area is placed as "
            "if it were.");
    if (keywords.xllcenter || keywords.yllcenter)
        run.console.line(std::string("  Warning: the tile's header gives ") +
                         (keywords.xllcenter && keywords.yllcenter ? "xllcenter and yllcenter"
                          : keywords.xllcenter                     ? "xllcenter"
                                                                   : "yllcenter") +
                         "; the value is used as the corner, so the study area is placed half "
                         "a cell off.");
    if (!placeStudyArea(run.area, run.header, run.window, run.error, &run.detail) ||
        !allocateClippedGrids(run.area, kCellRecordBytes, run.grids, run.error))
        return run.fail();
    run.console.line("2) Reading topography data.");
    if (!readTileValues(run.tile, run.header, run.window, run.grids, run.console, run.threads,
                        run.error))
        return run.fail();
    for (auto& file : run.tile.files)
        file.close();
    if (!writeClippedGrids(run.grids, gridHeaderOf(run.area, run.header), run.console, run.threads,
                           run.error, &run.detail))
        return run.fail();
    return 0;
}

// Stage 3: the flow network and its measures.
int networkStage(Run& run) {
    run.console.line("3) Processing topography data.");
    run.console.line("  Memory allocation.");
    // The network's records take over the clipped grids' storage.
    InvalidDirection invalid;
    if (!createCellGrid(run.area, std::move(run.grids), run.threads, run.grid, run.error,
                        &invalid)) {
        if (invalid.row >= 0)
            run.detail = std::string(kTilePaths[kDirectionTile]) + ": value at row " +
                         intText(std::int64_t{run.window.rowOffset} + invalid.row) + " col " +
                         intText(std::int64_t{run.window.colOffset} + invalid.col) +
                         " is direction code " + intText(invalid.code) +
                         "; the valid codes are 1, 2, 4, 8, 16, 32, 64, 128, 0 (outlet), -1 (sea) "
                         "and -9999 (no data).";
        return run.fail();
    }
    buildNetwork(run.grid, run.console, run.threads);
    if (!computeMeasures(run.grid, run.console, run.threads, run.error)) return run.fail();
    return 0;
}

// Stage 4: the result rasters and the outlet list.
int writeOutputStage(Run& run) {
    run.console.line("4) Writing output files");
    if (!writeResults(run.grid, gridHeaderOf(run.area, run.header), run.console, run.threads,
                      run.error, &run.detail) ||
        !writeOutletList(run.grid, run.console, run.error, &run.detail))
        return run.fail();
    run.grid = CellGrid{};
    return 0;
}

}  // namespace

int runTopoprep(const Console& console, std::FILE* keyboard, const RunOptions& options) {
    Run run(console, keyboard, options);
    auto stageEnded = [&](int stage) {
        if (options.onStageEnd) options.onStageEnd(stage);
    };
    openTileFiles(run);
    if (int status = readStudyAreaStage(run)) return status;
    stageEnded(1);
    if (int status = readTileStage(run)) return status;
    stageEnded(2);
    if (int status = networkStage(run)) return status;
    stageEnded(3);
    if (int status = writeOutputStage(run)) return status;
    stageEnded(4);
    console.line("");
    console.line("Program ends!");
    return 0;
}

}  // namespace topoprep

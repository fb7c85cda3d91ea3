/*
 * Runs the conditioning of a whole DEM in memory, from reading it to the four rasters, the summary
 * and the printed report. runDem prepares the input and the output folder, then readDem fills one
 * block of eight bytes a cell that conditionAndWrite reuses for elevations, upstream areas and
 * counts in turn. Each array must therefore be written to its file before the next one takes its
 * place. Two of the files are written on a thread beside the next step. Outputs stay staged until
 * all are finished and putInPlace swaps them in; a failure before that discards them.
 */
#include "dem/dem_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dem/accumulation.h"
#include "dem/burn.h"
#include "dem/dem_input.h"
#include "dem/dem_outputs.h"
#include "dem/dem_rasters.h"
#include "dem/fill.h"
#include "dem/flow_directions.h"
#include "driver/process.h"
#include "gis/cell_area.h"
#include "input/tile.h"
#include "output/input_files.h"
#include "output/number_format.h"
#include "output/owned_folder.h"
#include "raster/geotiff_writer.h"
#include "raster/raster.h"

namespace topoprep::dem {

using rasters::CellType;
using rasters::GeoTiffSpec;
using rasters::openRaster;
using rasters::RowSource;
using rasters::writeGeoTiff;

namespace {

namespace fs = std::filesystem;

// The bytes a cell the run holds at its peak: the cells' codes and the accumulation's
// inflows beside the upstream areas (the elevations are gone by then; before, they and
// the flats' places take no more), and room for the fill's queues and the flats' lists.
constexpr std::uint64_t kBytesPerCell = 1 + 1 + 8 + 4;

// Refuses a grid that is too large before anything is allocated, then reads it in bands of rows,
// so that only one band is held in double precision beside the grid.
bool readDem(rasters::Raster& raster, const std::string& shown, DemGrid& dem, Failure& failure) {
    const TileHeader& g = raster.info.geometry;
    const auto cells = static_cast<std::uint64_t>(g.nrows) * static_cast<std::uint64_t>(g.ncols);
    const MemoryRoom room = memoryRoom();
    // At 14 bytes a cell, 3600 x 3600 cells need 181440000 bytes, reported as 173 MiB. The other
    // bound is the largest 32-bit signed number: the upstream counts are of that type and may
    // reach the number of cells.
    if (cells > 2147483647ULL || cells * kBytesPerCell > room.bytes)
        return fail(failure,
                    shown + ": " + intText(g.ncols) + " x " + intText(g.nrows) + " cells need " +
                        intText(static_cast<std::int64_t>(cells * kBytesPerCell >> 20)) +
                        " MiB, more than the " +
                        intText(static_cast<std::int64_t>(
                            std::min<std::uint64_t>(room.bytes, 1ULL << 62) >> 20)) +
                        " MiB this process may have" +
                        (room.limit.empty() ? std::string() : " (" + room.limit + ")") +
                        (cells > 2147483647ULL ? ", and more than 2147483647 cells" : "") + ".",
                    {"  cut the DEM into parts (gdal_translate -projwin) or give it more memory."});
    // Eight bytes a cell: the elevations, then the flats' places, then the upstream areas
    // and the counts in turn.
    dem.allocate(g.nrows, g.ncols, sizeof(double));
    // At least one row a read, or the loop below would not advance.
    const std::int64_t band = std::max<std::int64_t>(1, raster.rowsPerRead());
    std::vector<double> values(static_cast<std::size_t>(std::min(band, dem.rows) * dem.cols));
    for (std::int64_t row = 0; row < dem.rows; row += band) {
        // The last band may be shorter: 1000 rows in bands of 256 end with one of 232. Only that
        // part of `values` is then fresh, hence the end of the range copied below.
        const std::int64_t count = std::min(band, dem.rows - row);
        std::string error;
        if (!raster.read(row, count, 0, dem.cols, values.data(), error))
            return fail(failure, error);
        std::transform(values.begin(), values.begin() + count * dem.cols, dem.z + row * dem.cols,
                       [](double v) { return static_cast<float>(v); });
    }
    return true;
}

// The output files, staged in PREFIX's folder and put in place together.
struct Outputs {
    OwnedFolder folder;
    // The folders this run had to make, which a failed run removes again.
    std::vector<std::string> created;
    OutputNames names;
    std::string tilesName;  // of a tiled run's tiles, which this run's outputs replace
    bool replacedUnfinished = false;
    // A deque, because adding to its end leaves earlier elements where they are: conditionAndWrite
    // keeps pointers to them, and a writing thread uses one.
    std::deque<StagedFile> staged;
};

// Opens PREFIX's folder, making it if need be, and checks every output name against the files the
// run reads. It fills `o` as it goes, so folders made before a failure are known to the caller.
bool prepareOutputs(const DemOptions& options, const PreparedDem& dem, Outputs& o,
                    Failure& failure) {
    const fs::path prefix(options.prefix);
    // "mydem" has no parent and goes to the current folder; "out/mydem" splits into "out" and
    // "mydem".
    const std::string folder = prefix.has_parent_path() ? prefix.parent_path().string() : ".";
    const std::string stem = prefix.filename().string();
    // "out/" ends in an empty name and is refused here, before any folder is made.
    if (stem.empty() || stem == "." || stem == "..")
        return fail(failure, "PREFIX " + options.prefix +
                                 " names no file: give a folder and a name, such as out/mydem.");
    std::string error;
    if (!openNamedFolder(folder, true, o.folder, o.created, error)) return fail(failure, error);
    if (!holdFolder(o.folder, folder, error)) return fail(failure, error);
    std::vector<InputFile> inputs;
    for (const std::string& file : dem.files)
        addInputFile(inputs, file, "the DEM " + file);
    // The rivers are read after this check, so their files are guarded against being overwritten
    // just as the DEMs are.
    if (options.burn)
        for (const std::string& file : burnFiles(options.burn->path))
            addInputFile(inputs, file, "the rivers " + file);
    o.names = outputNames(stem, false);
    o.tilesName = stem + "_tiles";
    return checkOutputs(o.folder, folder, o.names, inputs, options.force, o.replacedUnfinished,
                        failure);
}

// Where the time went, step by step, for the summary.
struct StepTimes {
    // Only the pointers to the names are kept, so a name must outlive the run, as a string literal
    // does.
    std::vector<std::pair<const char*, double>> steps;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    // Charges to `step` all the time since the previous call, waits included, so calls must follow
    // the order of the work.
    void done(const char* step) {
        const auto now = std::chrono::steady_clock::now();
        steps.emplace_back(step, std::chrono::duration<double>(now - last).count());
        last = now;
    }
};

// What the steps pass along: the grid and its codes, which they change in place, and the figures
// that the summary and the printed report are made of.
struct Conditioned {
    StepTimes times;
    DemGrid dem;
    CellCodes codes;
    BurnStats burn;
    BreachStats breach;
    FillStats fill;
    DirectionStats directions;
    std::int64_t seaCells = 0, landCells = 0;
};

// A DEM without a reference system of its own is written as WGS 84.
GeoTiffSpec specOf(const rasters::Raster& raster) {
    return dem::specOf(raster.info.geometry,
                       raster.info.crs.present ? raster.info.crs.wkt : gis::wgs84Crs().wkt);
}

// Output `which` (an index of the outputs' names) written from `rows` under its temporary name.
// `file` is the caller's, made before any thread starts.
bool writeOutput(StagedFile& file, Outputs& o, int which, const GeoTiffSpec& spec,
                 const RowSource& rows, Failure& failure) {
    // The raster is finished under its temporary name only; the final name is not touched until
    // putInPlace.
    const std::string path =
        file.openByPath(o.folder, o.names.own[static_cast<std::size_t>(which)]);
    std::string error, detail;
    if (!writeGeoTiff(path, file.finalPath, spec, rows, error)) return fail(failure, error);
    if (!file.finishByPath(error, &detail)) return fail(failure, error, {"  " + detail});
    return true;
}

// Runs `write` on a thread of its own beside the caller's next step: two steps that
// read the same arrays, one of them writing a file.
struct Beside {
    std::thread thread;
    // `ok`, `failure` and `seconds` belong to the thread while it runs; the caller may read them
    // only after join(). The failure is separate from the caller's, so both sides can fail at once
    // without writing to the same object.
    bool ok = true;
    Failure failure;
    double seconds = 0;
    template <class Write>
    void start(Write write) {
        // The thread keeps the address of this object, so it must not be moved while the thread
        // runs. `write` is copied, but whatever it captured by reference must last until the join.
        thread = std::thread([this, write] {
            const auto begin = std::chrono::steady_clock::now();
            ok = write(failure);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        });
    }
    // `into` is changed only when the write failed, so an earlier message is not lost to a
    // success.
    bool join(Failure& into) {
        if (thread.joinable()) thread.join();
        if (!ok) into = failure;
        return ok;
    }
    // Covers early returns and exceptions: destroying a std::thread that is still joinable ends
    // the process.
    ~Beside() {
        if (thread.joinable()) thread.join();
    }
};

// The conditioning and the four rasters, each file written as soon as what it holds is
// known, beside the next step where both fit in memory.
bool conditionAndWrite(const rasters::Raster& raster, const std::string& shown,
                       const DemOptions& options, Conditioned& c, Outputs& o, Failure& failure) {
    const std::int64_t rows = c.dem.rows, cols = c.dem.cols;
    GeoTiffSpec spec = specOf(raster);
    c.codes = classifyCells(c.dem, options.seaLevel);
    for (std::uint8_t code : c.codes) {
        // Cells that are neither sea nor land are in neither count, so the two need not add up to
        // the grid.
        c.seaCells += code == kDemSea ? 1 : 0;
        c.landCells += code == kDemLand ? 1 : 0;
    }
    if (c.landCells == 0)
        return fail(failure, shown + ": the DEM holds no land" +
                                 std::string(options.dem.extent ? " inside the extent" : "") +
                                 ": every cell is no data" +
                                 std::string(options.seaLevel ? " or sea." : "."));
    c.times.done("classify");
    const auto cells = static_cast<std::size_t>(rows * cols);
    // The elevations take four of the block's eight bytes a cell, so the second half is free
    // working room: for 1000000 cells it starts at byte 4000000 of 8000000.
    std::byte* room = c.dem.block.data() + cells * sizeof(float);
    // The order matters: burning lowers the rivers first, breaching then works on the lowered
    // surface, and the fill raises what depressions are left. Each step changes the elevations
    // that the next one reads.
    if (options.burn) {
        const GridPlace place{spec.west, spec.north, spec.cellsize, spec.crsWkt};
        std::string error;
        if (!burnRivers(*options.burn, place, c.dem, c.codes, room, c.burn, error))
            return fail(failure, error);
        c.times.done("burn");
    }
    if (options.breach) {
        c.breach = breachDepressions(c.dem, c.codes, *options.breach, room);
        c.times.done("breach");
    }
    c.fill = fillDepressions(c.dem, c.codes);
    c.times.done("fill");

    // The filled elevations go to their file while the directions are found.
    StagedFile* files[4];
    // All four are added now, in the order of names.own, so that the summary added later is the
    // last one staged, as putInPlace expects.
    for (StagedFile*& file : files)
        file = &o.staged.emplace_back();
    // What a thread beside uses is made before it, so that it outlives the thread's join
    // when a step throws.
    GeoTiffSpec elevationSpec = spec;
    elevationSpec.type = CellType::float32;
    // The directions are being computed at the same time, so this writer does not take all the
    // cores.
    elevationSpec.allCores = false;
    elevationSpec.smooth = true;
    Beside elevations;
    // The thread reads the elevations in the first half of the block while flowDirections works in
    // the second half. Nothing may change the elevations until the join.
    elevations.start([&](Failure& f) {
        return writeOutput(
            *files[0], o, 0, elevationSpec,
            [&](std::int64_t row, void* values) {
                // The writer asks by row, and row * cols is the place of the row's first cell: row
                // 2 of a grid 100 wide starts at cell 200.
                elevationRow(c.dem.z + row * cols, cols, static_cast<float*>(values));
            },
            f);
    });
    c.directions = flowDirections(c.dem, spacingOf(raster.info.geometry), c.codes,
                                  c.dem.block.data() + cells * sizeof(float));
    c.times.done("directions");
    // The thread must be done before the areas are laid over the elevations, or the file would get
    // areas for heights.
    if (!elevations.join(failure)) return false;
    // This time overlaps that of the directions, so the steps' seconds can add up to more than the
    // run took.
    c.times.steps.emplace_back("write_elv (beside directions)", elevations.seconds);
    // The block is about to hold other values; a null pointer keeps a later step from reading them
    // as elevations.
    c.dem.z = nullptr;

    // The directions go to their file while the upstream areas are summed.
    GeoTiffSpec directionSpec = spec;
    directionSpec.type = CellType::int16;
    directionSpec.allCores = false;
    Beside directions;
    // Both sides need the codes as they are now, so the codes must stay unchanged until this
    // thread is joined.
    directions.start([&](Failure& f) {
        return writeOutput(
            *files[1], o, 1, directionSpec,
            [&](std::int64_t row, void* values) {
                directionRow(c.codes.data() + row * cols, cols, static_cast<std::int16_t*>(values));
            },
            f);
    });
    std::vector<double> rowArea;
    // Cells of one row lie at the same latitude and have the same area, so one value a row is
    // enough.
    for (std::int64_t row = 0; row < rows; ++row)
        rowArea.push_back(gis::rowCellAreaKm2(raster.info.geometry, row));
    std::string error;
    Raster<std::uint8_t> inflows;
    // One byte a cell, lent to both accumulations, so it has to outlive the block below.
    sizeUntouched(inflows, cells);
    {
        // The areas are doubles and fill all eight bytes a cell, overwriting the elevations and
        // the working room.
        double* area = takeOver<double>(c.dem.block.data(), cells);
        // The result is held back until the thread is joined, so that a failed write of the
        // directions is reported before a failed sum.
        const bool summed =
            accumulateAreas(rows, cols, c.codes, rowArea, area, inflows.data(), error);
        c.times.done("areas");
        if (!directions.join(failure)) return false;
        c.times.steps.emplace_back("write_dir (beside areas)", directions.seconds);
        if (!summed) return fail(failure, shown + ": " + error + ".");
        spec.type = CellType::float32;
        // No other step runs beside this write: the counts need the same memory, so the areas must
        // be in their file first.
        if (!writeOutput(
                *files[2], o, 2, spec,
                [&](std::int64_t row, void* values) {
                    areaRow(area + row * cols, cols, static_cast<float*>(values));
                },
                failure))
            return false;
        c.times.done("write_upa");
    }
    // The block changes hands for the last time. The counts take four bytes a cell, and `area`
    // went out of scope above, so it cannot be read by mistake.
    std::int32_t* count = takeOver<std::int32_t>(c.dem.block.data(), cells);
    if (!accumulateCounts(rows, cols, c.codes, count, inflows.data(), error))
        return fail(failure, shown + ": " + error + ".");
    c.times.done("counts");
    spec.type = CellType::int32;
    if (!writeOutput(
            *files[3], o, 3, spec,
            [&](std::int64_t row, void* values) {
                countRow(count + row * cols, cols, static_cast<std::int32_t*>(values));
            },
            failure))
        return false;
    c.times.done("write_upg");
    return true;
}

// Builds the summary from figures already gathered. A step that was not asked for is written as
// null, so a reader can tell it from one that ran and changed nothing.
std::string summaryJson(const rasters::Raster& raster, const PreparedDem& dem,
                        const DemOptions& options, const Conditioned& c, double seconds) {
    using Json = nlohmann::ordered_json;
    Json json = summaryHead(options, raster.info.geometry, dem.how, dem.warped);
    json["land_cells"] = c.landCells;
    json["sea_level"] = options.seaLevel ? Json(*options.seaLevel) : Json(nullptr);
    json["sea_cells"] = c.seaCells;
    if (options.burn) {
        Json burn;
        burn["rivers"] = options.burn->path;
        burn["depth_m"] = options.burn->depth;
        burn["lines"] = c.burn.lines;
        burn["cells"] = c.burn.cells;
        json["burn"] = burn;
    } else {
        json["burn"] = nullptr;
    }
    if (options.breach) {
        Json breach;
        breach["max_length_cells"] = options.breach->maxLength;
        // JSON has no infinity, so an unlimited depth is written as null.
        breach["max_depth_m"] = std::isfinite(options.breach->maxDepth)
                                    ? Json(options.breach->maxDepth)
                                    : Json(nullptr);
        breach["pits"] = c.breach.pits;
        breach["breached"] = c.breach.breached;
        breach["cells_lowered"] = c.breach.cellsLowered;
        breach["largest_cut_m"] = c.breach.largestCut;
        json["breach"] = breach;
    } else {
        json["breach"] = nullptr;
    }
    json["depressions_filled"] = c.fill.depressions;
    json["cells_raised"] = c.fill.cellsRaised;
    json["largest_depth_m"] = c.fill.largestDepth;
    json["flats_resolved"] = c.directions.flats;
    json["flat_cells"] = c.directions.flatCells;
    json["outlets"] = c.directions.outlets;
    json["seconds"] = seconds;
    json["step_seconds"] = Json::object();
    // The steps appear in the order they were recorded, since an ordered_json object keeps the
    // order of insertion.
    for (const auto& [step, time] : c.times.steps)
        json["step_seconds"][step] = time;
    return json.dump(2) + "\n";
}

}  // namespace

int runDem(const DemOptions& options, std::FILE* out, std::FILE* err) {
    const auto start = std::chrono::steady_clock::now();
    Failure failure;
    rasters::Raster raster;
    Outputs outputs;
    Conditioned c;
    // The one way out on failure: prints the message and its details, discards the staged files,
    // then removes the folders this run made. The files go first, as a folder must be empty to be
    // removed. It is called as `fail(...), report()`, where the comma makes sure that the failure
    // is filled in before it is printed.
    auto report = [&] {
        std::fprintf(err, "%s\n", failure.message.c_str());
        for (const std::string& line : failure.details)
            std::fprintf(err, "%s\n", line.c_str());
        for (StagedFile& file : outputs.staged)
            file.discard();
        removeCreatedFolders(outputs.created);
        return 1;
    };
    std::string error;
    const std::vector<std::string>& paths = options.dem.paths;
    // Messages name the first DEM and count the rest: three paths give "a.tif and 2 more".
    const std::string shown =
        paths.front() +
        (paths.size() > 1 ? " and " + intText(static_cast<std::int64_t>(paths.size() - 1)) + " more"
                          : "");
    PreparedDem dem;
    // prepareDem writes its lines of help straight into failure.details. fail takes them by value,
    // so they are copied before `failure` is overwritten.
    if (!prepareDem(options.dem, dem, error, failure.details))
        return fail(failure, error, failure.details), report();
    if (!openRaster(dem.path, kElevationTile, raster, error)) return fail(failure, error), report();
    // The grid is checked first, so an unusable DEM leads to no output folder being made.
    if (!checkGrid(raster, shown, failure) || !prepareOutputs(options, dem, outputs, failure))
        return report();
    try {
        // The clock of the steps restarts here; otherwise the preparation since `c` was
        // constructed would be charged to "read".
        c.times = StepTimes{};
        if (!readDem(raster, shown, c.dem, failure)) return report();
        // The DEM is read: its file and the blocks GDAL keeps of it are let go.
        raster.close();
        c.times.done("read");
        // The grid's geometry and reference system are still taken from raster.info after the
        // close.
        if (!conditionAndWrite(raster, shown, options, c, outputs, failure)) return report();
    } catch (const std::bad_alloc&) {
        // By now unwinding has joined any writing thread, so report() can discard the staged files
        // without one still being written.
        return fail(failure, cannotAllocate("the DEM's conditioning")), report();
    }
    // Taken before the summary is written, as the summary contains it; putting the outputs in
    // place is therefore not in the figure. Unlike the steps' times, it includes preparing the
    // DEM.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    StagedFile& json = outputs.staged.emplace_back();
    if (!json.open(outputs.folder, outputs.names.own.back(), error))
        return fail(failure, error), report();
    json.writer.append(summaryJson(raster, dem, options, c, seconds));
    std::string detail;
    if (!json.finish(error, &detail)) return fail(failure, error, {"  " + detail}), report();
    // The summary goes last: a folder with it holds the four rasters of one run.
    std::vector<StagedFile*> staged;
    // The pointers follow the order of staging: four rasters, then the summary.
    for (StagedFile& file : outputs.staged)
        staged.push_back(&file);
    if (!putInPlace(outputs.folder, outputs.names, staged, failure)) return report();
    // A tiled run's tiles, and the work of its steps, belong to the result just replaced.
    removeEarlierTiles(outputs.folder, outputs.tilesName, "");

    const TileHeader& g = raster.info.geometry;
    // The report is built only once the outputs are in place, and written in one call. The lines
    // on sea, burning and breaching appear only when those options were given.
    std::string text;
    text += "DEM " + shown + ": " + intText(g.ncols) + " x " + intText(g.nrows) +
            " cells of one arc-second, " + dem.how + "; " + intText(c.landCells) + " land cells.\n";
    if (options.seaLevel)
        text += "  Sea: " + intText(c.seaCells) + " cells at or below " +
                floatText(*options.seaLevel) + " m that reach the edge or no data.\n";
    if (options.burn)
        text += "  Burned " + intText(c.burn.lines) + " lines of " + options.burn->path + ": " +
                intText(c.burn.cells) + " cells lowered by " +
                floatText(static_cast<float>(options.burn->depth)) + " m.\n";
    if (options.breach)
        text += "  Breached " + intText(c.breach.breached) + " of " + intText(c.breach.pits) +
                " pits: " + intText(c.breach.cellsLowered) + " cells lowered, the most by " +
                floatText(static_cast<float>(c.breach.largestCut)) + " m.\n";
    text += "  Filled " + intText(c.fill.depressions) +
            " depressions: " + intText(c.fill.cellsRaised) + " cells raised, the most by " +
            floatText(c.fill.largestDepth) + " m.\n";
    text += "  Drained " + intText(c.directions.flats) + " flats of " +
            intText(c.directions.flatCells) + " cells; " + intText(c.directions.outlets) +
            " outlets.\n";
    if (outputs.replacedUnfinished) text += replacedUnfinishedLine(options.prefix);
    text += "Wrote " + options.prefix + "_{elv,dir,upa,upg}.tif and " + options.prefix +
            "_dem.json in " + fixedText(seconds, 2) + " s.\n";
    text += "Next: " + programToCall("topoprep-catchment") + " --tile " + options.prefix +
            " --gauge LON LAT --area KM2 WORKDIR\n";
    std::fwrite(text.data(), 1, text.size(), out);
    return 0;
}

}  // namespace topoprep::dem

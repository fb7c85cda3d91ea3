/*
 * Carries a DEM through the tiled pipeline, either as one process that runs the plan, the table of
 * steps and the mosaic in turn, or as one named step, for one tile where the step is a tile's. The
 * steps share no memory: each reads and writes tile files in PREFIX_tiles/work, stamped with the
 * plan's id, and a file with another id is refused. Steps of single tiles alternate with steps
 * over all tiles, which read the tiles' summaries. Finished rasters go to PREFIX_tiles/ID, and the
 * mosaic step checks them against their receipts before it puts the mosaics and the summary in
 * place.
 */
#include "dem/tiles/tiled_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "dem/accumulation.h"
#include "dem/dem_grid.h"
#include "dem/dem_input.h"
#include "dem/dem_outputs.h"
#include "dem/dem_rasters.h"
#include "dem/tiles/checksum.h"
#include "dem/tiles/every_core.h"
#include "dem/tiles/tile_file.h"
#include "dem/tiles/tile_groups.h"
#include "dem/tiles/tile_records.h"
#include "dem/tiles/tiled_accumulation.h"
#include "dem/tiles/tiled_directions.h"
#include "dem/tiles/tiled_fill.h"
#include "dem/tiles/tiled_sea.h"
#include "driver/process.h"
#include "gis/cell_area.h"
#include "gis/crs.h"
#include "output/input_files.h"
#include "output/number_format.h"
#include "output/owned_folder.h"
#include "raster/geotiff_writer.h"
#include "raster/raster.h"

namespace topoprep::dem {

using rasters::CellType;
using rasters::GeoTiffSpec;
using rasters::MosaicSource;
using rasters::mosaicVrt;
using rasters::openRaster;
using rasters::RowSource;
using rasters::writeGeoTiff;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The number `which` that counts to this runs through kRasterNames, the switch in stepFinish, the
// cell types in stepMosaic and the first entries of the output names. The four orders must agree:
// a raster moved in one of them alone would be written or mosaicked under another's name.
constexpr int kRasters = std::size(kRasterNames);
// 1,048,576 bytes, the most that is read of the plan, of the run-wide steps file and of a tile's
// receipt. Their size does not grow with the cells of a tile, so they need no limit taken from the
// tile as Run::limit gives it.
constexpr std::size_t kPlanLimit = std::size_t{1} << 20;
constexpr const char* kPlanName = "plan.json";
// One file for the whole run, with the number of rounds and of drained flats that stepSteps
// counts. It has no tile in its name, unlike the steps_0_0.tpt files beside it, so runAll removes
// it by itself and not with the tiles' work files.
constexpr const char* kStepsName = "steps.tpt";

// What every step knows of the run: where its files go, and the plan's grid and tiles.
struct Run {
    // The options are held by reference, so they must outlive the run; runTiledDem's caller holds
    // them until it returns.
    explicit Run(const DemOptions& o) : options(o) {}
    const DemOptions& options;
    // PREFIX cut in two by openFolders: out/mydem gives the folder "out" and the stem "mydem", and
    // mydem alone gives the folder ".".
    std::string folderPath, stem;
    // Three nested folders: PREFIX's own, STEM_tiles in it, and "work" in that. They are opened in
    // this order, each through the one before.
    OwnedFolder folder, tiles, work;
    // Folders that this run made, the outer before the inner. runTiledDem hands them to
    // removeCreatedFolders when a full run or the plan step fails; folders that stood before are
    // not listed.
    std::vector<std::string> created;
    TileHeader grid;
    std::string crsWkt, how;
    bool warped = false;
    std::string id;                   // the plan's: every file of the steps carries it
    bool planned = false;             // this run made (or took up) the plan
    bool replacedUnfinished = false;  // the outputs were an interrupted run's
    TileLayout layout;
    double unit = 1;  // the areas' unit, km2

    // A tile's row and column in the layout, both from 0. With 3 tile columns, tile 7 gives 7 / 3
    // = 2 and 7 % 3 = 1, so "2_1". Messages and --tile write a tile the same way.
    std::string tag(std::size_t t) const {
        return std::to_string(static_cast<std::int64_t>(t) / layout.tileCols) + "_" +
               std::to_string(static_cast<std::int64_t>(t) % layout.tileCols);
    }
    std::string file(const char* what, std::size_t t) const {
        return std::string(what) + "_" + tag(t) + ".tpt";
    }
    std::string tilesName() const { return stem + "_tiles"; }
    std::string raster(int which, std::size_t t) const {
        return std::string(kRasterNames[which]) + "_" + tag(t) + ".tif";
    }
    std::int64_t rows(std::size_t t) const { return layout.rowsOf(t); }
    std::int64_t cols(std::size_t t) const { return layout.colsOf(t); }
    // The most a tile's file may hold: its arrays come to fewer than 40 bytes a cell of the
    // tile and its ring.
    std::size_t limit(std::size_t t) const {
        // Four is added to each side for a ring of two cells, and the last term, one megabyte,
        // covers what does not grow with the cells. A tile of 1000 x 1000 cells gives 1004 x 1004
        // x 40 + 1,048,576 = 41,369,216 bytes. A step that stores more per cell must raise the
        // factor, or its file is refused when it is read.
        return static_cast<std::size_t>((rows(t) + 4) * (cols(t) + 4)) * 40 + (1u << 20);
    }
};

// What was asked, as the plan records it: every step must be asked the same.
Json requestOf(const DemOptions& o) {
    // An option that was not given is written as null and not left out, so a step asked without a
    // sea level differs from a plan made with one. An option that changes the result belongs in
    // here; otherwise steps with different values of it would work on one plan.
    Json r;
    r["dems"] = o.dem.paths;
    r["resampling"] = resamplingName(o.dem.resampling);
    r["extent"] = o.dem.extent ? Json(*o.dem.extent) : Json(nullptr);
    r["band"] = o.dem.band > 0 ? Json(o.dem.band) : Json(nullptr);
    r["sea_level"] = o.seaLevel ? Json(*o.seaLevel) : Json(nullptr);
    const TileCut& cut = *o.tiles;
    // A cut by size is kept as "3600" and a cut by counts as "2x3". The two differ even where they
    // cut the grid alike, so the steps must repeat --tiles in the form the plan was given.
    r["tiles"] = cut.size > 0 ? intText(cut.size) : intText(cut.rows) + "x" + intText(cut.cols);
    return r;
}

std::string prefixShown(const Run& run, const std::string& suffix) {
    return (fs::path(run.folderPath) / (run.stem + suffix)).string();
}

// The plan's id as a file's array.
std::vector<char> idArray(const Run& run) {
    return std::vector<char>(run.id.begin(), run.id.end());
}

// The steps write their tile files through here, which is where the plan's id is added; that is
// why the file comes as an rvalue and is changed before it is saved. A file written past this
// function would carry no id, and load would refuse it.
bool save(const Run& run, const std::string& name, TileFile&& file, Failure& failure) {
    std::string error, detail;
    file.put("plan", idArray(run));
    if (!saveTileFile(run.work, name, file, error, &detail))
        return fail(
            failure, error,
            detail.empty() ? std::vector<std::string>{} : std::vector<std::string>{"  " + detail});
    return true;
}

// A file of this plan's steps; one of an earlier plan (made again since) is refused.
bool load(const Run& run, const std::string& name, std::size_t limit, TileFile& file,
          Failure& failure) {
    std::string error;
    std::vector<char> id;
    if (!loadTileFile(run.work, name, limit, file, error))
        return fail(failure, error,
                    {"  run the steps in their order (examples/dem/Snakefile keeps it), from "
                     "--step plan."});
    // An id that is missing and an id that differs are refused alike. After --step plan --force
    // the work folder still holds the files of the plan before, under the same names, and without
    // this test a step could join tiles of two grids or two cuts.
    if (!file.get(run.work.pathOf(name), "plan", id, error) || id != idArray(run))
        return fail(
            failure,
            run.work.pathOf(name) + " is of another plan than " + run.work.pathOf(kPlanName) + ".",
            {"  the plan was made again since: run every step after it again."});
    return true;
}

// An array of a tile file that must hold `count` values.
template <class T>
bool getArray(const Run& run, const TileFile& file, const std::string& name, const char* array,
              std::int64_t count, std::vector<T>& values, Failure& failure) {
    // A negative `count` accepts any length. It is for arrays whose length depends on the data,
    // such as a tile's groups or levels; markSea and fillTile then test them against the tile.
    // Arrays with a value per cell are given their count here, since callers index them without a
    // further test.
    std::string error;
    const std::string path = run.work.pathOf(name);
    if (!file.get(path, array, values, error)) return fail(failure, error);
    if (count >= 0 && static_cast<std::int64_t>(values.size()) != count)
        return fail(failure, path + ": the array " + array + " does not fit its tile.");
    return true;
}

// ---- The plan ----

bool openFolders(Run& run, bool create, Failure& failure) {
    const fs::path prefix(run.options.prefix);
    run.folderPath = prefix.has_parent_path() ? prefix.parent_path().string() : ".";
    run.stem = prefix.filename().string();
    // A PREFIX that ends in a slash has an empty file name, and "." or ".." would give outputs and
    // a tiles folder with no name of their own.
    if (run.stem.empty() || run.stem == "." || run.stem == "..")
        return fail(failure, "PREFIX " + run.options.prefix +
                                 " names no file: give a folder and a name, such as out/mydem.");
    std::string error;
    bool made = false;
    const std::string noPlan = prefixShown(run, "_tiles/work") + " holds no plan.";
    // Without `create` a missing folder simply means that no plan was made, so it is told as that
    // before any opening is tried.
    if (!create && !fs::is_directory(run.folderPath))
        return fail(failure, noPlan, {"  run --step plan first."});
    // The folders made are the run's to remove again, when empty, if it fails.
    if (!openNamedFolder(run.folderPath, create, run.folder, run.created, error) ||
        !openSubfolder(run.folder, run.tilesName(), create, run.tiles, made, error))
        return fail(failure, error);
    if (made) run.created.push_back(run.tiles.path);
    // With `create` false a missing subfolder is left closed without an error. The inner folder is
    // then not tried, and the test for an open work folder below reports the missing plan.
    if (run.tiles.isOpen() && !openSubfolder(run.tiles, "work", create, run.work, made, error))
        return fail(failure, error);
    if (made) run.created.push_back(run.work.path);
    if (!run.work.isOpen()) return fail(failure, noPlan, {"  run --step plan first."});
    return true;
}

// The folder of this plan's tiles, PREFIX_tiles/ID.
bool openRasters(const Run& run, bool create, OwnedFolder& rasters, Failure& failure) {
    // The folder is named by the plan's id, so a run made with --force writes its tiles beside the
    // earlier run's and not over them, and the earlier mosaics stay readable until stepMosaic
    // replaces them. stepFinish creates it; stepMosaic does not, and takes its absence as finish
    // not having run.
    std::string error;
    bool made = false;
    if (!openSubfolder(run.tiles, run.id, create, rasters, made, error))
        return fail(failure, error);
    if (!rasters.isOpen())
        return fail(failure, run.tiles.pathOf(run.id) + " is missing.",
                    {"  run --step finish for every tile first."});
    return true;
}

// A file as the system knows it: its size, inode and time of change, four values.
constexpr std::size_t kIdentityValues = 4;
// The four values are appended, not assigned, so stepFinish can gather its rasters' identities in
// one array. When the name is missing, or is a symbolic link or no regular file, the result is
// false and nothing is appended.
bool identityOf(const OwnedFolder& folder, const std::string& name,
                std::vector<std::int64_t>& identity) {
    struct stat info {};
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return false;
    // The order is part of the receipt's format: stepMosaic compares it value by value. A raster
    // written again gets another time of change even where its size is the same, and the
    // nanoseconds tell apart two writings within one second.
    identity.insert(identity.end(), {static_cast<std::int64_t>(info.st_size),
                                     static_cast<std::int64_t>(info.st_ino),
                                     static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                     static_cast<std::int64_t>(info.st_mtim.tv_nsec)});
    return true;
}

// The doubles are compared exactly. The plan's JSON writes them with enough digits to read back as
// the same values, so an unchanged DEM passes, and the smallest shift of the grid is told.
bool sameGrid(const TileHeader& a, const TileHeader& b) {
    return a.ncols == b.ncols && a.nrows == b.nrows && a.xllcorner == b.xllcorner &&
           a.yllcorner == b.yllcorner && a.cellsize == b.cellsize;
}

// The DEM as every step that reads it opens it; `shown` names it.
struct OpenDem {
    // Members are destroyed in reverse order, so the raster opened on the prepared DEM's path is
    // closed before the prepared DEM is let go. Keep `prepared` declared first.
    PreparedDem prepared;
    rasters::Raster raster;
    std::string shown;
};

bool openDem(const DemOptions& options, OpenDem& dem, Failure& failure) {
    const std::vector<std::string>& paths = options.dem.paths;
    // The name for messages: one DEM is shown by its path, three as "a.tif and 2 more". The list
    // must not be empty, as its first path is read at once.
    dem.shown =
        paths.front() +
        (paths.size() > 1 ? " and " + intText(static_cast<std::int64_t>(paths.size() - 1)) + " more"
                          : "");
    std::string error;
    std::vector<std::string> details;
    if (!prepareDem(options.dem, dem.prepared, error, details))
        return fail(failure, error, details);
    if (!openRaster(dem.prepared.path, kElevationTile, dem.raster, error))
        return fail(failure, error);
    return checkGrid(dem.raster, dem.shown, failure);
}

// One area per row is enough, since the cells of a row of this grid have the same area. The plan
// goes through the whole grid once to choose the unit; later steps compute just their own tile's
// rows, in rowUnits.
std::vector<double> rowAreas(const TileHeader& grid) {
    std::vector<double> area;
    for (std::int64_t row = 0; row < grid.nrows; ++row)
        area.push_back(gis::rowCellAreaKm2(grid, row));
    return area;
}

bool layoutOf(const TileHeader& g, const TileCut& cut, TileLayout& layout, Failure& failure) {
    std::int64_t tileRows = cut.rows, tileCols = cut.cols;
    if (cut.size > 0) {
        // Rounded up, so that no tile is larger than asked: 10,000 rows at size 3600 give (10,000
        // + 3599) / 3600 = 3 tile rows. TileLayout::even then shares the rows among the three,
        // about 3333 each, and leaves no thin last tile.
        tileRows = (g.nrows + cut.size - 1) / cut.size;
        tileCols = (g.ncols + cut.size - 1) / cut.size;
    }
    if (tileRows * tileCols > kMaxTiles)
        return fail(failure, "--tiles " + intText(cut.size) + " cuts the DEM into " +
                                 intText(tileRows * tileCols) + " tiles, more than " +
                                 intText(kMaxTiles) + ": give larger tiles.");
    // Named as the user gave it: a size is no count of tiles.
    const std::string asked = cut.size > 0 ? intText(cut.size) + " (" + intText(tileRows) + " x " +
                                                 intText(tileCols) + " tiles)"
                                           : intText(tileRows) + "x" + intText(tileCols);
    // The whole quotient is the size of the smallest tile of an even cut: 7 rows in 4 tile rows
    // give 1, which is refused. Two cells are needed because the directions read a ring two cells
    // deep; with thinner tiles it would reach beyond the adjacent tile, whose border alone is
    // loaded.
    if (g.nrows / tileRows < 2 || g.ncols / tileCols < 2)
        return fail(failure, "--tiles " + asked + " cuts " + intText(g.ncols) + " x " +
                                 intText(g.nrows) +
                                 " cells into tiles of fewer than 2 cells a side: give fewer "
                                 "tiles.");
    layout = TileLayout::even(g.nrows, g.ncols, tileRows, tileCols);
    return true;
}

// The checksum is taken over the text before the checksum itself is added, so a new field must be
// put in above that line. The keys keep the order they are added in, and planIsWhole counts on
// that order and on the indent of 2 to get the same text again.
std::string planText(const Run& run) {
    Json plan;
    plan["request"] = requestOf(run.options);
    plan["cols"] = run.grid.ncols;
    plan["rows"] = run.grid.nrows;
    plan["west"] = run.grid.xllcorner;
    plan["south"] = run.grid.yllcorner;
    plan["cellsize"] = run.grid.cellsize;
    plan["crs"] = run.crsWkt;
    plan["input"] = run.how;
    plan["warped"] = run.warped;
    plan["tile_rows"] = run.layout.tileRows;
    plan["tile_cols"] = run.layout.tileCols;
    plan["area_unit"] = run.unit;
    plan["id"] = run.id;
    // Every step takes the grid from here: a digit changed in it would move or resize the
    // grid unseen.
    plan["checksum"] = checksumText(checksumOf(plan.dump(2)));
    return plan.dump(2) + "\n";
}

// Whether the plan's checksum is that of the rest of it.
bool planIsWhole(Json plan) {
    // The plan comes by value because the checksum is erased from it. What is compared is the
    // parsed content dumped anew, so a change of spacing alone passes, while a changed digit or a
    // changed order of keys does not.
    if (!plan.is_object() || !plan.contains("checksum") || !plan["checksum"].is_string())
        return false;
    const std::string stored = plan["checksum"].get<std::string>();
    plan.erase("checksum");
    return checksumText(checksumOf(plan.dump(2))) == stored;
}

// `lock`: the run holds PREFIX's folder while it works (a run of all the steps; the jobs
// of a workflow share it).
bool stepPlan(Run& run, bool lock, Failure& failure) {
    // The DEM is opened and cut first, then the folders are made, then the outputs are checked,
    // and the plan is written last. A DEM that cannot be read or a cut that is refused therefore
    // makes no folder, and a plan in the work folder means that the checks before it passed.
    OpenDem dem;
    if (!openDem(run.options, dem, failure)) return false;
    run.grid = dem.raster.info.geometry;
    // A DEM that states no reference system is taken as WGS 84, and the plan records that, so the
    // later steps need not decide it again.
    run.crsWkt = dem.raster.info.crs.present ? dem.raster.info.crs.wkt : gis::wgs84Crs().wkt;
    run.how = dem.prepared.how;
    run.warped = dem.prepared.warped;
    // Once for the run: every row's cell area (geodesics), which every step would redo.
    run.unit = areaUnit(rowAreas(run.grid));
    if (!layoutOf(run.grid, *run.options.tiles, run.layout, failure)) return false;
    if (!openFolders(run, true, failure)) return false;
    std::string error;
    if (lock && !holdFolder(run.folder, run.folderPath, error)) return fail(failure, error);
    std::vector<InputFile> inputs;
    for (const std::string& file : dem.prepared.files)
        addInputFile(inputs, file, "the DEM " + file);
    if (!checkOutputs(run.folder, run.folderPath, outputNames(run.stem, true), inputs,
                      run.options.force, run.replacedUnfinished, failure))
        return false;
    // The same plan again keeps its id, and so the steps' files made for it; a new one
    // (--force) makes them all another plan's.
    std::string earlier;
    // The id of the plan that stands is taken over first, and the plan is then built anew with it.
    // It must equal the file byte for byte, so another DEM, grid, cut or area unit is refused. A
    // file that is unreadable or no JSON leaves the id empty and is refused too.
    if (!run.options.force && entryKind(run.work, kPlanName) != EntryKind::absent) {
        Json before;
        if (readOwnedFile(run.work, kPlanName, kPlanLimit, earlier))
            before = Json::parse(earlier, nullptr, false);
        if (before.is_object() && before.contains("id") && before["id"].is_string())
            run.id = before["id"].get<std::string>();
        if (run.id.empty() || planText(run) != earlier)
            return fail(failure, run.work.pathOf(kPlanName) +
                                     " is the plan of another run (--force replaces it).");
    } else {
        std::random_device random;
        const auto now =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        // The first random value fills the upper 32 bits and the second the lower, and the clock
        // is mixed in. The text is always 16 hexadecimal digits with leading zeros, so 42 is
        // written 000000000000002a; the array's 17th place is for the closing zero. The id serves
        // as a folder name and as the stamp in the tile files.
        const std::uint64_t id = (std::uint64_t{random()} << 32 ^ random()) ^ now;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
        run.id = hex;
    }
    // With --force the old plan was not read, so `earlier` is empty and the new text is written.
    const std::string text = planText(run);
    std::string detail;
    // The same plan is left as it is: its time tells the tiles' rasters made for it.
    if (text != earlier && !writeOwnedFile(run.work, kPlanName, text, error, &detail))
        return fail(failure, error, {"  " + detail});
    return true;
}

// Every step but the plan: the plan read back, and checked against what this step is asked.
bool readPlan(Run& run, Failure& failure) {
    // The tests go from the outside in: the file can be read, its checksum holds, its fields are
    // there with their types, the request is this step's, and the numbers are in range. Nothing is
    // taken into `run` before the request matches, and the get calls below rely on the types
    // tested here.
    if (!openFolders(run, false, failure)) return false;
    std::string text;
    const std::string path = run.work.pathOf(kPlanName);
    if (!readOwnedFile(run.work, kPlanName, kPlanLimit, text))
        return fail(failure, path + " cannot be read.", {"  run --step plan first."});
    const Json plan = Json::parse(text, nullptr, false);
    // Tested before the fields, so that a changed plan is told as damaged. A plan without a
    // checksum passes this line and is refused below as no plan.
    if (!plan.is_discarded() && plan.is_object() && plan.contains("checksum") && !planIsWhole(plan))
        return fail(failure, path + " is damaged: its content does not match its checksum.",
                    {"  make the plan again (--step plan --force) and run every step after it."});
    auto number = [&](const char* key) { return plan.contains(key) && plan[key].is_number(); };
    if (plan.is_discarded() || !plan.is_object() || !plan.contains("request") || !number("cols") ||
        !number("rows") || !number("west") || !number("south") || !number("cellsize") ||
        !number("tile_rows") || !number("tile_cols") || !plan.contains("crs") ||
        !plan["crs"].is_string() || !plan.contains("input") || !plan["input"].is_string() ||
        !plan.contains("warped") || !plan["warped"].is_boolean() || !number("area_unit") ||
        !plan.contains("id") || !plan["id"].is_string() || !plan["request"].is_object() ||
        !plan.contains("checksum"))
        return fail(failure, path + " is not a plan of topoprep-dem.");
    if (plan["request"] != requestOf(run.options))
        return fail(failure, path + " was made for other DEMs or options than this step's.",
                    {"  give every step the same DEMs, --tiles and --sea-level, or make the "
                     "plan again (--force)."});
    const std::int64_t cols = plan["cols"].get<std::int64_t>();
    const std::int64_t rows = plan["rows"].get<std::int64_t>();
    run.grid.xllcorner = plan["west"].get<double>();
    run.grid.yllcorner = plan["south"].get<double>();
    run.grid.cellsize = plan["cellsize"].get<double>();
    run.crsWkt = plan["crs"].get<std::string>();
    run.how = plan["input"].get<std::string>();
    run.warped = plan["warped"].get<bool>();
    run.id = plan["id"].get<std::string>();
    const std::int64_t tileRows = plan["tile_rows"].get<std::int64_t>();
    const std::int64_t tileCols = plan["tile_cols"].get<std::int64_t>();
    // The division keeps rows x cols at 2^31 or below without forming a product that could
    // overflow, and `rows < 1` stands before it so that it never divides by zero. Two cells a tile
    // mean at least 2 rows and 2 columns, so neither count exceeds 2^30 and the casts to 32 bits
    // below hold.
    if (cols < 1 || rows < 1 || cols > (std::int64_t{1} << 31) / rows || tileRows < 1 ||
        tileCols < 1 || tileRows > rows || tileCols > cols || tileRows * tileCols > kMaxTiles ||
        rows / tileRows < 2 || cols / tileCols < 2 || !isOneArcSecond(run.grid.cellsize))
        return fail(failure, path + " is not a plan of topoprep-dem.");
    run.grid.ncols = static_cast<std::int32_t>(cols);
    run.grid.nrows = static_cast<std::int32_t>(rows);
    // The plan keeps the counts of tile rows and columns, not the tiles' bounds. Each step gets
    // the bounds back through the same function as layoutOf; if the two cut differently, the steps
    // would disagree on which cells a tile has.
    run.layout = TileLayout::even(run.grid.nrows, run.grid.ncols, tileRows, tileCols);
    // Tiles count from 0: in a cut of 2 x 3 the tile rows are 0 and 1, so 2_0 is refused here.
    // runStep turns the pair into an index without a test of its own.
    if (run.options.tile &&
        (run.options.tile->first >= tileRows || run.options.tile->second >= tileCols))
        return fail(failure, "--tile " + intText(run.options.tile->first) + "_" +
                                 intText(run.options.tile->second) + " is not one of the " +
                                 intText(tileRows) + "x" + intText(tileCols) + " tiles.");
    run.unit = plan["area_unit"].get<double>();
    if (!(run.unit > 0) || !std::isfinite(run.unit))
        return fail(failure, path + " is not a plan of topoprep-dem.");
    return true;
}

// ---- Tiles and their neighbours ----

// The tiles around tile t, up to eight.
std::vector<std::size_t> around(const TileLayout& l, std::size_t t) {
    // Tiles that touch at a corner count too, since a ring's corner cells lie in them. In a layout
    // of 3 x 3, tile 4 has eight neighbours and tile 0 has tiles 1, 3 and 4. The result is in
    // increasing order.
    const std::int64_t i = static_cast<std::int64_t>(t) / l.tileCols,
                       j = static_cast<std::int64_t>(t) % l.tileCols;
    std::vector<std::size_t> near;
    for (std::int64_t di = -1; di <= 1; ++di)
        for (std::int64_t dj = -1; dj <= 1; ++dj)
            if ((di != 0 || dj != 0) && i + di >= 0 && j + dj >= 0 && i + di < l.tileRows &&
                j + dj < l.tileCols)
                near.push_back(static_cast<std::size_t>((i + di) * l.tileCols + j + dj));
    return near;
}

// The `depth` outermost rows and columns of a tile's `rows` x `cols` values: the north rows,
// the south rows, then the west and the east columns row by row. What a neighbour reads of
// the tile for its ring.
template <class T>
std::vector<T> borderOf(const T* own, std::int64_t rows, std::int64_t cols, int depth) {
    // The corner cells are stored twice, once with the rows and once with the columns, which keeps
    // the index in borderAt simple. A tile of 5 x 4 at depth 2 gives 8 + 8 values for the rows and
    // 10 + 10 for the columns, 36 in all. The tile must have at least `depth` rows and columns.
    std::vector<T> b;
    b.reserve(static_cast<std::size_t>(2 * depth * (rows + cols)));
    for (std::int64_t r = 0; r < depth; ++r)
        b.insert(b.end(), own + r * cols, own + (r + 1) * cols);
    for (std::int64_t r = rows - depth; r < rows; ++r)
        b.insert(b.end(), own + r * cols, own + (r + 1) * cols);
    for (std::int64_t r = 0; r < rows; ++r)
        b.insert(b.end(), own + r * cols, own + r * cols + depth);
    for (std::int64_t r = 0; r < rows; ++r)
        b.insert(b.end(), own + r * cols + cols - depth, own + (r + 1) * cols);
    return b;
}

// The length borderOf gives, corners counted twice: 2 x 2 x (5 + 4) = 36 for 5 x 4 cells at depth
// 2. loadBorders refuses a border of another length, which keeps borderAt within the array.
std::int64_t borderSize(std::int64_t rows, std::int64_t cols, int depth) {
    return 2 * depth * (rows + cols);
}

// Cell (r, c) of a tile, within `depth` of its edge, from its border.
template <class T>
T borderAt(const std::vector<T>& b, std::int64_t rows, std::int64_t cols, int depth, std::int64_t r,
           std::int64_t c) {
    // For 5 x 4 cells at depth 2, cell (4, 1) lies in the south rows at (2 + 4 - 3) x 4 + 1 = 13.
    // Cell (2, 3) lies in the east columns: 16 values of rows, 10 of the west, 2 x 2 for the rows
    // above, and 3 - 2, so 31. A corner is read from the rows, as they are tested first.
    if (r < depth) return b[static_cast<std::size_t>(r * cols + c)];
    if (r >= rows - depth)
        return b[static_cast<std::size_t>((depth + r - (rows - depth)) * cols + c)];
    const std::int64_t columns = 2 * depth * cols;
    if (c < depth) return b[static_cast<std::size_t>(columns + r * depth + c)];
    return b[static_cast<std::size_t>(columns + rows * depth + r * depth + c - (cols - depth))];
}

// The neighbours' borders of `depth` held in the array `array` of their files `what`.
template <class T>
bool loadBorders(const Run& run, std::size_t t, const char* what, const char* array, int depth,
                 std::map<std::size_t, std::vector<T>>& borders, Failure& failure) {
    // Each neighbour's file is read whole, but the named array alone is kept, under the
    // neighbour's tile index, which is how haloOf finds it. All tiles around t must have been
    // through the step that writes `what`, not just t itself.
    for (std::size_t u : around(run.layout, t)) {
        TileFile file;
        const std::string name = run.file(what, u);
        if (!load(run, name, run.limit(u), file, failure) ||
            !getArray(run, file, name, array, borderSize(run.rows(u), run.cols(u), depth),
                      borders[u], failure))
            return false;
    }
    return true;
}

// Tile t and a ring of `depth` cells around it, (rows + 2 depth) x (cols + 2 depth): its own
// cells from `own(r, c)`, the ring's from its neighbours' borders, `outside` beyond the grid.
template <class T, class Own>
std::vector<T> haloOf(const Run& run, std::size_t t, int depth, Own&& own,
                      const std::map<std::size_t, std::vector<T>>& borders, T outside) {
    // `borders` must hold every tile around t, at this same `depth`. A ring cell within the grid
    // lies in one of them because a tile has at least two cells a side and the depth used is 1 or
    // 2.
    const std::int64_t rows = run.rows(t), cols = run.cols(t);
    const std::int64_t row0 = run.layout.row0(t), col0 = run.layout.col0(t);
    const std::int64_t wide = cols + 2 * depth;
    std::vector<T> halo(static_cast<std::size_t>((rows + 2 * depth) * wide), outside);
    // Takes a cell by its place relative to the tile, so -1 is the row or column just before it.
    // The layout tells which tile owns the cell and its number there, and the number is split by
    // that tile's own width, which may differ from this tile's.
    auto ring = [&](std::int64_t r, std::int64_t c) {
        const std::int64_t row = row0 + r, col = col0 + c;
        if (row < 0 || col < 0 || row >= run.grid.nrows || col >= run.grid.ncols) return outside;
        std::int64_t cell = 0;
        const std::size_t u = run.layout.owner(row, col, cell);
        return borderAt(borders.at(u), run.rows(u), run.cols(u), depth, cell / run.cols(u),
                        cell % run.cols(u));
    };
    for (std::int64_t r = -depth; r < rows + depth; ++r) {
        // Points at the tile's column 0, so the index c may run from -depth. With 4 columns and
        // depth 2 a line is 8 wide; for r = -2 the pointer is at value 2, and line[-2] is the
        // first value of the halo.
        T* line = halo.data() + (r + depth) * wide + depth;
        if (r < 0 || r >= rows) {
            for (std::int64_t c = -depth; c < cols + depth; ++c)
                line[c] = ring(r, c);
            continue;
        }
        for (std::int64_t c = -depth; c < 0; ++c) {
            // One pass fills both sides by mirroring c: at depth 2, c = -2 also sets column cols +
            // 1, and c = -1 sets column cols.
            line[c] = ring(r, c);
            line[cols - 1 - c] = ring(r, cols - 1 - c);
        }
        for (std::int64_t c = 0; c < cols; ++c)
            line[c] = own(r, c);
    }
    return halo;
}

// The DEM's cells of tile t and a ring of `depth` (no data beyond the grid), with their
// codes: land or no data.
bool readDemHalo(const Run& run, std::size_t t, int depth, HaloTile& tile, Failure& failure) {
    OpenDem dem;
    if (!openDem(run.options, dem, failure)) return false;
    // The DEM is opened again by every tile's step, perhaps long after the plan, so its grid is
    // compared first. New elevations on the same grid pass here; fillTile and markSea refuse them
    // where they no longer agree with the stored flood or groups.
    if (!sameGrid(dem.raster.info.geometry, run.grid))
        return fail(failure, dem.shown + " is no longer the grid the plan was made for.",
                    {"  make the plan again (--step plan --force) and every step after it."});
    tile.rows = run.rows(t);
    tile.cols = run.cols(t);
    const std::int64_t wide = tile.cols + 2 * depth, high = tile.rows + 2 * depth;
    const std::int64_t top = run.layout.row0(t) - depth, left = run.layout.col0(t) - depth;
    tile.z.assign(static_cast<std::size_t>(wide * high), std::numeric_limits<float>::quiet_NaN());
    // The window is cut to the grid, and what lies outside keeps the NaN it was given. For a tile
    // at the north edge with a ring of one, `top` is -1 and the reading starts at row 0, which
    // lands in the halo's row 0 - (-1) = 1.
    const std::int64_t r0 = std::max<std::int64_t>(top, 0),
                       r1 = std::min<std::int64_t>(top + high, run.grid.nrows);
    const std::int64_t c0 = std::max<std::int64_t>(left, 0),
                       c1 = std::min<std::int64_t>(left + wide, run.grid.ncols);
    // The window is read in bands of as many rows as the raster gives at one read, so the buffer
    // of doubles holds one band and not the whole tile. The last band may be shorter.
    const std::int64_t band = std::max<std::int64_t>(1, dem.raster.rowsPerRead());
    std::vector<double> values(static_cast<std::size_t>(std::min(band, r1 - r0) * (c1 - c0)));
    for (std::int64_t row = r0; row < r1; row += band) {
        const std::int64_t count = std::min(band, r1 - row);
        std::string error;
        if (!dem.raster.read(row, count, c0, c1 - c0, values.data(), error))
            return fail(failure, error);
        for (std::int64_t r = 0; r < count; ++r)
            for (std::int64_t c = c0; c < c1; ++c)
                tile.z[static_cast<std::size_t>((row + r - top) * wide + c - left)] =
                    static_cast<float>(values[static_cast<std::size_t>(r * (c1 - c0) + c - c0)]);
    }
    // Tested on the values as floats, the form in which the steps compare them. Sea is not known
    // here: markTileSea changes land to sea afterwards, so a step that needs the sea must call
    // both, in this order.
    tile.codes.resize(tile.z.size());
    std::transform(tile.z.begin(), tile.z.end(), tile.codes.begin(),
                   [](float z) { return std::isnan(z) ? kDemNoData : kDemLand; });
    return true;
}

// The sea marked in tile t's own cells and in its ring (its neighbours' edge cells).
bool markTileSea(const Run& run, std::size_t t, HaloTile& tile, Failure& failure) {
    if (!run.options.seaLevel) return true;
    TileFile file;
    std::vector<char> groups;
    const std::string name = run.file("sea", t);
    if (!load(run, name, run.limit(t), file, failure) ||
        !getArray(run, file, name, "groups", -1, groups, failure))
        return false;
    // Marks the tile's own cells by the groups that stepSea found to be sea. The groups are
    // numbered as stepLows numbered them, so a DEM whose low cells have changed since no longer
    // fits and is refused.
    if (!markSea(tile, *run.options.seaLevel, groups))
        return fail(failure, run.work.pathOf(name) + " is not of the tile's low cells.",
                    {"  the DEM changed since: make the plan again (--step plan --force)."});
    std::map<std::size_t, std::vector<char>> edges;
    if (!loadBorders(run, t, "sea", "edge", 1, edges, failure)) return false;
    // The tile's own cells are given as 0 because markSea has marked them; the loop below then
    // changes ring cells alone. Ring cells beyond the grid are 0 too and stay no data. The indices
    // match those of tile.codes, so the tile must have a ring of exactly one cell.
    const std::vector<char> ring = haloOf<char>(
        run, t, 1, [](std::int64_t, std::int64_t) { return char{0}; }, edges, char{0});
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (ring[i] != 0) tile.codes[i] = kDemSea;
    return true;
}

// Every tile's summary of the files `what`, taken out by `of` (tile_records).
template <class Summary, class Of>
bool loadEvery(const Run& run, const char* what, Of&& of, std::vector<Summary>& all,
               Failure& failure) {
    // A step over all tiles holds their summaries in memory at once, so a summary should grow with
    // a tile's edge and not with its area. The place in `all` is the tile's row-major index, which
    // the layout counts on.
    all.resize(run.layout.tiles());
    for (std::size_t t = 0; t < all.size(); ++t) {
        TileFile file;
        std::string error;
        const std::string name = run.file(what, t);
        if (!load(run, name, run.limit(t), file, failure)) return false;
        if (!of(file, run.work.pathOf(name), all[t], error)) return fail(failure, error);
    }
    return true;
}

// ---- The steps ----

bool stepLows(const Run& run, std::size_t t, Failure& failure) {
    TileLows lows;
    if (run.options.seaLevel) {
        HaloTile tile;
        if (!readDemHalo(run, t, 1, tile, failure)) return false;
        lows = tileLows(tile, *run.options.seaLevel);
    } else {
        // Without a sea level the DEM is not read, yet the file is written: group 0 alone, which
        // is no sea, and all edge cells in it. stepSea then runs as usual and finds no sea. Sides
        // 0 and 1 run along the columns, the other two along the rows.
        lows.rows = run.rows(t);
        lows.cols = run.cols(t);
        lows.out.assign(1, 0);
        for (int side = 0; side < 4; ++side)
            lows.sideGroups[side].assign(static_cast<std::size_t>(side < 2 ? lows.cols : lows.rows),
                                         0);
    }
    return save(run, run.file("lows", t), lowsFile(lows), failure);
}

bool stepSea(const Run& run, Failure& failure) {
    std::vector<TileLows> lows;
    if (!loadEvery(run, "lows", lowsOf, lows, failure)) return false;
    const std::vector<std::vector<char>> sea =
        seaGroups(lows, run.layout.tileRows, run.layout.tileCols);
    // A result of the wrong size means that the tiles could not be joined; the second test holds
    // them to the plan's layout as well, since seaGroups was told the counts of tiles alone.
    if (sea.size() != lows.size() || !run.layout.fits(lows))
        return fail(failure, "The tiles' low cells are not of the plan's tiles.",
                    {"  make the plan again (--step plan --force) and every step after it."});
    for (std::size_t t = 0; t < lows.size(); ++t) {
        std::vector<char> edge;
        // Written side after side, this is the layout that borderOf gives at depth 1, and
        // markTileSea reads it as such through borderAt. The sides' order must therefore stay
        // north, south, west, east. Group 0 stands for a cell of no low group and is not looked
        // up.
        for (const auto& side : lows[t].sideGroups)
            for (std::uint32_t g : side)
                edge.push_back(g != 0 ? sea[t][g] : char{0});
        TileFile file;
        file.put("groups", sea[t]);
        file.put("edge", edge);
        if (!save(run, run.file("sea", t), std::move(file), failure)) return false;
    }
    return true;
}

// The tile's meetings for the step over the edges, and its flood, which the fill takes.
bool stepSpills(const Run& run, std::size_t t, Failure& failure) {
    HaloTile tile;
    // The sea must be marked before the flood: a cell beside sea or no data drains out of the
    // land, and the ring tells this for the tile's edge cells. stepFill builds the same tile in
    // the same way, so a change here must be made there too.
    if (!readDemHalo(run, t, 1, tile, failure) || !markTileSea(run, t, tile, failure)) return false;
    TileFlood flood;
    const TileSpills spills = tileSpills(tile, flood);
    tile = HaloTile{};
    return save(run, run.file("flood", t), floodFile(std::move(flood)), failure) &&
           save(run, run.file("spills", t), spillsFile(spills), failure);
}

bool stepLevels(const Run& run, Failure& failure) {
    std::vector<TileSpills> spills;
    if (!loadEvery(run, "spills", spillsOf, spills, failure)) return false;
    const std::vector<std::vector<float>> levels =
        spillLevels(spills, run.layout.tileRows, run.layout.tileCols);
    // spillLevels returns nothing when the tiles are not of one layout, and the sizes then differ.
    // Each tile's levels are indexed by label, with the places of labels 0 and 1 kept: 3
    // watersheds of its own give 5 values, the length fillTile asks for.
    if (levels.size() != spills.size() || !run.layout.fits(spills))
        return fail(failure, "The tiles' watersheds are not of the plan's tiles.",
                    {"  make the plan again (--step plan --force) and every step after it."});
    for (std::size_t t = 0; t < levels.size(); ++t) {
        TileFile file;
        file.put("levels", levels[t]);
        if (!save(run, run.file("levels", t), std::move(file), failure)) return false;
    }
    return true;
}

// The filled tile, its border of two for its neighbours' directions, and what the summary
// counts of it.
bool stepFill(const Run& run, std::size_t t, Failure& failure) {
    HaloTile tile;
    if (!readDemHalo(run, t, 1, tile, failure) || !markTileSea(run, t, tile, failure)) return false;
    TileFile levelsFile, floodRead;
    std::vector<float> levels;
    TileFlood flood;
    std::string error;
    const std::string name = run.file("levels", t), floodName = run.file("flood", t);
    if (!load(run, name, run.limit(t), levelsFile, failure) ||
        !getArray(run, levelsFile, name, "levels", -1, levels, failure) ||
        !load(run, floodName, run.limit(t), floodRead, failure))
        return false;
    if (!floodOf(floodRead, run.work.pathOf(floodName), flood, error)) return fail(failure, error);
    // The arrays read are let go as soon as their content is taken over. In a full run as many
    // tiles as there are cores are held at once, so a copy kept to the end of the step would count
    // that many times.
    floodRead = TileFile{};
    const std::int64_t rows = tile.rows, cols = tile.cols;
    std::vector<float> z(static_cast<std::size_t>(rows * cols));
    if (!fillTile(tile, flood, levels, z.data()))
        return fail(failure,
                    run.work.pathOf(floodName) + " and " + run.work.pathOf(name) +
                        " are not of the tile's watersheds.",
                    {"  the DEM changed since: make the plan again (--step plan --force)."});
    flood = TileFlood{};
    std::vector<std::uint8_t> codes(z.size());
    std::int64_t land = 0, sea = 0, raised = 0;
    double deepest = 0;
    std::vector<char> isRaised(z.size(), 0);
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; ++c) {
            const auto i = static_cast<std::size_t>(r * cols + c);
            // The same cell in the tile with its ring. With 4 columns a line there is 6 wide, so
            // cell (0, 0) is 0 in the filled values and 1 x 6 + 0 + 1 = 7 here.
            const auto original = static_cast<std::size_t>((r + 1) * (cols + 2) + c + 1);
            codes[i] = tile.codes[original];
            land += codes[i] == kDemLand ? 1 : 0;
            sea += codes[i] == kDemSea ? 1 : 0;
            // Sea and no data come out of fillTile as they went in, so land alone can count as
            // raised. The depth is taken in double from the two floats.
            if (codes[i] == kDemLand && z[i] > tile.z[original]) {
                isRaised[i] = 1;
                ++raised;
                deepest = std::max(deepest, static_cast<double>(z[i]) - tile.z[original]);
            }
        }
    }
    // Raised cells that touch form one depression. The groups are counted for the tile alone here,
    // and totalsOf joins them over the tiles' edges, so a depression that crosses an edge is
    // counted once.
    const TileGroups depressions = groupTileCells(rows, cols, [&](std::int64_t cell) {
        return isRaised[static_cast<std::size_t>(cell)] != 0;
    });
    isRaised = {};
    tile = HaloTile{};
    // This small file serves two readers: stepFlats takes the neighbours' borders from it and
    // totalsOf the groups and counts, so neither has to read a neighbour's whole filled tile.
    // totalsOf reads the counts by place: land, sea, raised.
    TileFile border = groupsFile(depressions);
    border.put("z", borderOf(z.data(), rows, cols, 2));
    border.put("codes", borderOf(codes.data(), rows, cols, 2));
    border.put("counts", std::vector<std::int64_t>{land, sea, raised});
    border.put("deepest", std::vector<double>{deepest});
    TileFile filled;
    filled.put("z", std::move(z));
    filled.put("codes", std::move(codes));
    return save(run, run.file("filled", t), std::move(filled), failure) &&
           save(run, run.file("filledge", t), std::move(border), failure);
}

bool stepFlats(const Run& run, std::size_t t, Failure& failure) {
    const std::int64_t rows = run.rows(t), cols = run.cols(t);
    TileFile filled;
    std::vector<float> z;
    std::vector<std::uint8_t> codes;
    const std::string name = run.file("filled", t);
    // The tile's own cells come from its filled file and the ring from the neighbours' border
    // files, so the fill of all tiles around this one must be done first, not just its own.
    if (!load(run, name, run.limit(t), filled, failure) ||
        !getArray(run, filled, name, "z", rows * cols, z, failure) ||
        !getArray(run, filled, name, "codes", rows * cols, codes, failure))
        return false;
    std::map<std::size_t, std::vector<float>> zBorders;
    std::map<std::size_t, std::vector<std::uint8_t>> codeBorders;
    if (!loadBorders(run, t, "filledge", "z", 2, zBorders, failure) ||
        !loadBorders(run, t, "filledge", "codes", 2, codeBorders, failure))
        return false;
    DirectionTile tile;
    tile.rows = rows;
    tile.cols = cols;
    tile.row0 = run.layout.row0(t);
    tile.col0 = run.layout.col0(t);
    tile.gridRows = run.grid.nrows;
    tile.gridCols = run.grid.ncols;
    // Two cells deep because flatTile also decides the ring's first row, and those cells have
    // neighbours in the second.
    tile.z = haloOf<float>(
        run, t, 2,
        [&](std::int64_t r, std::int64_t c) { return z[static_cast<std::size_t>(r * cols + c)]; },
        zBorders, std::numeric_limits<float>::quiet_NaN());
    tile.codes = haloOf<std::uint8_t>(
        run, t, 2,
        [&](std::int64_t r, std::int64_t c) {
            return codes[static_cast<std::size_t>(r * cols + c)];
        },
        codeBorders, kDemNoData);
    z = {};
    codes = {};
    const CellSpacing spacing = spacingOf(run.grid);
    tile.northSouth = spacing.northSouth;
    // One spacing for each of the rows + 4 rows. Rows beyond the grid take that of the nearest row
    // within it: for a tile at row 0, rows -2 and -1 both get row 0's. They hold no data, but the
    // array must have their places.
    for (std::int64_t r = tile.row0 - 2; r < tile.row0 + rows + 2; ++r)
        tile.eastWest.push_back(
            spacing.eastWestOf(std::clamp<std::int64_t>(r, 0, run.grid.nrows - 1)));
    FlatTile flats = flatTile(tile);
    // The codes go into a file apart because the rounds of stepSteps load the flats again and
    // again and do not need them. They are moved out before the flats are turned into a file, and
    // stepDirections puts the two together again.
    TileFile decided;
    decided.put("code", std::move(flats.code));
    return save(run, run.file("decided", t), std::move(decided), failure) &&
           save(run, run.file("flats", t), flatsFile(std::move(flats)), failure);
}

bool stepSteps(const Run& run, Failure& failure) {
    int rounds = 0;
    std::int64_t drained = 0;
    std::string error;
    // flatSteps passes on an error's text alone, while a Failure also has lines that tell what to
    // do. The first callback's Failure is kept here whole, behind the lock, and becomes the step's
    // when flatSteps returns false.
    Failure inner;
    bool innerFailed = false;
    std::mutex failing;
    // A callback's failure (the callbacks of a round run on several threads): the first
    // is the step's.
    auto failed = [&](const Failure& own, std::string& message) {
        const std::lock_guard<std::mutex> hold(failing);
        if (!innerFailed) inner = own;
        innerFailed = true;
        message = own.message;
        return false;
    };
    const bool ok = flatSteps(
        run.layout,
        [&](std::size_t t, FlatTile& flats, std::string& message) {
            TileFile file;
            Failure own;
            const std::string name = run.file("flats", t);
            if (!load(run, name, run.limit(t), file, own)) return failed(own, message);
            // An error from flatsOf has a message and no further lines, so it goes back through
            // `message` and comes out of flatSteps as `error`.
            return flatsOf(file, run.work.pathOf(name), flats, message);
        },
        [&](std::size_t t, const FlatSteps& steps, std::string& message) {
            Failure own;
            return save(run, run.file("steps", t), stepsFile(steps), own) || failed(own, message);
        },
        // A tile's spread between the rounds, in a file of its own: the step holds one
        // tile's flats a core, never all of them.
        [&](std::size_t t, const FlatSpread& spread, std::string& message) {
            TileFile file;
            file.put("towards", spread.towards);
            file.put("away", spread.away);
            Failure own;
            return save(run, run.file("spread", t), std::move(file), own) || failed(own, message);
        },
        [&](std::size_t t, FlatSpread& spread, std::string& message) {
            TileFile file;
            Failure own;
            const std::string name = run.file("spread", t);
            return (load(run, name, run.limit(t), file, own) &&
                    getArray(run, file, name, "towards", -1, spread.towards, own) &&
                    getArray(run, file, name, "away", -1, spread.away, own)) ||
                   failed(own, message);
        },
        rounds, drained, error);
    // The comma sets the step's failure and yields false. The other branch is for errors that did
    // not pass through `failed`, such as a tile that does not fit the layout.
    if (!ok) return innerFailed ? (failure = inner, false) : fail(failure, error);
    // The rounds' spreads are in the tiles' steps now.
    for (std::size_t t = 0; t < run.layout.tiles(); ++t) {
        std::string gone;
        // A spread that cannot be removed does not fail the step: the text in `gone` is not looked
        // at, as the results are saved by now.
        removeOwnedFile(run.work, run.file("spread", t), gone);
    }
    TileFile summary;
    summary.put("rounds", std::vector<std::int64_t>{rounds});
    summary.put("drained", std::vector<std::int64_t>{drained});
    return save(run, kStepsName, std::move(summary), failure);
}

// Each row's cell area in the plan's units.
std::vector<std::int64_t> rowUnits(const Run& run, std::size_t t) {
    // Areas are handled as whole numbers of the plan's unit, since sums of integers are exact in
    // any order: a cell gets the same area however the grid is cut. The unit must be the same for
    // all tiles, which is why it stands in the plan.
    std::vector<std::int64_t> units;
    for (std::int64_t r = 0; r < run.rows(t); ++r)
        units.push_back(
            areaInUnits(gis::rowCellAreaKm2(run.grid, run.layout.row0(t) + r), run.unit));
    return units;
}

// The tile's directions, and what flows out over its edge: whether a flow leaving the tile
// goes on into land is told by the ring's codes as the flats step decided them (land or
// not), so no neighbour's directions need to be read.
bool stepDirections(const Run& run, std::size_t t, Failure& failure) {
    const std::int64_t rows = run.rows(t), cols = run.cols(t);
    TileFile flatsFileRead, decided, stepsRead;
    FlatTile flats;
    FlatSteps steps;
    std::string error;
    const std::string flatsName = run.file("flats", t), stepsName = run.file("steps", t),
                      decidedName = run.file("decided", t);
    if (!load(run, flatsName, run.limit(t), flatsFileRead, failure)) return false;
    if (!flatsOf(flatsFileRead, run.work.pathOf(flatsName), flats, error))
        return fail(failure, error);
    if (flats.rows != rows || flats.cols != cols)
        return fail(failure, run.work.pathOf(flatsName) + " does not fit its tile.");
    // Puts the codes that stepFlats stored apart back into the flats, with the ring, before
    // tileDirectionCodes uses them.
    if (!load(run, decidedName, run.limit(t), decided, failure) ||
        !getArray(run, decided, decidedName, "code", (rows + 2) * (cols + 2), flats.code, failure))
        return false;
    if (!load(run, stepsName, run.limit(t), stepsRead, failure)) return false;
    if (!stepsOf(stepsRead, run.work.pathOf(stepsName), flats, steps, error))
        return fail(failure, error);
    flatsFileRead = decided = stepsRead = TileFile{};
    DirectionStats stats;
    // The final codes of the tile's own cells, without a ring. This must come before flats.code is
    // moved into the flow tile below, as it reads the codes from there.
    std::vector<std::uint8_t> codes = tileDirectionCodes(flats, steps, stats);
    steps = FlatSteps{};
    FlowTile tile;
    tile.rows = rows;
    tile.cols = cols;
    tile.codes = std::move(flats.code);
    flats = FlatTile{};
    // Writes the final directions over the tile's own cells and leaves the ring with the codes
    // decided before the flats. Row r begins at (r + 1) x (cols + 2) + 1, past the ring's first
    // row and its west cell.
    for (std::int64_t r = 0; r < rows; ++r)
        std::copy_n(codes.begin() + r * cols, cols, tile.codes.begin() + (r + 1) * (cols + 2) + 1);
    tile.rowArea = rowUnits(run, t);
    TileFlows flows;
    if (!tileFlows(tile, flows, error))
        return fail(failure, "Tile " + run.tag(t) + ": " + error + ".");
    tile = FlowTile{};
    TileFile own, counts;
    own.put("codes", std::move(codes));
    // totalsOf reads these four by their place. The flats counted here are those that lie within
    // the tile; the ones that cross an edge are in stepSteps' file, and the two are added up
    // there.
    counts.put("stats", std::vector<std::int64_t>{stats.outlets, stats.flats, stats.flatCells,
                                                  stats.unresolved});
    return save(run, run.file("dir", t), std::move(own), failure) &&
           save(run, run.file("flows", t), flowsFile(flows), failure) &&
           save(run, run.file("dirstats", t), std::move(counts), failure);
}

bool stepInflows(const Run& run, Failure& failure) {
    std::vector<TileFlows> flows;
    if (!loadEvery(run, "flows", flowsOf, flows, failure)) return false;
    if (!run.layout.fits(flows))
        return fail(failure, "The tiles' flows are not of the plan's tiles.",
                    {"  make the plan again (--step plan --force) and every step after it."});
    std::vector<std::vector<FlowInflow>> inflows;
    std::string error;
    // Follows what leaves each tile over its edges into the next ones and gives each tile the flow
    // that enters it. After this step a tile can be accumulated without its neighbours.
    if (!flowInflows(flows, run.layout.tileRows, run.layout.tileCols, inflows, error))
        return fail(failure, "The tiles' flows: " + error + ".");
    flows = {};
    for (std::size_t t = 0; t < inflows.size(); ++t)
        if (!save(run, run.file("inflows", t), inflowsFile(inflows[t]), failure)) return false;
    return true;
}

// The tile's four rasters, each staged and renamed.
bool stepFinish(const Run& run, std::size_t t, Failure& failure) {
    const std::int64_t rows = run.rows(t), cols = run.cols(t);
    FlowTile tile;
    std::vector<std::uint8_t> codes;
    const std::string dirName = run.file("dir", t);
    TileFile dir;
    if (!load(run, dirName, run.limit(t), dir, failure) ||
        !getArray(run, dir, dirName, "codes", rows * cols, codes, failure))
        return false;
    dir = TileFile{};
    // The accumulation looks at the tile's own cells: no data around them.
    tile.rows = rows;
    tile.cols = cols;
    // The ring is no data because the flow from other tiles comes in through `inflows`, not from
    // cells around the tile. Were the neighbours' codes here as well, the ring would say again
    // what the inflows already hold.
    tile.codes.assign(static_cast<std::size_t>((rows + 2) * (cols + 2)), kDemNoData);
    for (std::int64_t r = 0; r < rows; ++r)
        std::copy_n(codes.begin() + r * cols, cols, tile.codes.begin() + (r + 1) * (cols + 2) + 1);
    tile.rowArea = rowUnits(run, t);
    TileFile file;
    std::vector<FlowInflow> inflows;
    std::string error;
    const std::string name = run.file("inflows", t);
    if (!load(run, name, run.limit(t), file, failure)) return false;
    if (!inflowsOf(file, run.work.pathOf(name), rows * cols, inflows, error))
        return fail(failure, error);
    std::vector<std::int32_t> count(static_cast<std::size_t>(rows * cols));
    std::vector<double> area(count.size());
    if (!accumulateTile(tile, inflows, run.unit, count.data(), area.data(), error))
        return fail(failure, "Tile " + run.tag(t) + ": " + error + ".");
    TileFile filled;
    std::vector<float> z;
    const std::string filledName = run.file("filled", t);
    if (!load(run, filledName, run.limit(t), filled, failure) ||
        !getArray(run, filled, filledName, "z", rows * cols, z, failure))
        return false;
    tile = FlowTile{};
    const GeoTiffSpec place =
        specOf(run.grid, run.crsWkt, run.layout.row0(t), run.layout.col0(t), rows, cols);
    // The tiles go into their run's own folder, which no mosaic names before this run's.
    OwnedFolder rasters;
    if (!openRasters(run, true, rasters, failure)) return false;
    std::vector<std::int64_t> identity;
    for (int which = 0; which < kRasters; ++which) {
        GeoTiffSpec spec = place;
        // In a full run everyTile already works on as many tiles as there are cores, so a single
        // raster is not given all of them too.
        spec.allCores = false;
        RowSource source;
        switch (which) {
            case 0:
                spec.type = CellType::float32;
                spec.smooth = true;
                // The sources read the step's own arrays by reference and fill one row at a time.
                // writeGeoTiff uses them within this turn of the loop, so the arrays must stay as
                // they are until it returns.
                source = [&](std::int64_t row, void* v) {
                    elevationRow(z.data() + row * cols, cols, static_cast<float*>(v));
                };
                break;
            case 1:
                spec.type = CellType::int16;
                source = [&](std::int64_t row, void* v) {
                    directionRow(codes.data() + row * cols, cols, static_cast<std::int16_t*>(v));
                };
                break;
            case 2:
                spec.type = CellType::float32;
                source = [&](std::int64_t row, void* v) {
                    areaRow(area.data() + row * cols, cols, static_cast<float*>(v));
                };
                break;
            default:
                spec.type = CellType::int32;
                source = [&](std::int64_t row, void* v) {
                    countRow(count.data() + row * cols, cols, static_cast<std::int32_t*>(v));
                };
        }
        // Synced all at once by the mosaic step, before the summary says they are complete.
        StagedFile staged;
        staged.durable = false;
        const std::string path = staged.openByPath(rasters, run.raster(which, t));
        std::string detail;
        if (!writeGeoTiff(path, staged.finalPath, spec, source, error)) return fail(failure, error);
        if (!staged.finishByPath(error, &detail)) return fail(failure, error, {"  " + detail});
        if (!staged.commit(error)) return fail(failure, error);
        // Taken after commit, when the raster stands at its final name, since that is the name
        // stepMosaic will look up. Four rasters give 16 values, in the order of `which`.
        if (!identityOf(rasters, run.raster(which, t), identity)) {
            return fail(failure, rasters.pathOf(run.raster(which, t)) + " cannot be read back.");
        }
    }
    // What the mosaic step takes: these very files, not whatever stands at their names then.
    TileFile receipt;
    // Written last, so a receipt means that all of the tile's rasters were put in place. If a
    // raster fails before, stepMosaic finds no receipt of this plan for the tile, or an older one
    // whose identities no longer fit.
    receipt.put("rasters", std::move(identity));
    return save(run, run.file("finished", t), std::move(receipt), failure);
}

// ---- The mosaics and the summary ----

struct Totals {
    std::int64_t land = 0, sea = 0, raised = 0, depressions = 0, rounds = 0;
    double deepest = 0;
    DirectionStats directions;
};

bool totalsOf(const Run& run, Totals& totals, Failure& failure) {
    std::vector<TileGroups> depressions(run.layout.tiles());
    for (std::size_t t = 0; t < depressions.size(); ++t) {
        TileFile fill, dir;
        std::vector<std::int64_t> counts, stats;
        std::vector<double> deepest;
        std::string error;
        const std::string fillName = run.file("filledge", t), dirName = run.file("dirstats", t);
        if (!load(run, fillName, run.limit(t), fill, failure) ||
            !getArray(run, fill, fillName, "counts", 3, counts, failure) ||
            !getArray(run, fill, fillName, "deepest", 1, deepest, failure))
            return false;
        if (!groupsOf(fill, run.work.pathOf(fillName), depressions[t], error))
            return fail(failure, error);
        if (!load(run, dirName, run.limit(t), dir, failure) ||
            !getArray(run, dir, dirName, "stats", 4, stats, failure))
            return false;
        // The places are those in which stepFill and stepDirections wrote the values. getArray has
        // tested the lengths, 3, 1 and 4, so the indices hold.
        totals.land += counts[0];
        totals.sea += counts[1];
        totals.raised += counts[2];
        totals.deepest = std::max(totals.deepest, deepest[0]);
        totals.directions.outlets += stats[0];
        totals.directions.flats += stats[1];
        totals.directions.flatCells += stats[2];
        totals.directions.unresolved += stats[3];
    }
    // Groups that touch over an edge become one: a depression in two tiles is a group in each and
    // counts once here. A negative count says that the groups do not fit the layout.
    totals.depressions = joinedGroupCount(depressions, run.layout);
    if (totals.depressions < 0)
        return fail(failure, "The tiles' depressions are not of the plan's tiles.");
    TileFile steps;
    std::vector<std::int64_t> rounds, drained;
    if (!load(run, kStepsName, kPlanLimit, steps, failure) ||
        !getArray(run, steps, kStepsName, "rounds", 1, rounds, failure) ||
        !getArray(run, steps, kStepsName, "drained", 1, drained, failure))
        return false;
    totals.rounds = rounds[0];
    // Adds the flats that cross an edge to those within single tiles: with 5 and 7 within two
    // tiles and 2 across their edge, the total is 14. Their cells need no such step, as each tile
    // counted its own.
    totals.directions.flats += drained[0];
    return true;
}

std::string summaryJson(const Run& run, const Totals& totals, double seconds,
                        const std::vector<std::pair<std::string, double>>& stepSeconds) {
    const DemOptions& o = run.options;
    Json json = summaryHead(o, run.grid, run.how, run.warped);
    json["land_cells"] = totals.land;
    json["sea_level"] = o.seaLevel ? Json(*o.seaLevel) : Json(nullptr);
    json["sea_cells"] = totals.sea;
    // Both keys are in the summary as null because no step of a tiled run burns or breaches, so a
    // reader finds them all the same.
    json["burn"] = nullptr;
    json["breach"] = nullptr;
    json["depressions_filled"] = totals.depressions;
    json["cells_raised"] = totals.raised;
    json["largest_depth_m"] = totals.deepest;
    json["flats_resolved"] = totals.directions.flats;
    json["flat_cells"] = totals.directions.flatCells;
    json["outlets"] = totals.directions.outlets;
    Json tiles;
    tiles["rows"] = run.layout.tileRows;
    tiles["cols"] = run.layout.tileCols;
    tiles["folder"] = run.tilesName() + "/" + run.id;
    tiles["flat_rounds"] = totals.rounds;
    json["tiles"] = tiles;
    // A negative time means unknown and is written as null: a mosaic step run by itself cannot
    // tell how long the other jobs took. step_seconds is then an empty object.
    json["seconds"] = seconds >= 0 ? Json(seconds) : Json(nullptr);
    json["step_seconds"] = Json::object();
    for (const auto& [step, time] : stepSeconds)
        json["step_seconds"][step] = time;
    return json.dump(2) + "\n";
}

bool stepMosaic(const Run& run, double seconds,
                const std::vector<std::pair<std::string, double>>& stepSeconds, Totals& totals,
                Failure& failure) {
    if (!totalsOf(run, totals, failure)) return false;
    // The tiles' rasters as their finish wrote them: a raster made again or changed since,
    // or missing, would make a mosaic of two runs.
    OwnedFolder rasters;
    if (!openRasters(run, false, rasters, failure)) return false;
    for (std::size_t t = 0; t < run.layout.tiles(); ++t) {
        TileFile receipt;
        std::vector<std::int64_t> written;
        const std::string name = run.file("finished", t);
        if (!load(run, name, kPlanLimit, receipt, failure) ||
            !getArray(run, receipt, name, "rasters",
                      static_cast<std::int64_t>(kRasters * kIdentityValues), written, failure))
            return false;
        for (int which = 0; which < kRasters; ++which) {
            std::vector<std::int64_t> now;
            const std::string raster = run.raster(which, t);
            const bool present = identityOf(rasters, raster, now);
            // Raster `which` has the values from which x 4 on, so raster 2 is compared with values
            // 8 to 11. A raster that is there but differs and one that is missing are told apart
            // in the message.
            if (present &&
                std::equal(now.begin(), now.end(), written.begin() + which * kIdentityValues))
                continue;
            return fail(failure,
                        rasters.pathOf(raster) +
                            (present ? " is not the raster --step finish wrote for the tile: it "
                                       "changed since."
                                     : " is missing."),
                        {"  run --step finish for tile " + run.tag(t) + " again."});
        }
    }
    // The tiles' rasters on disk before the mosaics and the summary that name them.
    syncFileSystem(run.tiles);
    const OutputNames names = outputNames(run.stem, true);
    std::string error;
    // Held by pointer so that the staged files stay at one address while the list grows. None
    // takes its final name until all five, four mosaics and the summary, are written and finished;
    // a failure before putInPlace leaves the earlier outputs as they were.
    std::vector<std::unique_ptr<StagedFile>> staged;
    const GeoTiffSpec whole = specOf(run.grid, run.crsWkt);
    const CellType types[kRasters] = {CellType::float32, CellType::int16, CellType::float32,
                                      CellType::int32};
    for (int which = 0; which < kRasters; ++which) {
        GeoTiffSpec spec = whole;
        spec.type = types[which];
        std::vector<MosaicSource> sources;
        // The names are relative to PREFIX's folder, where the mosaics stand too, so the mosaics
        // and the tiles can be moved together.
        for (std::size_t t = 0; t < run.layout.tiles(); ++t)
            sources.push_back({run.tilesName() + "/" + run.id + "/" + run.raster(which, t),
                               run.layout.row0(t), run.layout.col0(t), run.rows(t), run.cols(t)});
        auto& file = staged.emplace_back(std::make_unique<StagedFile>());
        std::string detail;
        if (!file->open(run.folder, names.own[static_cast<std::size_t>(which)], error))
            return fail(failure, error);
        file->writer.append(mosaicVrt(spec, sources));
        if (!file->finish(error, &detail)) return fail(failure, error, {"  " + detail});
    }
    auto& json = staged.emplace_back(std::make_unique<StagedFile>());
    std::string detail;
    if (!json->open(run.folder, names.own.back(), error)) return fail(failure, error);
    json->writer.append(summaryJson(run, totals, seconds, stepSeconds));
    if (!json->finish(error, &detail)) return fail(failure, error, {"  " + detail});
    std::vector<StagedFile*> files;
    for (auto& file : staged)
        files.push_back(file.get());
    if (!putInPlace(run.folder, names, files, failure)) return false;
    // Only now are the earlier runs' tiles no mosaic's.
    removeEarlierTiles(run.folder, run.tilesName(), run.id);
    return true;
}

std::string mosaicText(const Run& run, const Totals& totals, double seconds) {
    const DemOptions& o = run.options;
    const std::vector<std::string>& paths = o.dem.paths;
    const std::string shown =
        paths.front() +
        (paths.size() > 1 ? " and " + intText(static_cast<std::int64_t>(paths.size() - 1)) + " more"
                          : "");
    std::string text = "DEM " + shown + ": " + intText(run.grid.ncols) + " x " +
                       intText(run.grid.nrows) + " cells of one arc-second, " + run.how + "; " +
                       intText(totals.land) + " land cells; in " + intText(run.layout.tileRows) +
                       " x " + intText(run.layout.tileCols) + " tiles.\n";
    if (o.seaLevel)
        text += "  Sea: " + intText(totals.sea) + " cells at or below " + floatText(*o.seaLevel) +
                " m that reach the edge or no data.\n";
    text += "  Filled " + intText(totals.depressions) + " depressions: " + intText(totals.raised) +
            " cells raised, the most by " + floatText(static_cast<float>(totals.deepest)) + " m.\n";
    text += "  Drained " + intText(totals.directions.flats) + " flats of " +
            intText(totals.directions.flatCells) + " cells; " + intText(totals.directions.outlets) +
            " outlets.\n";
    if (run.replacedUnfinished) text += replacedUnfinishedLine(o.prefix);
    text += "Wrote " + o.prefix + "_{elv,dir,upa,upg}.vrt (their tiles in " + o.prefix +
            "_tiles/) and " + o.prefix + "_dem.json" +
            (seconds >= 0 ? " in " + fixedText(seconds, 2) + " s" : std::string()) + ".\n";
    text += "Next: " + programToCall("topoprep-catchment") + " --tile " + o.prefix +
            " --gauge LON LAT --area KM2 WORKDIR\n";
    return text;
}

using TileStep = bool (*)(const Run&, std::size_t, Failure&);
using GlobalStep = bool (*)(const Run&, Failure&);

// `spent`: the files that no step after this one reads, which a run of all steps removes
// once this step is done (the floods: 8 bytes a cell).
struct StepEntry {
    const char* name;
    // Exactly one of the two functions is set, and a null `perTile` tells the callers to use
    // `global`.
    TileStep perTile;
    GlobalStep global;
    const char* spent = nullptr;
};

// The order is the order of running: a step reads files that the ones above it wrote, often for
// the neighbouring tiles too, so a step may start when the one above is done for all tiles. "plan"
// and "mosaic" are not listed, since they take other arguments and are called by name.
const StepEntry kStepTable[] = {
    {"lows", stepLows, nullptr},          {"sea", nullptr, stepSea},
    {"spills", stepSpills, nullptr},      {"levels", nullptr, stepLevels},
    {"fill", stepFill, nullptr, "flood"}, {"flats", stepFlats, nullptr},
    {"steps", nullptr, stepSteps},        {"directions", stepDirections, nullptr},
    {"inflows", nullptr, stepInflows},    {"finish", stepFinish, nullptr},
};

// A step of one tile for every tile, on every core; the first failure stops the rest.
bool everyTile(const Run& run, TileStep step, Failure& failure) {
    std::atomic<bool> failed{false};
    std::mutex first;
    onEveryCore(run.layout.tiles(), [&](std::size_t t) {
        // After a failure the tiles not yet begun are passed over, while those under way run to
        // their end. Their own failures are dropped by the exchange below, so `failure` holds the
        // first.
        if (failed) return;
        Failure f;
        bool ok = false;
        // Memory that runs out is caught within the tile's own work, so that the message can name
        // the tile and the other tiles stop as they do for any failure.
        try {
            ok = step(run, t, f);
        } catch (const std::bad_alloc&) {
            f = {cannotAllocate("tile " + run.tag(t)), {}};
        }
        if (!ok) {
            const std::lock_guard<std::mutex> hold(first);
            if (!failed.exchange(true)) failure = f;
        }
    });
    return !failed;
}

// Every step in this process; the work folder's files go when the mosaics are in place.
bool runAll(Run& run, std::FILE* out, Failure& failure) {
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    std::vector<std::pair<std::string, double>> times;
    auto done = [&](const char* step) {
        const auto now = std::chrono::steady_clock::now();
        times.emplace_back(step, std::chrono::duration<double>(now - last).count());
        last = now;
    };
    if (!stepPlan(run, true, failure)) return false;
    // Set once the plan stands and not before. runTiledDem removes the tiles of a failed run only
    // when this is set; until then run.id may be empty, and the tiles folder may hold another
    // run's work.
    run.planned = true;
    std::string error;
    done("plan");
    for (const StepEntry& step : kStepTable) {
        if (!(step.perTile != nullptr ? everyTile(run, step.perTile, failure)
                                      : step.global(run, failure)))
            return false;
        // Removed between the steps, so the floods do not take up disk while the later files are
        // written. A file that cannot be removed does not stop the run.
        if (step.spent != nullptr)
            for (std::size_t t = 0; t < run.layout.tiles(); ++t)
                removeOwnedFile(run.work, run.file(step.spent, t), error);
        done(step.name);
    }
    Totals totals;
    // The time up to the end of the last step in the table. The summary is written by the mosaic
    // step and cannot hold that step's own time; the line printed at the end does include it.
    const double sofar = std::chrono::duration<double>(last - start).count();
    if (!stepMosaic(run, sofar, times, totals, failure)) return false;
    // What the steps handed on is of no use once the mosaics stand.
    for (std::size_t t = 0; t < run.layout.tiles(); ++t)
        for (const char* what : kWorkFiles)
            removeOwnedFile(run.work, run.file(what, t), error);
    removeOwnedFile(run.work, kStepsName, error);
    removeOwnedFile(run.work, kPlanName, error);
    // The work folder goes only when nothing else is left in it.
    removeFolderIfEmpty(run.tiles, "work");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = mosaicText(run, totals, seconds);
    std::fwrite(text.data(), 1, text.size(), out);
    return true;
}

bool runStep(Run& run, std::FILE* out, Failure& failure) {
    const std::string& name = run.options.step;
    const auto start = std::chrono::steady_clock::now();
    // Handled before readPlan, which needs a plan to be there. The folder is not held for it,
    // because other jobs of the workflow may use it at the same time.
    if (name == "plan") {
        if (!stepPlan(run, false, failure)) return false;
        const std::string text = "Planned " + intText(run.layout.tileRows) + " x " +
                                 intText(run.layout.tileCols) + " tiles of " +
                                 intText(run.grid.ncols) + " x " + intText(run.grid.nrows) +
                                 " cells in " + run.work.pathOf("") + ".\n";
        std::fwrite(text.data(), 1, text.size(), out);
        return true;
    }
    if (!readPlan(run, failure)) return false;
    if (name == "mosaic") {
        // The switch of PREFIX's outputs is one run's at a time.
        std::string error;
        if (!holdFolder(run.folder, run.folderPath, error)) return fail(failure, error);
        Totals totals;
        if (!stepMosaic(run, -1, {}, totals, failure)) return false;
        const std::string text = mosaicText(run, totals, -1);
        std::fwrite(text.data(), 1, text.size(), out);
        return true;
    }
    for (const StepEntry& step : kStepTable) {
        if (name != step.name) continue;
        std::string what = "Step " + name;
        if (step.perTile != nullptr) {
            // The reverse of Run::tag: 2_1 with 3 tile columns gives 2 x 3 + 1 = 7. A step of
            // single tiles needs `tile` to be given; readPlan has held it to the layout.
            const std::size_t t = static_cast<std::size_t>(
                run.options.tile->first * run.layout.tileCols + run.options.tile->second);
            if (!step.perTile(run, t, failure)) return false;
            what += " of tile " + run.tag(t);
        } else if (!step.global(run, failure)) {
            return false;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string text = what + " done in " + fixedText(seconds, 2) + " s.\n";
        std::fwrite(text.data(), 1, text.size(), out);
        return true;
    }
    return fail(failure, "--step " + name + " is not a step.");
}

}  // namespace

// Gives the process's result, 0 or 1. What was done is printed to `out` by the steps, while a
// failure and its further lines go to `err` here, before the clearing up.
int runTiledDem(const DemOptions& options, std::FILE* out, std::FILE* err) {
    Run run(options);
    Failure failure;
    bool ok = false;
    try {
        ok = options.step.empty() ? runAll(run, out, failure) : runStep(run, out, failure);
    } catch (const std::bad_alloc&) {
        failure = {cannotAllocate("the step"), {}};
    }
    if (ok) return 0;
    std::fprintf(err, "%s\n", failure.message.c_str());
    for (const std::string& line : failure.details)
        std::fprintf(err, "%s\n", line.c_str());
    // A run of all the steps takes its work with it, and its tiles unless a mosaic may name
    // them (the switch began: its mark stands); a job's work stays for the workflow to go on
    // from.
    if (options.step.empty() && run.planned) {
        // Both handles are let go before their folders may be removed. run.folder stays open, as
        // the mark is looked up and the removal is done through it.
        run.work = OwnedFolder{};
        run.tiles = OwnedFolder{};
        const bool switching =
            entryKind(run.folder, outputNames(run.stem, true).unfinished) == EntryKind::file;
        removeFailedRun(run.folder, run.tilesName(), run.id, switching);
    }
    // Steps other than the plan open their folders without making any, so there is nothing of
    // theirs to remove.
    if (options.step.empty() || options.step == "plan") removeCreatedFolders(run.created);
    return 1;
}

}  // namespace topoprep::dem

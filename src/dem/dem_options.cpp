/*
 * Turns the command line into a DemOptions and holds the usage and help texts that main shows. One
 * pass over argv checks each option's value by itself and stores it; rules that join two options
 * wait until the pass is over, so options may come in any order and between the operands. A single
 * table of step names decides both what --step accepts and which steps need --tile. A refusal
 * returns false with its message in error, and options may then be partly filled, so a caller uses
 * them after true alone.
 */
#include "dem/dem_options.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "input/tokenizer.h"

namespace topoprep::dem {

namespace {

// The steps of the run in tiles, in their order; those of one tile are marked.
struct StepName {
    // Matched whole and with its case: "fill" is a step, "Fill" is not.
    const char* name;
    // True makes --tile compulsory with this step, false makes it an error: "fill" needs a tile,
    // "levels" refuses one.
    bool perTile;
};
// The lookups below search this table, but tiledStepNames() and the help text spell the names out
// by hand. A step added, renamed or switched between per-tile and whole-run has to be changed
// there too, or the messages will disagree with what is accepted.
constexpr StepName kSteps[] = {{"plan", false},    {"lows", true},    {"sea", false},
                               {"spills", true},   {"levels", false}, {"fill", true},
                               {"flats", true},    {"steps", false},  {"directions", true},
                               {"inflows", false}, {"finish", true},  {"mosaic", false}};

// The deepest cut a DEM's own error explains: SRTM-class DEMs are within about 10 m (their
// LE90 is 6-16 m), and so are the road embankments and bridges that dam valleys in them.
// A deeper obstacle is more likely real (a dam with its lake behind it) and is filled.
constexpr double kDefaultBreachDepth = 10;

// Sets the depth and leaves the longest cut at the value BreachLimits itself starts with.
// Whichever breach option comes first starts from this, so "--breach --breach-length 50" still has
// the 10 m depth limit.
BreachLimits defaultBreachLimits() {
    BreachLimits limits;
    limits.maxDepth = kDefaultBreachDepth;
    return limits;
}

}  // namespace

// Compares characters through string_view, since == on two char pointers would compare addresses.
// The name must not be null.
bool isTiledStep(const char* name) {
    for (const StepName& s : kSteps)
        if (std::string_view(s.name) == name) return true;
    return false;
}

// False has two meanings here: a step of the whole run, or a name that is no step at all. The
// parser has passed the name through isTiledStep() by the time it asks, so there it means the
// first.
bool isTileStep(const char* name) {
    for (const StepName& s : kSteps)
        if (std::string_view(s.name) == name) return s.perTile;
    return false;
}

const char* tiledStepNames() {
    return "plan, lows, sea, spills, levels, fill, flats, steps, directions, inflows, "
           "finish or mosaic";
}

// These lines also open demHelpText(); a change to the synopsis belongs in both.
const char* demUsageText() {
    return "usage: topoprep-dem [--sea-level H] [--burn RIVERS] [--breach] [--resampling METHOD]\n"
           "                    [--extent W S E N] [--band N] [--force] [--tiles RxC|SIZE\n"
           "                    [--step STEP [--tile ROW_COL]]] DEM [DEM...] PREFIX\n"
           "       topoprep-dem --help\n";
}

// The defaults quoted here are plain text, not built from the constants: the 10 metres of
// --breach-depth has to follow kDefaultBreachDepth by hand.
const char* demHelpText() {
    return "usage: topoprep-dem [--sea-level H] [--burn RIVERS] [--breach] [--resampling METHOD]\n"
           "                    [--extent W S E N] [--band N] [--force] [--tiles RxC|SIZE\n"
           "                    [--step STEP [--tile ROW_COL]]] DEM [DEM...] PREFIX\n"
           "\n"
           "Makes the hydrographic dataset that topoprep-catchment reads from a digital\n"
           "elevation model: fills its depressions exactly (priority flood), gives every\n"
           "land cell a D8 direction (the steepest descent; flats drained towards their low\n"
           "edges and away from higher ground) and counts every cell's upstream cells and\n"
           "area. No data, inside the DEM too, is never filled: the land beside it drains\n"
           "into it.\n"
           "\n"
           "DEM is a raster GDAL reads (GeoTIFF, VRT, .hgt, ESRI ASCII grid, ...) in any\n"
           "coordinate system it names (none means WGS 84 where the corners are plainly\n"
           "degrees); several are one mosaic (where they overlap, the last given wins). One\n"
           "of one-arc-second cells on whole arc-seconds in WGS 84 (or a system GDAL holds\n"
           "to be the same, such as JGD2011) is taken cell for cell; any other is warped to\n"
           "that grid in WGS 84.\n"
           "\n"
           "It writes, as tiled, compressed GeoTIFFs in the DEM's coordinate system (WGS 84\n"
           "when warped):\n"
           "  PREFIX_elv.tif   the filled elevation\n"
           "  PREFIX_dir.tif   ESRI D8 codes, 0 for an outlet, -1 for sea, -9999 no data\n"
           "  PREFIX_upa.tif   upstream area in km2 (WGS 84 ellipsoid)\n"
           "  PREFIX_upg.tif   upstream cell count\n"
           "and PREFIX_dem.json, the summary, last. Then: topoprep-catchment --tile PREFIX ...\n"
           "\n"
           "Options:\n"
           "  --sea-level H   cells at or below H metres that reach the DEM's edge or no data\n"
           "                  through such cells are sea (direction -1)\n"
           "  --burn RIVERS   lower the cells under the lines of RIVERS (any vector file\n"
           "                  OGR reads: national hydrography, OpenStreetMap waterways)\n"
           "                  before the conditioning, so that the flow follows them\n"
           "  --burn-depth M  how far, in metres (default 10)\n"
           "  --breach        cut through what dams a depression first (least-cost\n"
           "                  breaching, Lindsay 2016), and fill only what no cut drains\n"
           "  --breach-length N  the longest cut, in cells (default 100)\n"
           "  --breach-depth M   the deepest a cell is cut, in metres (default 10; none: no\n"
           "                  limit)\n"
           "  --resampling METHOD  bilinear (the default), cubic, average or nearest: how a\n"
           "                  DEM that is not on the grid is warped onto it\n"
           "  --extent W S E N  only this box, in degrees of longitude and latitude (widened\n"
           "                  to whole arc-seconds)\n"
           "  --band N        the band of the elevations, in a DEM of several bands (from 1;\n"
           "                  gdalinfo lists them)\n"
           "  --force         replace the files of an earlier run with this PREFIX\n"
           "  --tiles RxC     condition the DEM in R x C tiles (or SIZE: tiles of at most\n"
           "                  SIZE x SIZE cells), each step's memory bounded by a tile: the\n"
           "                  same rasters, as PREFIX_{elv,dir,upa,upg}.vrt mosaics of the\n"
           "                  tiles in PREFIX_tiles/ (not with --breach or --burn)\n"
           "  --step STEP     only one step of the run in tiles, as a job of a workflow\n"
           "                  (plan, lows, sea, spills, levels, fill, flats, steps,\n"
           "                  directions, inflows, finish, mosaic; examples/dem)\n"
           "  --tile ROW_COL  the tile of a step that works on one (lows, spills, fill,\n"
           "                  flats, directions, finish), such as 0_2\n"
           "  --help          this text\n"
           "  --version       the version\n"
           "\n"
           "Exit status: 0 done, 1 failure (its message on standard error), 2 bad options.\n"
           "More in docs/dem.md of the source tree.\n";
}

// Starts at argv[1] and reads a value only after checking that it lies below argc. Where an option
// is repeated, the later value replaces the earlier. The first thing wrong ends the parse, so
// error holds one message, not a list.
bool parseDemOptions(int argc, const char* const* argv, DemOptions& options, std::string& error) {
    std::vector<std::string> operands;
    // Kept apart from options.burn because --burn-depth may come before --burn, when there is no
    // request yet to hold it. Empty means the option was not given, which leaves the request's own
    // depth alone.
    std::optional<double> burnDepth;
    // options.breach cannot tell whether --breach was given, since the two limit options create it
    // as well; this flag can.
    bool breachAsked = false;
    const char* breachLimit = nullptr;  // the first --breach-length or --breach-depth given
    // A branch that takes a value steps i past it, so the value is never looked at as an option:
    // in "--sea-level -5" the -5 does not reach the test for unknown options.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // The pass goes on after this, so a bad option elsewhere on the line is still refused
            // and main reports it instead of showing the help.
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--sea-level") {
            float level = 0;
            if (i + 1 >= argc || parseFloat(argv[i + 1], level) != ParseStatus::ok ||
                !std::isfinite(level)) {
                error = "--sea-level takes a height in metres.";
                return false;
            }
            options.seaLevel = level;
            ++i;
        } else if (arg == "--burn") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = "--burn takes a vector file of rivers.";
                return false;
            }
            // A second --burn changes the path of the one request; the files do not add up.
            if (!options.burn) options.burn = BurnRequest{};
            options.burn->path = argv[i + 1];
            ++i;
        } else if (arg == "--burn-depth") {
            double depth = 0;
            // Written as !(depth > 0) so that NaN, which fails every ordering comparison, is
            // refused with zero and the negatives. The isfinite test then refuses infinity.
            if (i + 1 >= argc || parseDouble(argv[i + 1], depth) != ParseStatus::ok ||
                !(depth > 0) || !std::isfinite(depth)) {
                error = "--burn-depth takes metres, more than 0.";
                return false;
            }
            burnDepth = depth;
            ++i;
        } else if (arg == "--breach") {
            breachAsked = true;
            // Limits already set by an earlier --breach-length or --breach-depth must survive, so
            // the defaults go in only where nothing is there: "--breach-length 50 --breach" keeps
            // 50.
            if (!options.breach) options.breach = defaultBreachLimits();
        } else if (arg == "--breach-length") {
            std::int32_t length = 0;
            if (i + 1 >= argc || parseInt32(argv[i + 1], length) != ParseStatus::ok || length < 1) {
                error = "--breach-length takes a number of cells, 1 or more.";
                return false;
            }
            if (!options.breach) options.breach = defaultBreachLimits();
            if (breachLimit == nullptr) breachLimit = "--breach-length";
            options.breach->maxLength = length;
            ++i;
        } else if (arg == "--breach-depth") {
            double depth = 0;
            // The word "none" becomes infinity, a limit no depth exceeds. It is the one way to get
            // it: a number must be finite. Zero is accepted here, unlike in --burn-depth.
            if (i + 1 < argc && std::string(argv[i + 1]) == "none")
                depth = std::numeric_limits<double>::infinity();
            else if (i + 1 >= argc || parseDouble(argv[i + 1], depth) != ParseStatus::ok ||
                     !(depth >= 0) || !std::isfinite(depth)) {
                error = "--breach-depth takes metres, 0 or more, or none.";
                return false;
            }
            if (!options.breach) options.breach = defaultBreachLimits();
            if (breachLimit == nullptr) breachLimit = "--breach-depth";
            options.breach->maxDepth = depth;
            ++i;
        } else if (arg == "--resampling") {
            const std::string method = i + 1 < argc ? argv[i + 1] : "";
            if (method == "bilinear")
                options.dem.resampling = Resampling::bilinear;
            else if (method == "cubic")
                options.dem.resampling = Resampling::cubic;
            else if (method == "average")
                options.dem.resampling = Resampling::average;
            else if (method == "nearest")
                options.dem.resampling = Resampling::nearest;
            else {
                error = "--resampling takes bilinear, cubic, average or nearest.";
                return false;
            }
            ++i;
        } else if (arg == "--band") {
            std::int32_t band = 0;
            if (i + 1 >= argc || parseInt32(argv[i + 1], band) != ParseStatus::ok || band < 1) {
                error = "--band takes the number of a band, from 1.";
                return false;
            }
            options.dem.band = band;
            ++i;
        } else if (arg == "--extent") {
            std::array<double, 4> box{};
            // Four values follow the option, the last at argv[i + 4], so that index has to be
            // below argc. The loop stops at the first value that does not read as a finite number.
            bool read = i + 4 < argc;
            for (int k = 0; read && k < 4; ++k)
                read = parseDouble(argv[i + 1 + k], box[static_cast<std::size_t>(k)]) ==
                           ParseStatus::ok &&
                       std::isfinite(box[static_cast<std::size_t>(k)]);
            // East may go up to 360, so a box across the 180th meridian can be given with west
            // below east: "179 -17 182 -15" passes, while "179 -17 -178 -15" is refused because
            // 179 is not below -178.
            if (!read || !(box[0] < box[2]) || !(box[1] < box[3]) || box[0] < -180 ||
                box[2] > 360 || box[1] < -90 || box[3] > 90) {
                error =
                    "--extent takes WEST SOUTH EAST NORTH in degrees, west below east and "
                    "south below north.";
                return false;
            }
            options.dem.extent = box;
            i += 4;
        } else if (arg == "--tiles") {
            const std::string cut = i + 1 < argc ? argv[i + 1] : "";
            const std::size_t x = cut.find('x');
            TileCut tiles;
            std::int32_t a = 0, b = 0;
            // With an x the text is rows and columns, without one a tile's size. The product is
            // taken in 64 bits because two valid 32-bit counts can overflow it: 50000 x 50000 is
            // 2,500,000,000, above the 2,147,483,647 an int32 holds.
            const bool ok = x == std::string::npos
                                ? parseInt32(cut, a) == ParseStatus::ok && a >= 2
                                : parseInt32(cut.substr(0, x), a) == ParseStatus::ok &&
                                      parseInt32(cut.substr(x + 1), b) == ParseStatus::ok &&
                                      a >= 1 && b >= 1 && std::int64_t{a} * b <= kMaxTiles;
            if (!ok) {
                error =
                    "--tiles takes ROWSxCOLS of tiles (such as 3x5) or a tile's size in cells "
                    "(64 or more).";
                return false;
            }
            // A small number alone is most likely meant as rows and columns (3 for 3x3):
            // as a size it would make a tile of a few cells, and files by the hundred thousand.
            if (x == std::string::npos && a < kMinTileSize) {
                error = "--tiles " + cut + " asks for tiles of " + cut + " x " + cut +
                        " cells; a tile's size is at least " + std::to_string(kMinTileSize) +
                        " cells: for " + cut + " rows and columns of tiles give --tiles " + cut +
                        "x" + cut + ".";
                return false;
            }
            // Only one form is filled in, size or rows and columns; the other keeps what TileCut
            // starts with.
            if (x == std::string::npos)
                tiles.size = a;
            else
                tiles.rows = a, tiles.cols = b;
            options.tiles = tiles;
            ++i;
        } else if (arg == "--step") {
            if (i + 1 >= argc || !isTiledStep(argv[i + 1])) {
                error = std::string("--step takes one of ") + tiledStepNames() + ".";
                return false;
            }
            options.step = argv[i + 1];
            ++i;
        } else if (arg == "--tile") {
            // "0_2" splits at the first underscore into row 0 and column 2. Whether the cut has
            // such a tile is not checked here, as the DEM's size is not known yet.
            const std::string place = i + 1 < argc ? argv[i + 1] : "";
            const std::size_t cut = place.find('_');
            std::int32_t r = 0, c = 0;
            if (cut == std::string::npos ||
                parseInt32(place.substr(0, cut), r) != ParseStatus::ok ||
                parseInt32(place.substr(cut + 1), c) != ParseStatus::ok || r < 0 || c < 0) {
                error = "--tile takes ROW_COL of a tile, counted from 0 (such as 0_2).";
                return false;
            }
            options.tile = std::pair<std::int64_t, std::int64_t>(r, c);
            ++i;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            error = "unknown option " + arg + " (--help lists them).";
            return false;
        } else {
            operands.push_back(arg);
        }
    }
    // Help and version need no operands, so they leave before the checks below.
    if (options.help || options.version) return true;
    // A limit alone has already created options.breach, which would otherwise switch breaching on
    // unasked. The message names the limit option that came first.
    if (breachLimit != nullptr && !breachAsked) {
        error = std::string(breachLimit) + " goes with --breach.";
        return false;
    }
    if (burnDepth) {
        if (!options.burn) {
            error = "--burn-depth goes with --burn RIVERS.";
            return false;
        }
        options.burn->depth = *burnDepth;
    }
    if (!options.tiles && (!options.step.empty() || options.tile)) {
        error = "--step and --tile go with --tiles.";
        return false;
    }
    if (options.tiles && (options.breach || options.burn)) {
        error =
            "--tiles does not take --breach or --burn yet: condition the DEM in one run "
            "for them.";
        return false;
    }
    // The two sides must agree: "--step fill" without a tile and "--step sea --tile 0_2" both
    // fail. Since they differ here, whether a tile was given is enough to pick the message.
    if (!options.step.empty() && isTileStep(options.step.c_str()) != options.tile.has_value()) {
        error = options.tile
                    ? "--step " + options.step + " works on all tiles: drop --tile."
                    : "--step " + options.step + " works on one tile: give --tile ROW_COL.";
        return false;
    }
    if (options.tile && options.step.empty()) {
        error = "--tile goes with --step.";
        return false;
    }
    // One operand alone is taken for the DEM, so the message says that PREFIX is missing.
    if (operands.size() < 2) {
        error = operands.empty() ? "DEM and PREFIX are missing." : "PREFIX is missing.";
        return false;
    }
    // The last operand is PREFIX and the rest are DEMs: "a.tif b.tif out" gives prefix out and
    // paths a.tif, b.tif. PREFIX has to come off before the copy, or it would be opened as a DEM.
    // The order given is kept, because where DEMs overlap the last one wins.
    options.prefix = operands.back();
    operands.pop_back();
    options.dem.paths = operands;
    return true;
}

}  // namespace topoprep::dem

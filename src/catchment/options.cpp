#include "catchment/options.h"

#include "catchment/gauge_list.h"

#include <cmath>
#include <string_view>

#include "input/tokenizer.h"

namespace topoprep::catchment {

const char* usageText() {
    return "usage: topoprep-catchment [options] --gauge LON LAT WORKDIR\n"
           "       topoprep-catchment [options] --gauges GAUGES.csv WORKDIR\n"
           "       topoprep-catchment --help\n";
}

const char* helpText() {
    return "topoprep-catchment: from a gauge to a working directory ready for topoprep.\n"
           "\n"
           "usage: topoprep-catchment [options] --gauge LON LAT WORKDIR\n"
           "       topoprep-catchment [options] --gauges GAUGES.csv WORKDIR\n"
           "\n"
           "Snaps the gauge onto its river, traces the catchment upstream of it, checks it\n"
           "against the dataset's upstream cell count, and writes into WORKDIR the four\n"
           "rasters cut to the catchment's box plus a margin (input/n35e135_*.asc),\n"
           "clipArea.dat, output/ and output/arcgis/, the catchment mask catchment.asc and\n"
           "the report catchment.json. Then: cd WORKDIR && topoprep && topoprep-view --vrt\n"
           "\n"
           "Gauge and working directory:\n"
           "  --gauge LON LAT     the gauge's longitude and latitude, degrees\n"
           "  WORKDIR             created with its parents; must be empty unless --force\n"
           "  --force             in a non-empty WORKDIR, replace the files this command\n"
           "                      writes and delete topoprep's outputs there, file by file\n"
           "  --gauges FILE       many gauges, the rasters read once: a CSV file (commas,\n"
           "                      semicolons or tabs) with a header row and the columns id,\n"
           "                      lon, lat and, optionally, area_km2 (empty: none; also named\n"
           "                      gauge/station/name, longitude/x, latitude/y, area). Each\n"
           "                      gauge gets WORKDIR/<id>/ as --gauge would\n"
           "                      make it; WORKDIR/catchments.csv tells how each went. A gauge\n"
           "                      that fails does not stop the others; exit status 1 if any\n"
           "                      failed\n"
           "\n"
           "Rasters (one arc-second, in degrees, north up, of the same size and place):\n"
           "  --tile PREFIX       PREFIX_elv, PREFIX_dir, PREFIX_upa and PREFIX_upg with the\n"
           "                      extension that exists: .tif, .vrt or .asc\n"
           "                      (default ./input/n35e135)\n"
           "  --elv F, --dir F, --upa F, --upg F\n"
           "                      name one raster instead: elevation, D8 directions (ESRI\n"
           "                      codes, 0, -1 sea, no data), upstream area in km2,\n"
           "                      upstream cell count. .asc files are read as topoprep reads\n"
           "                      them; other formats through GDAL (GeoTIFF, VRT mosaics)\n"
           "\n"
           "Snapping (distances in cells between cell centres):\n"
           "  --radius N          search circle of N cells (default 10, 30 with --area; at\n"
           "                      most 2000)\n"
           "  --min-area KM2      a stream cell's least upstream area (default 1)\n"
           "  --area KM2          the catchment area the gauge's agency reports: the cell\n"
           "                      in the circle that best explains the gauge's position\n"
           "                      and area wins\n"
           "  --position-error M  the gauge position's typical error in metres (default\n"
           "                      a cell, with the rounding of the coordinates as given)\n"
           "  --area-error E      the reported area's relative error, 0 when exact (default:\n"
           "                      the mix gauge lists hold, most within a few per cent)\n"
           "  --area-tol T        largest relative area error accepted (default 0.25)\n"
           "  --min-confidence R  how many times likelier the chosen cell must be than the\n"
           "                      best cell of another river (default 20)\n"
           "  --accept-ambiguous  take the best cell however near another river comes\n"
           "  --no-snap           keep the cell that contains the gauge\n"
           "\n"
           "Study area:\n"
           "  --margin N          cells around the catchment's box (default and least 2)\n"
           "  --allow-incomplete  go on when the catchment runs off the rasters\n"
           "  --allow-units       go on when the upstream area does not match its cells'\n"
           "                      area in km2 (checked at the snapped cell); take an --area\n"
           "                      that fits only as m2 or ha so\n"
           "\n"
           "  --help              this text\n"
           "  --version           the version\n"
           "\n"
           "Exit status: 0 done, 1 failure (one message line on standard error), 2 bad options.\n"
           "See docs/catchment.md in the source tree (README.md links every page).\n";
}

namespace {

bool readNumber(std::string_view option, const char* text, double& value, std::string& error) {
    if (parseDouble(text, value) == ParseStatus::ok && std::isfinite(value)) return true;
    double pointed = 0;
    error = std::string(option) + ": '" + text + "' is not a number" +
            (hasDecimalComma(text, pointed) ? decimalCommaAdvice(pointed) : ".");
    return false;
}

bool readCount(std::string_view option, const char* text, std::int64_t& value, std::string& error) {
    std::int32_t parsed = 0;
    if (parseInt32(text, parsed) == ParseStatus::ok && parsed >= 0) {
        value = parsed;
        return true;
    }
    error = std::string(option) + ": '" + text + "' is not a whole number of cells.";
    return false;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, CatchmentOptions& options,
                  std::string& error) {
    bool haveGauge = false;
    bool haveWorkdir = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The values an option takes, which may start with '-' (western longitudes).
        auto values = [&](int count) {
            if (i + count < argc) return true;
            error = std::string(arg) + " needs " + (count == 1 ? "a value." : "two values.");
            return false;
        };
        auto positive = [&](double value) {
            if (value > 0) return true;
            error = std::string(arg) + ": the value must be positive.";
            return false;
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--gauge") {
            if (!values(2) || !readNumber(arg, argv[i + 1], options.lon, error) ||
                !readNumber(arg, argv[i + 2], options.lat, error))
                return false;
            options.lonStep = coordinateStep(argv[i + 1]);
            options.latStep = coordinateStep(argv[i + 2]);
            i += 2;
            haveGauge = true;
        } else if (arg == "--gauges") {
            if (!values(1)) return false;
            options.gaugesPath = argv[++i];
            if (options.gaugesPath.empty()) {
                error = "--gauges needs a file name.";
                return false;
            }
        } else if (arg == "--tile" || arg == "--elv" || arg == "--dir" || arg == "--upa" ||
                   arg == "--upg") {
            if (!values(1)) return false;
            const std::string value = argv[++i];
            if (value.empty()) {
                error = std::string(arg) + " needs a file name.";
                return false;
            }
            if (arg == "--tile") options.tilePrefix = value;
            if (arg == "--elv") options.rasterPaths[kElevationTile] = value;
            if (arg == "--dir") options.rasterPaths[kDirectionTile] = value;
            if (arg == "--upa") options.rasterPaths[kAreaTile] = value;
            if (arg == "--upg") options.rasterPaths[kCountTile] = value;
        } else if (arg == "--radius" || arg == "--margin") {
            std::int64_t count = 0;
            if (!values(1) || !readCount(arg, argv[++i], count, error)) return false;
            if (arg == "--radius") {
                if (count > kMaxRadius) {
                    error = "--radius: at most 2000 cells (a search circle of 4001 x 4001 cells).";
                    return false;
                }
                options.radius = count;
            }
            if (arg == "--margin") {
                if (count < kMinMargin) {
                    error =
                        "--margin: at least 2 cells, so that no catchment cell lies on "
                        "the study area's two outer rings.";
                    return false;
                }
                options.margin = count;
            }
        } else if (arg == "--min-area" || arg == "--area" || arg == "--area-tol" ||
                   arg == "--position-error" || arg == "--area-error" ||
                   arg == "--min-confidence") {
            double value = 0;
            if (!values(1) || !readNumber(arg, argv[++i], value, error)) return false;
            if (arg == "--min-area") {
                if (value < 0) return positive(value);
                options.snap.minArea = value;
            }
            if (arg == "--area") {
                if (!positive(value)) return false;
                options.snap.area = value;
            }
            if (arg == "--area-tol") {
                if (!positive(value)) return false;
                options.snap.areaTolerance = value;
            }
            if (arg == "--position-error") {
                if (!positive(value)) return false;
                options.snap.positionError = value;
            }
            if (arg == "--area-error") {
                if (!(value >= 0) || !std::isfinite(value)) {
                    error = "--area-error: a relative error, 0 (exact) or more.";
                    return false;
                }
                options.snap.areaError = value;
            }
            if (arg == "--min-confidence") {
                if (!(value >= 1)) {
                    error =
                        "--min-confidence: at least 1 (the chosen cell as likely as another "
                        "river's).";
                    return false;
                }
                options.snap.minConfidence = value;
            }
        } else if (arg == "--accept-ambiguous") {
            options.snap.acceptAmbiguous = true;
        } else if (arg == "--no-snap") {
            options.snap.noSnap = true;
        } else if (arg == "--allow-incomplete") {
            options.allowIncomplete = true;
        } else if (arg == "--allow-units") {
            options.allowUnits = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + std::string(arg) + " (--help lists them).";
            return false;
        } else if (!haveWorkdir) {
            if (arg.empty()) {
                error = "WORKDIR is empty.";
                return false;
            }
            options.workdir = arg;
            haveWorkdir = true;
        } else {
            error = "one WORKDIR only: '" + std::string(arg) + "' is one too many.";
            return false;
        }
    }
    if (options.help || options.version) return true;
    if (haveGauge == !options.gaugesPath.empty()) {
        error = haveGauge ? "--gauge and --gauges exclude each other."
                          : "--gauge LON LAT (or --gauges FILE) is missing.";
        return false;
    }
    if (!haveWorkdir) {
        error = "WORKDIR is missing.";
        return false;
    }
    if (!options.gaugesPath.empty() && options.snap.area) {
        error = "--area is given per gauge in the area_km2 column of --gauges.";
        return false;
    }
    return true;
}

}  // namespace topoprep::catchment

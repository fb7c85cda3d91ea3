#include "dem/dem_options.h"

#include <cmath>
#include <vector>

#include "input/tokenizer.h"

namespace topoprep::dem {

const char* demUsageText() {
    return "usage: topoprep-dem [--sea-level H] [--force] DEM PREFIX\n"
           "       topoprep-dem --help\n";
}

const char* demHelpText() {
    return "usage: topoprep-dem [--sea-level H] [--force] DEM PREFIX\n"
           "\n"
           "Makes the hydrographic dataset that topoprep-catchment reads from a digital\n"
           "elevation model: fills its depressions exactly (priority flood), gives every\n"
           "land cell a D8 direction (the steepest descent; flats drained towards their low\n"
           "edges and away from higher ground) and counts every cell's upstream cells and\n"
           "area. No data, inside the DEM too, is never filled: the land beside it drains\n"
           "into it.\n"
           "\n"
           "DEM is a raster GDAL reads (GeoTIFF, VRT, ESRI ASCII grid, ...) of one-arc-second\n"
           "cells on whole arc-seconds, in degrees (WGS 84 or another geographic system; none\n"
           "means WGS 84 where the corners are plainly degrees).\n"
           "\n"
           "It writes, as tiled, compressed GeoTIFFs in the DEM's coordinate system:\n"
           "  PREFIX_elv.tif   the filled elevation\n"
           "  PREFIX_dir.tif   ESRI D8 codes, 0 for an outlet, -1 for sea, -9999 no data\n"
           "  PREFIX_upa.tif   upstream area in km2 (WGS 84 ellipsoid)\n"
           "  PREFIX_upg.tif   upstream cell count\n"
           "and PREFIX_dem.json, the summary, last. Then: topoprep-catchment --tile PREFIX ...\n"
           "\n"
           "Options:\n"
           "  --sea-level H   cells at or below H metres that reach the DEM's edge or no data\n"
           "                  through such cells are sea (direction -1)\n"
           "  --force         replace the files of an earlier run with this PREFIX\n"
           "  --help          this text\n"
           "  --version       the version\n"
           "\n"
           "Exit status: 0 done, 1 failure (its message on standard error), 2 bad options.\n"
           "More in docs/dem.md of the source tree.\n";
}

bool parseDemOptions(int argc, const char* const* argv, DemOptions& options, std::string& error) {
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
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
        } else if (arg.starts_with("-") && arg.size() > 1) {
            error = "unknown option " + arg + " (--help lists them).";
            return false;
        } else {
            operands.push_back(arg);
        }
    }
    if (options.help || options.version) return true;
    if (operands.size() < 2) {
        error = operands.empty() ? "DEM and PREFIX are missing." : "PREFIX is missing.";
        return false;
    }
    if (operands.size() > 2) {
        error = "one DEM so far: gdalbuildvrt mosaic.vrt " + operands[0] + " " + operands[1] +
                " ... joins several into one.";
        return false;
    }
    options.demPath = operands[0];
    options.prefix = operands[1];
    return true;
}

}  // namespace topoprep::dem

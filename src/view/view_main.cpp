// topoprep-view [-C DIR] [--vrt] [DIRECTORY]: quicklook pictures of a finished topoprep run
// (see --help and README.md).
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/process.h"
#include "view/view.h"

#ifndef TOPOPREP_VERSION
#define TOPOPREP_VERSION "unknown"
#endif

namespace {

const char* const kUsage =
    "usage: topoprep-view [-C DIR] [--vrt] [--help] [--version] [DIRECTORY]\n";

const char* const kHelp =
    "usage: topoprep-view [-C DIR] [--vrt] [--help] [--version] [DIRECTORY]\n"
    "\n"
    "Draws the results of a finished topoprep run in DIRECTORY (default: the current\n"
    "directory, or DIR) as three PNG pictures in output/quicklook/, with a legend line each:\n"
    "  rivers.png    flow accumulation over a light terrain shade\n"
    "  basins.png    every basin (river number) in a colour of its own, outlets black\n"
    "  terrain.png   elevation tinted green to white, lit from the north-west\n"
    "It reads output/arcgis/modDem.asc, flowAcc.asc and riverNum.asc and\n"
    "output/riverNumList.dat, and checks first that they come from one finished run of the\n"
    "study area in clipArea.dat. Grids over 2048 cells on a side are reduced by blocks; small\n"
    "ones are enlarged to about 600 pixels.\n"
    "\n"
    "Options:\n"
    "  --vrt       also write GDAL VRT files that place every raster of the run exactly:\n"
    "              output/quicklook/<name>.vrt for the .bin rasters and\n"
    "              output/quicklook/arcgis/<name>.vrt for the .asc grids\n"
    "  -C DIR      work in DIR\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Exit status: 0 done, 1 failure (one message line), 2 bad options.\n"
    "More in the README of the source tree (README.md).\n";

const topoprep::ProgramText kProgram{"topoprep-view", kUsage, kHelp, TOPOPREP_VERSION, "legend"};

}  // namespace

int main(int argc, char** argv) {
    const bool outputClosed = topoprep::secureStandardStreams();
    topoprep::view::ViewOptions options;
    bool haveDirectory = false;
    const char* enter = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vrt") == 0) {
            options.writeVrt = true;
            continue;
        }
        int status = 0;
        switch (topoprep::takeCommonOption(kProgram, argc, argv, i, enter, status)) {
            case topoprep::CommonOption::taken:
                continue;
            case topoprep::CommonOption::done:
                return status;
            case topoprep::CommonOption::other:
                break;
        }
        if (haveDirectory)
            return topoprep::badUsage(
                kProgram, std::string("one DIRECTORY only: ") + argv[i] + " is one too many.");
        options.directory = argv[i];
        haveDirectory = true;
    }
    if (!topoprep::enterWorkingDirectory(kProgram, enter)) return 2;
    return topoprep::finishRun(kProgram, outputClosed,
                               topoprep::view::runView(options, topoprep::Console{}));
}

// topoprep-view [-C DIR] [--vrt] [--vector [--min-cells N]] [DIRECTORY]: quicklook pictures of a
// finished topoprep run (see --help and README.md).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/process.h"
#include "input/tokenizer.h"
#include "memory/blocks.h"
#include "view/view.h"

#ifndef TOPOPREP_VERSION
// Compiles the program even when the build passes no version; the text then goes into kProgram in
// place of a real one.
#define TOPOPREP_VERSION "unknown"
#endif

namespace {

// kHelp opens with these same lines, so a changed option has to be edited in both texts.
const char* const kUsage =
    "usage: topoprep-view [-C DIR] [--vrt] [--vector [--min-cells N]] [--help] [--version]\n"
    "                     [DIRECTORY]\n";

const char* const kHelp =
    "usage: topoprep-view [-C DIR] [--vrt] [--vector [--min-cells N]] [--help] [--version]\n"
    "                     [DIRECTORY]\n"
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
    "  --vector    also write output/quicklook/rivers.gpkg (GeoPackage) for a GIS: layer\n"
    "              rivers (segments between confluences through the cells' centres, with\n"
    "              riverNum, flowAcc, strahler and length_m), layer outlets (the outlets of\n"
    "              riverNumList.dat) and layer basins (one polygon per river number), in\n"
    "              the coordinate system of the tile's .prj, else WGS 84; reads flowDir.asc\n"
    "  --min-cells N  the rivers of --vector: cells of flowAcc N or more (default 100)\n"
    "  -C DIR      work in DIR\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Exit status: 0 done, 1 failure (one message line), 2 bad options.\n"
    "More in the README of the source tree (README.md).\n";

// Shared by the option parser, the usage errors, the change of directory and the end of the run,
// so all of them are given the same name and texts.
const topoprep::ProgramText kProgram{"topoprep-view", kUsage, kHelp, TOPOPREP_VERSION, "legend"};

// --vector is the work of topoprep-view-gis, the same program built with GDAL, installed
// beside this one: it takes the whole command over. Returns only when it cannot be run.
int handOverToGis(char** argv) {
    // An empty path skips the exec and goes straight to the usage error.
    std::string gis = topoprep::besideThisProgram("topoprep-view-gis");
    if (!gis.empty()) {
        // The arguments pass on unchanged except for the program's own name. A successful execv
        // never returns, so reaching the line after it means the program could not be started. No
        // directory has been entered yet, so a relative -C or DIRECTORY still means the same to
        // the new process.
        argv[0] = gis.data();
        ::execv(gis.c_str(), argv);
    }
    return topoprep::badUsage(kProgram,
                              "--vector needs topoprep-view-gis (topoprep-view built with GDAL) "
                              "beside topoprep-view.");
}

}  // namespace

// Settles the options first, then enters the working directory, and only then draws. Bad options
// therefore end the program before a result grid is read or a picture written.
int main(int argc, char** argv) {
    // The grids, pictures and layers are large blocks touched once: on huge pages their
    // first touches cost a fraction.
    topoprep::adviseHugeHeap(std::size_t{1} << 30);
    topoprep::exitCleanlyOnFatalErrors("topoprep-view");
    // Kept from before the first output until finishRun, which gets it together with the status of
    // runView.
    const bool outputClosed = topoprep::secureStandardStreams();
    topoprep::view::ViewOptions options;
    bool haveDirectory = false;
    // Needed because minCells has a default: an explicit 100 looks the same as no option at all.
    bool haveMinCells = false;
    // Stays null until an option sets it; the change of directory itself waits until the whole
    // command line has been read.
    const char* enter = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vrt") == 0) {
            options.writeVrt = true;
            continue;
        }
        if (std::strcmp(argv[i], "--vector") == 0) {
            // Hands over at once, so arguments after --vector are left to the other program, while
            // those before it have been checked here: "--min-cells 0 --vector" fails in this
            // process, "--vector --min-cells 0" does not.
            if (!topoprep::view::vectorBuiltIn()) return handOverToGis(argv);
            options.writeVector = true;
            continue;
        }
        if (std::strcmp(argv[i], "--min-cells") == 0) {
            std::int32_t cells = 0;
            // The count of arguments is tested first, so a trailing --min-cells is refused before
            // its missing value is parsed.
            if (i + 1 >= argc ||
                topoprep::parseInt32(argv[i + 1], cells) != topoprep::ParseStatus::ok || cells < 1)
                return topoprep::badUsage(kProgram,
                                          "--min-cells takes a whole number of cells, 1 or more.");
            options.minCells = cells;
            haveMinCells = true;
            // Steps over the value: in "--min-cells 250 run1" the 250 would otherwise be taken for
            // the DIRECTORY.
            ++i;
            continue;
        }
        int status = 0;
        switch (topoprep::takeCommonOption(kProgram, argc, argv, i, enter, status)) {
            case topoprep::CommonOption::taken:
                // Continues the for loop, whereas the break under `other` leaves only the switch
                // and lets the argument fall through to be the DIRECTORY.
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
    // Tested after the loop so that --min-cells may also stand before --vector.
    if (haveMinCells && !options.writeVector)
        return topoprep::badUsage(kProgram, "--min-cells is for --vector.");
    // Must come before runView, which takes options.directory relative to the directory entered
    // here: with "-C runs" alone it stays "." and means runs, with "-C runs a" it means runs/a.
    if (!topoprep::enterWorkingDirectory(kProgram, enter)) return 2;
    return topoprep::finishRun(kProgram, outputClosed,
                               topoprep::view::runView(options, topoprep::Console{}));
}

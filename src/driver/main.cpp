// topoprep [-C DIR] [--help] [--version]: prepares the topography of one river study area
// from a map tile, in the current directory or in DIR (see --help and README.md).
#include <cstdio>
#include <string>
#include <vector>

#include "driver/process.h"
#include "driver/run.h"
#include "output/owned_folder.h"

#ifndef TOPOPREP_VERSION
// Fallback for a build that does not define the version itself.
#define TOPOPREP_VERSION "unknown"
#endif

namespace {

const char* const kUsage = "usage: topoprep [-C DIR] [--help] [--version]\n";

// The exit statuses listed here are a promise kept by main: a directory that cannot be entered
// shares 2 with bad options, and one held by another program gives 1.
const char* const kHelp =
    "usage: topoprep [-C DIR] [--help] [--version]\n"
    "\n"
    "Prepares the topography of one river study area for a rainfall-runoff model: cuts the\n"
    "study area out of a map tile, builds its D8 flow network and derives every cell's\n"
    "outlet, distance to it, flow accumulation and river number.\n"
    "\n"
    "It runs in the current directory (or in DIR, as if started there), which must hold:\n"
    "  clipArea.dat             the study area: columns, rows, and the longitude and\n"
    "                           latitude of its south-west corner (degrees)\n"
    "  input/n35e135_elv.asc    elevation tile (ESRI ASCII grid)\n"
    "  input/n35e135_dir.asc    D8 flow directions (ESRI codes, 0 none, -1 sea)\n"
    "  input/n35e135_upa.asc    upstream area\n"
    "  input/n35e135_upg.asc    upstream cell count\n"
    "  output/, output/arcgis/  existing, writable directories\n"
    "\n"
    "It writes, all of the study area's size:\n"
    "  output/arcgis/cutDem.asc, cutDir.asc, cutUpa.asc, cutUpg.asc   the clipped tile\n"
    "  output/arcgis/modDem.asc, Row.asc, Col.asc, distance.asc, flowDir.asc,\n"
    "    flowAcc.asc, riverNum.asc                                     result grids\n"
    "  output/modDem.bin, flowDir.bin, flowAcc.bin, riverNum.bin       raw rasters,\n"
    "    4-byte little-endian, southernmost row first\n"
    "  output/riverNumList.dat                                         the outlets\n"
    "and a transcript on standard output.\n"
    "\n"
    "Options:\n"
    "  -C DIR      run in DIR\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Exit status: 0 done, 1 failure (its message ends the transcript), 2 bad options.\n"
    "topoprep-catchment prepares such a directory from a gauge point; topoprep-view draws\n"
    "the results. More in the README of the source tree (README.md).\n";

// Bundles the texts that the shared option, directory and finishing helpers are given, so that
// main passes one object to each of them.
const topoprep::ProgramText kProgram{"topoprep", kUsage, kHelp, TOPOPREP_VERSION, "transcript"};

}  // namespace

// Reads all options first, then enters the directory, takes the lock and runs. An unexpected
// argument after -C DIR therefore ends the program before DIR is entered.
int main(int argc, char** argv) {
    topoprep::exitCleanlyOnFatalErrors("topoprep");
    // Kept until the end, since finishRun needs it along with the status of the run.
    const bool outputClosed = topoprep::secureStandardStreams();
    const char* directory = nullptr;
    // The loop steps by one argument only, so the value of -C has to be consumed through i by
    // takeCommonOption; otherwise DIR would come round as an unexpected argument.
    for (int i = 1; i < argc; ++i) {
        int status = 0;
        switch (topoprep::takeCommonOption(kProgram, argc, argv, i, directory, status)) {
            case topoprep::CommonOption::taken:
                continue;
            case topoprep::CommonOption::done:
                return status;
            case topoprep::CommonOption::other:
                return topoprep::badUsage(kProgram, std::string("unexpected argument ") + argv[i] +
                                                        " (to run in a directory: -C DIR).");
        }
    }
    // From here on relative paths, the "." below included, mean DIR if one was given; without -C
    // the pointer passed is still null.
    if (!topoprep::enterWorkingDirectory(kProgram, directory)) return 2;
    // No other program of the tool set works in this directory until the run ends (the lock
    // goes with the process). A directory that cannot be opened is read as before.
    topoprep::OwnedFolder here;
    // Both are filled by the helpers: busy carries the message printed when the folder is already
    // held, while a message from a failed open is not printed and the run goes on.
    std::vector<std::string> created;
    std::string busy;
    if (topoprep::openNamedFolder(".", false, here, created, busy) &&
        !topoprep::holdFolder(here, "The working directory", busy)) {
        // Goes to standard output, not standard error, because a failure's message ends the
        // transcript.
        std::printf("%s\n", busy.c_str());
        return topoprep::finishRun(kProgram, outputClosed, 1);
    }
    const topoprep::Console console{stdout};
    // The run is an argument of finishRun, so it is complete before the finishing starts, and its
    // status passes through there on the way out.
    return topoprep::finishRun(kProgram, outputClosed, topoprep::runTopoprep(console, stdin));
}

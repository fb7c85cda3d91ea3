// topoprep-dem [options] DEM PREFIX (see --help and docs/dem.md).
#include <cstdio>
#include <string>

#include "dem/dem_options.h"
#include "dem/dem_run.h"
#include "dem/tiles/tiled_run.h"
#include "driver/process.h"
#include "gis/gdal_session.h"
#include "memory/blocks.h"

#ifndef TOPOPREP_VERSION
#define TOPOPREP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace topoprep::dem;
    // The writers' buffers and GDAL's blocks come and go by the megabyte: from one heap on
    // huge pages, kept for the next rather than mapped afresh each time.
    topoprep::adviseHugeHeap(std::size_t{1} << 30);
    topoprep::exitCleanlyOnFatalErrors("topoprep-dem");
    const bool outputClosed = topoprep::secureStandardStreams();
    const topoprep::ProgramText program{"topoprep-dem", demUsageText(), demHelpText(),
                                        TOPOPREP_VERSION, "summary"};
    DemOptions options;
    std::string error;
    if (!parseDemOptions(argc, argv, options, error)) return topoprep::badUsage(program, error);
    int status = 0;
    if (options.help && topoprep::answerCommonOption(program, "--help", status)) return status;
    if (options.version && topoprep::answerCommonOption(program, "--version", status))
        return status;
    topoprep::gis::startGdal(std::int64_t{64} << 20);
    return topoprep::finishRun(
        program, outputClosed,
        options.tiles ? runTiledDem(options, stdout, stderr) : runDem(options, stdout, stderr));
}

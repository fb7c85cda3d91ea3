// topoprep-catchment [options] --gauge LON LAT WORKDIR (see --help and README.md).
#include <cstdio>
#include <string>

#include "catchment/catchment.h"
#include "catchment/options.h"
#include "driver/process.h"
#include "gis/gdal_session.h"
#include "memory/blocks.h"

#ifndef TOPOPREP_VERSION
#define TOPOPREP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace topoprep::catchment;
    // Most of a gauge's time would otherwise go into first touches of fresh 4 KiB pages
    // (the cut rasters' buffers, GDAL's decoded blocks).
    topoprep::adviseHugeHeap(std::size_t{1} << 30);
    topoprep::exitCleanlyOnFatalErrors("topoprep-catchment");
    const bool outputClosed = topoprep::secureStandardStreams();
    const topoprep::ProgramText program{"topoprep-catchment", usageText(), helpText(),
                                        TOPOPREP_VERSION, "summary"};
    CatchmentOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) return topoprep::badUsage(program, error);
    int status = 0;
    if (options.help && topoprep::answerCommonOption(program, "--help", status)) return status;
    if (options.version && topoprep::answerCommonOption(program, "--version", status))
        return status;
    topoprep::gis::startGdal(std::int64_t{64} << 20);
    return topoprep::finishRun(program, outputClosed, runCatchment(options, stdout, stderr));
}

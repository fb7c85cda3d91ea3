// topoprep-catchment [options] --gauge LON LAT WORKDIR (see --help and README.md).
#include <cstdio>
#include <string>

#include "catchment/catchment.h"
#include "catchment/gdal_raster.h"
#include "catchment/options.h"

#ifndef TOPOPREP_VERSION
#define TOPOPREP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace topoprep::catchment;
    CatchmentOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "topoprep-catchment: %s\n%s", error.c_str(), usageText());
        return 2;
    }
    if (options.help) {
        std::fputs(helpText(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.version) {
        std::printf("topoprep-catchment %s\n", TOPOPREP_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    startGdal(std::int64_t{64} << 20);
    const int status = runCatchment(options, stdout, stderr);
    if (std::fflush(stdout) != 0 && status == 0) return 1;
    return status;
}

// The command line of topoprep-dem.
#pragma once

#include <optional>
#include <string>

#include "dem/breach.h"
#include "dem/burn.h"
#include "dem/dem_input.h"

namespace topoprep::dem {

struct DemOptions {
    DemRequest dem;                      // the DEMs, how to warp them, the extent
    std::string prefix;                  // the outputs are PREFIX_elv.tif and the others
    std::optional<float> seaLevel;       // --sea-level: low land that reaches outside is sea
    std::optional<BreachLimits> breach;  // --breach, with its limits
    std::optional<BurnRequest> burn;     // --burn RIVERS, --burn-depth
    bool force = false;                  // replace the outputs of an earlier run
    bool help = false;
    bool version = false;
};

// Reads the arguments; false with one line in `error` for anything it cannot take.
bool parseDemOptions(int argc, const char* const* argv, DemOptions& options, std::string& error);

const char* demUsageText();
const char* demHelpText();

}  // namespace topoprep::dem

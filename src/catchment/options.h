// The command line of topoprep-catchment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catchment/snap.h"

namespace topoprep::catchment {

struct CatchmentOptions {
    double lon = 0, lat = 0;          // the gauge, degrees
    double lonStep = 0, latStep = 0;  // their last written decimal (coordinateStep)
    std::string gaugesPath;           // --gauges: a list of gauges instead of one
    std::string workdir;
    std::string tilePrefix = "./input/n35e135";
    std::string rasterPaths[4];          // --elv, --dir, --upa, --upg; empty: from the prefix
    std::optional<std::int64_t> radius;  // cells; default 10, or 30 with an area (per gauge)
    SnapSettings snap;                   // its radius is set per gauge from `radius`
    std::int64_t margin = 2;
    bool allowIncomplete = false;
    bool allowUnits = false;  // go on when the upstream area seems not to be in km2
    bool force = false;
    bool help = false;
    bool version = false;
};

inline constexpr std::int64_t kMinMargin = 2;
// The search circle's largest radius, which bounds the window of upstream areas read.
inline constexpr std::int64_t kMaxRadius = 2000;

// Reads the arguments; false with one line in `error` for anything it cannot take.
bool parseOptions(int argc, const char* const* argv, CatchmentOptions& options, std::string& error);

// The usage line and the full help.
const char* usageText();
const char* helpText();

}  // namespace topoprep::catchment

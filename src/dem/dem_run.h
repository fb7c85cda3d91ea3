// One run of topoprep-dem: the DEM read and checked, its folder for the outputs held,
// conditioned (fill.h, flow_directions.h, accumulation.h), the four GeoTIFFs and the summary
// staged and put in place together, PREFIX_dem.json last.
#pragma once

#include <cstdio>

#include "dem/dem_options.h"

namespace topoprep::dem {

// Returns the exit status: 0, or 1 after a message on `err`; the summary goes to `out`.
int runDem(const DemOptions& options, std::FILE* out, std::FILE* err);

}  // namespace topoprep::dem

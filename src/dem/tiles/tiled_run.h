// topoprep-dem --tiles: the conditioning in tiles, each step a job of its own (--step) or
// all of them in this process. The steps hand on files in PREFIX_tiles/work/: a plan (the
// grid, the tiles, what was asked), then for each tile what its neighbours and the steps
// over the edges need. The tiles' rasters go to PREFIX_tiles/, their mosaics
// PREFIX_{elv,dir,upa,upg}.vrt and the summary PREFIX_dem.json (last) beside them.
#pragma once

#include <cstdio>

#include "dem/dem_options.h"

namespace topoprep::dem {

// Returns the exit status: 0, or 1 after a message on `err`; what was done goes to `out`.
int runTiledDem(const DemOptions& options, std::FILE* out, std::FILE* err);

}  // namespace topoprep::dem

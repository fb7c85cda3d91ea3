// What the names beside a dataset's prefix say, as topoprep-dem writes them and
// topoprep-catchment reads them.
#pragma once

namespace topoprep::rasters {

// PREFIX_dem.unfinished stands while topoprep-dem replaces the rasters of PREFIX, and
// after a run of it was interrupted doing so: the rasters there may be of two runs.
inline constexpr const char* kUnfinishedSuffix = "_dem.unfinished";

}  // namespace topoprep::rasters

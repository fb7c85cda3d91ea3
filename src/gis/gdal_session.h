// GDAL for the whole process, started once by whichever program uses it.
#pragma once

#include <cstdint>

namespace topoprep::gis {

// Registers the drivers, silences GDAL's own messages in every thread and caps its block
// cache. Calls after the first do nothing.
void startGdal(std::int64_t cacheBytes);

}  // namespace topoprep::gis

// GDAL for the whole process, started once by whichever program uses it.
#pragma once

#include <cstdint>
#include <string>

namespace topoprep::gis {

// Registers the drivers, silences GDAL's own messages in every thread and caps its block
// cache. Calls after the first do nothing.
void startGdal(std::int64_t cacheBytes);

// GDAL's last message in this thread, without a final full stop (the caller's sentence
// goes on after it), or `fallback` when GDAL left none.
std::string gdalMessage(const char* fallback);

}  // namespace topoprep::gis

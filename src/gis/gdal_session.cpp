#include "gis/gdal_session.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <mutex>

namespace topoprep::gis {

void startGdal(std::int64_t cacheBytes) {
    static std::once_flag once;
    std::call_once(once, [cacheBytes] {
        GDALAllRegister();
        // Quiet in every thread: a pushed handler is the pushing thread's alone, and
        // rasters are read and files written by threads of their own.
        CPLSetErrorHandler(CPLQuietErrorHandler);
        CPLPushErrorHandler(CPLQuietErrorHandler);
        GDALSetCacheMax64(cacheBytes);
    });
}

}  // namespace topoprep::gis

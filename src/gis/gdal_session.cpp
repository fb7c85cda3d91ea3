#include "gis/gdal_session.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <mutex>

namespace topoprep::gis {

void startGdal(std::int64_t cacheBytes) {
    static std::once_flag once;
    std::call_once(once, [cacheBytes] {
        GDALAllRegister();
        // Quiet in every thread: rasters are read and files written by threads of their
        // own. The process-wide handler, not a pushed one, which would be the pushing
        // thread's alone and would outlive it when that thread ends first.
        CPLSetErrorHandler(CPLQuietErrorHandler);
        GDALSetCacheMax64(cacheBytes);
    });
}

}  // namespace topoprep::gis

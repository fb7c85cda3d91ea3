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

std::string gdalMessage(const char* fallback) {
    const char* message = CPLGetLastErrorMsg();
    std::string reason = message != nullptr && *message != '\0' ? message : fallback;
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n'))
        reason.pop_back();
    return reason;
}

}  // namespace topoprep::gis

#include "dem/burn.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gis/gdal_session.h"

namespace topoprep::dem {

namespace {

bool isLine(const OGRGeometry* geometry) {
    if (geometry == nullptr || geometry->IsEmpty()) return false;
    const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
    return type == wkbLineString || type == wkbMultiLineString || type == wkbCircularString ||
           type == wkbCompoundCurve || type == wkbMultiCurve;
}

}  // namespace

std::vector<std::string> burnFiles(const std::string& path) {
    std::vector<std::string> files{path};
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!dataset) return files;
    CPLStringList list(dataset->GetFileList());
    for (int i = 0; i < list.size(); ++i)
        if (std::string(list[i]) != path) files.emplace_back(list[i]);
    return files;
}

bool burnRivers(const BurnRequest& request, const GridPlace& place, DemGrid& dem,
                const CellCodes& codes, std::byte* room, BurnStats& stats, std::string& error) {
    CPLErrorReset();
    VSIStatBufL stat;
    GDALDatasetUniquePtr rivers(
        GDALDataset::Open(request.path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!rivers) {
        const char* fallback = VSIStatL(request.path.c_str(), &stat) != 0
                                   ? "no such file"
                                   : "no driver of GDAL reads lines from it";
        error = request.path + " cannot be opened as a vector file (" + gis::gdalMessage(fallback) +
                ").";
        return false;
    }
    OGRSpatialReference gridCrs;
    gridCrs.importFromWkt(place.crsWkt.c_str());
    gridCrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::vector<std::unique_ptr<OGRGeometry>> lines;
    for (OGRLayer* layer : rivers->GetLayers()) {
        std::unique_ptr<OGRCoordinateTransformation> transform;
        if (const OGRSpatialReference* crs = layer->GetSpatialRef();
            crs != nullptr && !crs->IsSame(&gridCrs)) {
            OGRSpatialReference from(*crs);
            from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            transform.reset(OGRCreateCoordinateTransformation(&from, &gridCrs));
            if (!transform) {
                error = request.path + ": the lines of layer " + layer->GetName() +
                        " cannot be taken to the DEM's coordinate system (" +
                        gis::gdalMessage("GDAL gives no reason") + ").";
                return false;
            }
        }
        for (auto& feature : *layer) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (!isLine(geometry)) continue;
            std::unique_ptr<OGRGeometry> line(geometry->clone());
            if (transform && line->transform(transform.get()) != OGRERR_NONE) continue;
            lines.push_back(std::move(line));
        }
    }
    if (lines.empty()) {
        error = request.path + " holds no lines to burn.";
        return false;
    }
    stats.lines = static_cast<std::int64_t>(lines.size());

    // The marks, a byte a cell in the caller's room, seen by GDAL as an in-memory raster.
    auto cannotMark = [&] {
        return "the cells under " + request.path + "'s lines cannot be marked (" +
               gis::gdalMessage("GDAL gives no reason") + ").";
    };
    const auto cells = static_cast<std::size_t>(dem.cells());
    std::memset(room, 0, cells);
    char pointer[64];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(room));
    const std::string name = "MEM:::DATAPOINTER=" + std::string(pointer) +
                             ",PIXELS=" + std::to_string(dem.cols) +
                             ",LINES=" + std::to_string(dem.rows) + ",BANDS=1,DATATYPE=Byte";
    // Newer GDALs open a raster by its address only when asked to.
    CPLSetThreadLocalConfigOption("GDAL_MEM_ENABLE_OPEN", "YES");
    GDALDatasetUniquePtr marks(GDALDataset::Open(name.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    CPLSetThreadLocalConfigOption("GDAL_MEM_ENABLE_OPEN", nullptr);
    if (!marks) {
        error = cannotMark();
        return false;
    }
    double transform[6] = {place.west, place.cellsize, 0, place.north, 0, -place.cellsize};
    marks->SetGeoTransform(transform);
    std::vector<OGRGeometryH> handles;
    for (const auto& line : lines)
        handles.push_back(OGRGeometry::ToHandle(line.get()));
    const std::vector<double> ones(handles.size(), 1.0);
    int band = 1;
    if (GDALRasterizeGeometries(marks.get(), 1, &band, static_cast<int>(handles.size()),
                                handles.data(), nullptr, nullptr, ones.data(), nullptr, nullptr,
                                nullptr) != CE_None) {
        error = cannotMark();
        return false;
    }
    marks.reset();
    const auto depth = static_cast<float>(request.depth);
    for (std::size_t i = 0; i < cells; ++i) {
        if (room[i] == std::byte{0} || !isDemLand(codes[i])) continue;
        dem.z[i] -= depth;
        ++stats.cells;
    }
    return true;
}

}  // namespace topoprep::dem

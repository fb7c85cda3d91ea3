#include "dem/dem_input.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "catchment/raster.h"
#include "gis/gdal_session.h"
#include "input/tile.h"
#include "output/number_format.h"

namespace topoprep::dem {

namespace {

constexpr double kArcSecond = 1.0 / 3600;

std::string warpAdvice(const std::string& path) {
    return "  gdalwarp -t_srs EPSG:4326 -tr 0.000277777777777778 0.000277777777777778 -tap "
           "-r bilinear " +
           path + " dem_1s.tif makes one.";
}

bool onWholeArcSeconds(double degrees) {
    const double seconds = degrees * 3600;
    return std::fabs(seconds - std::round(seconds)) < 1e-3;
}

// True when GDAL moves no point of the DEM's area by more than a millimetre from its system
// to WGS 84: WGS 84 itself, or a system such as JGD2011 that GDAL takes to be the same.
bool sameAsWgs84(const catchment::RasterInfo& info) {
    if (!info.crs.present || info.crs.wgs84) return true;
    OGRSpatialReference from, to;
    if (from.importFromWkt(info.crs.wkt.c_str()) != OGRERR_NONE) return false;
    to.importFromEPSG(4326);
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> transform(
        OGRCreateCoordinateTransformation(&from, &to));
    if (!transform) return false;
    const TileHeader& g = info.geometry;
    const double west = g.xllcorner, south = g.yllcorner;
    const double east = west + g.ncols * g.cellsize, north = south + g.nrows * info.cellHeight;
    double x[5] = {west, east, west, east, (west + east) / 2};
    double y[5] = {south, south, north, north, (south + north) / 2};
    const double x0[5] = {x[0], x[1], x[2], x[3], x[4]}, y0[5] = {y[0], y[1], y[2], y[3], y[4]};
    if (!transform->Transform(5, x, y)) return false;
    for (int i = 0; i < 5; ++i)
        if (std::fabs(x[i] - x0[i]) > 1e-8 || std::fabs(y[i] - y0[i]) > 1e-8) return false;
    return true;
}

// A DEM taken cell for cell: in degrees of WGS 84 (or the same), north up, one-arc-second
// square cells on whole arc-seconds.
bool takenAsItIs(const catchment::RasterInfo& info) {
    const TileHeader& g = info.geometry;
    return !info.projected && !info.rotated && !info.southUp && isOneArcSecond(g.cellsize) &&
           std::fabs(info.cellHeight - g.cellsize) <= 1e-12 && onWholeArcSeconds(g.xllcorner) &&
           onWholeArcSeconds(g.yllcorner) && sameAsWgs84(info);
}

// Corners that are plainly degrees, for a DEM that names no coordinate system.
bool plainlyDegrees(const catchment::RasterInfo& info) {
    const TileHeader& g = info.geometry;
    const double east = g.xllcorner + g.ncols * g.cellsize;
    const double north = g.yllcorner + g.nrows * info.cellHeight;
    return g.xllcorner >= -180.5 && east <= 360.5 && g.yllcorner >= -90.5 && north <= 90.5;
}

// A name in GDAL's memory of its own for each run's virtual raster.
std::string memoryName(const char* what) {
    static std::atomic<int> serial{0};
    return "/vsimem/topoprep-dem-" + std::to_string(getpid()) + "-" + std::to_string(serial++) +
           "-" + what + ".vrt";
}

struct GdalArguments {
    CPLStringList list;
    void add(const std::string& a) { list.AddString(a.c_str()); }
    void add(double value) { list.AddString(exactText(value).c_str()); }
};

struct DatasetCloser {
    void operator()(GDALDatasetH dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

}  // namespace

const char* resamplingName(Resampling resampling) {
    switch (resampling) {
        case Resampling::cubic:
            return "cubic";
        case Resampling::average:
            return "average";
        case Resampling::nearest:
            return "near";
        case Resampling::bilinear:
            break;
    }
    return "bilinear";
}

PreparedDem::~PreparedDem() {
    if (!memoryPath.empty()) VSIUnlink(memoryPath.c_str());
}

bool prepareDem(const DemRequest& request, PreparedDem& prepared, std::string& error,
                std::vector<std::string>& details) {
    std::vector<catchment::RasterInfo> infos;
    bool allAsTheyAre = true, noneNamed = false, someNamed = false;
    for (const std::string& path : request.paths) {
        catchment::Raster raster;
        if (!catchment::openRaster(path, kElevationTile, raster, error)) return false;
        for (const std::string& file : raster.files())
            if (std::find(prepared.files.begin(), prepared.files.end(), file) ==
                prepared.files.end())
                prepared.files.push_back(file);
        const catchment::RasterInfo& info = raster.info;
        if (info.geometry.ncols < 1 || info.geometry.nrows < 1) {
            error = path + ": the DEM has " + intText(info.geometry.ncols) + " columns and " +
                    intText(info.geometry.nrows) + " rows; it needs at least one of each.";
            return false;
        }
        if (!info.crs.present && !plainlyDegrees(info)) {
            error = path + ": the DEM names no coordinate system and its corners are not degrees.";
            details = {"  name its system: gdal_edit.py -a_srs EPSG:XXXX " + path};
            return false;
        }
        (info.crs.present ? someNamed : noneNamed) = true;
        allAsTheyAre = allAsTheyAre && takenAsItIs(info);
        infos.push_back(info);
    }
    const std::string& first = request.paths.front();
    if (allAsTheyAre && request.paths.size() == 1 && !request.extent) {
        prepared.path = first;
        prepared.how = "taken cell for cell";
        return true;
    }
    if (!allAsTheyAre && noneNamed && someNamed) {
        error = "the DEMs are to be warped, and some name no coordinate system: name each one's.";
        details = {"  gdal_edit.py -a_srs EPSG:XXXX DEM names it."};
        return false;
    }

    // The grid: whole arc-seconds around the extent asked for.
    GdalArguments args;
    std::string cut;
    if (request.extent) {
        const auto& e = *request.extent;
        const double west = std::floor(e[0] * 3600 + 1e-6) * kArcSecond;
        const double south = std::floor(e[1] * 3600 + 1e-6) * kArcSecond;
        const double east = std::ceil(e[2] * 3600 - 1e-6) * kArcSecond;
        const double north = std::ceil(e[3] * 3600 - 1e-6) * kArcSecond;
        args.add("-te");
        args.add(west);
        args.add(south);
        args.add(east);
        args.add(north);
        cut = ", cut to " + exactText(e[0]) + " " + exactText(e[1]) + " " + exactText(e[2]) + " " +
              exactText(e[3]);
    }
    std::vector<GDALDatasetH> sources;
    std::vector<Dataset> owned;
    for (const std::string& path : request.paths) {
        CPLErrorReset();
        GDALDatasetH dataset =
            GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
        if (dataset == nullptr) {
            error = path + " cannot be opened (" + gis::gdalMessage("GDAL gives no reason") + ").";
            return false;
        }
        owned.emplace_back(dataset);
        sources.push_back(dataset);
    }
    prepared.memoryPath = memoryName(allAsTheyAre ? "joined" : "warped");
    CPLErrorReset();
    int usageError = 0;
    Dataset made;
    if (allAsTheyAre) {
        args.add("-allow_projection_difference");
        std::unique_ptr<GDALBuildVRTOptions, void (*)(GDALBuildVRTOptions*)> options(
            GDALBuildVRTOptionsNew(args.list.List(), nullptr), GDALBuildVRTOptionsFree);
        if (options)
            made.reset(GDALBuildVRT(prepared.memoryPath.c_str(), static_cast<int>(sources.size()),
                                    sources.data(), nullptr, options.get(), &usageError));
        prepared.how = request.paths.size() == 1
                           ? "taken cell for cell" + cut
                           : intText(static_cast<std::int64_t>(request.paths.size())) +
                                 " DEMs joined cell for cell" + cut;
    } else {
        args.add("-t_srs");
        args.add("EPSG:4326");
        if (noneNamed) {
            args.add("-s_srs");
            args.add("EPSG:4326");
        }
        args.add("-tr");
        args.add(kArcSecond);
        args.add(kArcSecond);
        if (!request.extent) args.add("-tap");
        args.add("-r");
        args.add(resamplingName(request.resampling));
        args.add("-ot");
        args.add("Float32");
        args.add("-dstnodata");
        args.add("nan");
        args.add("-of");
        args.add("VRT");
        std::unique_ptr<GDALWarpAppOptions, void (*)(GDALWarpAppOptions*)> options(
            GDALWarpAppOptionsNew(args.list.List(), nullptr), GDALWarpAppOptionsFree);
        if (options)
            made.reset(GDALWarp(prepared.memoryPath.c_str(), nullptr,
                                static_cast<int>(sources.size()), sources.data(), options.get(),
                                &usageError));
        const catchment::RasterInfo& info = infos.front();
        const std::string from = info.crs.present ? info.crs.name : "WGS 84 (the DEM names none)";
        const double size = info.geometry.cellsize;
        const std::string cells =
            info.projected ? floatText(static_cast<float>(size * info.crs.metresPerUnit)) + " m"
                           : floatText(static_cast<float>(size * 3600)) + " arc-seconds";
        prepared.how = "warped from " + from + " (cells of " + cells + ") by " +
                       resamplingName(request.resampling) + cut;
        prepared.warped = true;
    }
    if (!made) {
        error = (request.paths.size() == 1 ? first : "the DEMs") +
                std::string(allAsTheyAre ? " cannot be joined" : " cannot be warped") + " (" +
                gis::gdalMessage("GDAL gives no reason") + ").";
        if (!allAsTheyAre) details = {warpAdvice(first)};
        return false;
    }
    made.reset();  // the virtual raster is complete in GDAL's memory once closed
    prepared.path = prepared.memoryPath;
    return true;
}

}  // namespace topoprep::dem

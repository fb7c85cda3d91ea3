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

#include "gis/gdal_session.h"
#include "input/tile.h"
#include "output/number_format.h"
#include "raster/raster.h"

namespace topoprep::dem {

using rasters::openRaster;
using rasters::RasterInfo;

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
bool sameAsWgs84(const RasterInfo& info) {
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
bool takenAsItIs(const RasterInfo& info) {
    const TileHeader& g = info.geometry;
    return !info.projected && !info.rotated && !info.southUp && isOneArcSecond(g.cellsize) &&
           std::fabs(info.cellHeight - g.cellsize) <= 1e-12 && onWholeArcSeconds(g.xllcorner) &&
           onWholeArcSeconds(g.yllcorner) && sameAsWgs84(info);
}

// Corners that are plainly degrees, for a DEM that names no coordinate system.
bool plainlyDegrees(const RasterInfo& info) {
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

// Datasets that may hold others open (a virtual raster its sources): closed last made first.
struct OpenDatasets {
    std::vector<Dataset> list;
    OpenDatasets() = default;
    OpenDatasets(const OpenDatasets&) = delete;
    OpenDatasets& operator=(const OpenDatasets&) = delete;
    ~OpenDatasets() { closeAll(); }
    void push_back(Dataset dataset) { list.push_back(std::move(dataset)); }
    void emplace_back(GDALDatasetH dataset) { list.emplace_back(dataset); }
    void closeAll() {
        while (!list.empty())
            list.pop_back();
    }
};

}  // namespace

const char* resamplingName(Resampling resampling) {
    switch (resampling) {
        case Resampling::cubic:
            return "cubic";
        case Resampling::average:
            return "average";
        case Resampling::nearest:
            return "nearest";
        case Resampling::bilinear:
            break;
    }
    return "bilinear";
}

const char* gdalResampling(Resampling resampling) {
    return resampling == Resampling::nearest ? "near" : resamplingName(resampling);
}

PreparedDem::~PreparedDem() {
    for (auto path = memoryPaths.rbegin(); path != memoryPaths.rend(); ++path)
        VSIUnlink(path->c_str());
}

namespace {

// A box of the grid in whole arc-seconds from the prime meridian and the equator: the
// lattice every warped cell lies on, whatever the DEMs or the window asked for.
struct SecondsBox {
    std::int64_t west = 0, south = 0, east = 0, north = 0;
    std::int64_t cols() const { return east - west; }
    std::int64_t rows() const { return north - south; }
    bool empty() const { return east <= west || north <= south; }
};

double degreesOf(std::int64_t seconds) {
    return static_cast<double>(seconds) / 3600;
}

SecondsBox unionOf(const SecondsBox& a, const SecondsBox& b) {
    return {std::min(a.west, b.west), std::min(a.south, b.south), std::max(a.east, b.east),
            std::max(a.north, b.north)};
}

SecondsBox intersectionOf(const SecondsBox& a, const SecondsBox& b) {
    return {std::max(a.west, b.west), std::max(a.south, b.south), std::min(a.east, b.east),
            std::min(a.north, b.north)};
}

std::string boxText(const SecondsBox& box) {
    return exactText(degreesOf(box.west)) + " " + exactText(degreesOf(box.south)) + " " +
           exactText(degreesOf(box.east)) + " " + exactText(degreesOf(box.north));
}

// The grid a dataset lies on, in whole arc-seconds; false when it does not lie on them.
bool secondsBoxOf(GDALDatasetH dataset, SecondsBox& box) {
    double gt[6];
    if (GDALGetGeoTransform(dataset, gt) != CE_None) return false;
    if (!onWholeArcSeconds(gt[0]) || !onWholeArcSeconds(gt[3])) return false;
    box.west = std::llround(gt[0] * 3600);
    box.north = std::llround(gt[3] * 3600);
    box.east = box.west + GDALGetRasterXSize(dataset);
    box.south = box.north - GDALGetRasterYSize(dataset);
    return true;
}

// Virtual rasters in GDAL's memory, each named apart and deleted with the PreparedDem.
struct MemoryRasters {
    std::vector<std::string>& paths;
    std::string next(const char* what) {
        paths.push_back(memoryName(what));
        return paths.back();
    }
};

Dataset buildVrt(const std::string& path, std::vector<GDALDatasetH>& sources, GdalArguments& args) {
    // Strict: a piece gdalbuildvrt cannot take is a failure, never a piece left out.
    args.add("-strict");
    std::unique_ptr<GDALBuildVRTOptions, void (*)(GDALBuildVRTOptions*)> options(
        GDALBuildVRTOptionsNew(args.list.List(), nullptr), GDALBuildVRTOptionsFree);
    if (!options) return nullptr;
    int usageError = 0;
    return Dataset(GDALBuildVRT(path.c_str(), static_cast<int>(sources.size()), sources.data(),
                                nullptr, options.get(), &usageError));
}

Dataset translateVrt(const std::string& path, GDALDatasetH source, GdalArguments& args) {
    args.add("-of");
    args.add("VRT");
    std::unique_ptr<GDALTranslateOptions, void (*)(GDALTranslateOptions*)> options(
        GDALTranslateOptionsNew(args.list.List(), nullptr), GDALTranslateOptionsFree);
    if (!options) return nullptr;
    int usageError = 0;
    return Dataset(GDALTranslate(path.c_str(), source, options.get(), &usageError));
}

// Pieces of several value types are each seen as Float32 first, as gdalbuildvrt takes one
// type; false when GDAL cannot make such a view.
bool toOneValueType(std::vector<GDALDatasetH>& sources, MemoryRasters& memory,
                    OpenDatasets& owned) {
    bool same = true;
    for (GDALDatasetH source : sources)
        same = same && GDALGetRasterDataType(GDALGetRasterBand(source, 1)) ==
                           GDALGetRasterDataType(GDALGetRasterBand(sources.front(), 1));
    if (same) return true;
    for (GDALDatasetH& source : sources) {
        GdalArguments args;
        args.add("-ot");
        args.add("Float32");
        Dataset asFloat = translateVrt(memory.next("float"), source, args);
        if (!asFloat) return false;
        source = asFloat.get();
        owned.push_back(std::move(asFloat));
    }
    return true;
}

// DEMs that gdalbuildvrt joins as they are before one warp: the same system and cells,
// on one lattice of them. Others are warped each on its own onto the grid.
bool oneMosaicBeforeWarping(const std::vector<RasterInfo>& infos) {
    const RasterInfo& a = infos.front();
    for (const RasterInfo& b : infos) {
        if (b.rotated || b.southUp || b.crs.present != a.crs.present || b.crs.wkt != a.crs.wkt)
            return false;
        const double width = a.geometry.cellsize, height = a.cellHeight;
        if (std::fabs(b.geometry.cellsize - width) > 1e-9 * width ||
            std::fabs(b.cellHeight - height) > 1e-9 * height)
            return false;
        const double dx = (b.geometry.xllcorner - a.geometry.xllcorner) / width;
        const double dy = (b.geometry.yllcorner - a.geometry.yllcorner) / height;
        if (std::fabs(dx - std::round(dx)) > 1e-6 || std::fabs(dy - std::round(dy)) > 1e-6)
            return false;
    }
    return true;
}

std::string sourceText(const RasterInfo& info) {
    const std::string from = info.crs.present ? info.crs.name : "WGS 84 (the DEM names none)";
    const double size = info.geometry.cellsize;
    const std::string cells =
        info.projected ? floatText(static_cast<float>(size * info.crs.metresPerUnit)) + " m"
                       : floatText(static_cast<float>(size * 3600)) + " arc-seconds";
    return from + " (cells of " + cells + ")";
}

// One source warped onto one-arc-second cells in WGS 84: onto `box`, or (without one) onto
// the whole arc-seconds around the source. The transformation is exact (no interpolated
// approximation, which would make a cell's value depend on the block it was warped in).
Dataset warpVrt(const std::string& path, GDALDatasetH source, const SecondsBox* box, bool unnamed,
                Resampling resampling) {
    GdalArguments args;
    args.add("-t_srs");
    args.add("EPSG:4326");
    if (unnamed) {
        args.add("-s_srs");
        args.add("EPSG:4326");
    }
    args.add("-tr");
    args.add(kArcSecond);
    args.add(kArcSecond);
    if (box != nullptr) {
        args.add("-te");
        args.add(degreesOf(box->west));
        args.add(degreesOf(box->south));
        args.add(degreesOf(box->east));
        args.add(degreesOf(box->north));
    } else {
        args.add("-tap");
    }
    args.add("-et");
    args.add("0");
    args.add("-wo");
    args.add("NUM_THREADS=ALL_CPUS");
    args.add("-r");
    args.add(gdalResampling(resampling));
    args.add("-ot");
    args.add("Float32");
    args.add("-dstnodata");
    args.add("nan");
    args.add("-of");
    args.add("VRT");
    std::unique_ptr<GDALWarpAppOptions, void (*)(GDALWarpAppOptions*)> options(
        GDALWarpAppOptionsNew(args.list.List(), nullptr), GDALWarpAppOptionsFree);
    if (!options) return nullptr;
    int usageError = 0;
    GDALDatasetH sources[1] = {source};
    return Dataset(GDALWarp(path.c_str(), nullptr, 1, sources, options.get(), &usageError));
}

}  // namespace

bool prepareDem(const DemRequest& request, PreparedDem& prepared, std::string& error,
                std::vector<std::string>& details) {
    std::vector<RasterInfo> infos;
    bool allAsTheyAre = true, noneNamed = false, someNamed = false;
    // What is opened for each DEM: the DEM, or a view of the band named.
    std::vector<std::string> inputs = request.paths;
    MemoryRasters memory{prepared.memoryPaths};
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
        const std::string& path = request.paths[i];
        rasters::Raster raster;
        if (!openRaster(path, kElevationTile, raster, error)) return false;
        for (const std::string& file : raster.files())
            if (std::find(prepared.files.begin(), prepared.files.end(), file) ==
                prepared.files.end())
                prepared.files.push_back(file);
        // Which band holds the elevations is the user's to say: the first of an image's
        // bands is no elevation.
        const int bands = raster.info.bands;
        if (bands > 1 && request.band == 0) {
            error = path + ": the DEM holds " + intText(bands) +
                    " bands; name the one of the elevations with --band N.";
            details = {"  gdalinfo " + path + " describes them."};
            return false;
        }
        if (request.band > bands) {
            error = path + ": --band " + intText(request.band) +
                    " names no band of the DEM, which holds " + intText(bands) +
                    (bands == 1 ? " band." : " bands.");
            return false;
        }
        if (request.band > 1) {
            CPLErrorReset();
            Dataset whole(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                     nullptr, nullptr));
            GdalArguments args;
            args.add("-b");
            args.add(intText(request.band));
            Dataset band = whole ? translateVrt(memory.next("band"), whole.get(), args) : nullptr;
            if (!band) {
                error = path + ": its band " + intText(request.band) + " cannot be read (" +
                        gis::gdalMessage("GDAL gives no reason") + ").";
                return false;
            }
            band.reset();  // complete in GDAL's memory once closed
            inputs[i] = prepared.memoryPaths.back();
            if (!openRaster(inputs[i], kElevationTile, raster, error)) return false;
        }
        if (!raster.info.complexType.empty()) {
            error = path + ": the DEM holds complex numbers (" + raster.info.complexType +
                    "), not elevations.";
            details = {"  gdal_translate -ot Float32 " + path +
                       " dem.tif keeps their real parts, if those are the elevations."};
            return false;
        }
        const RasterInfo& info = raster.info;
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
    const std::int64_t count = static_cast<std::int64_t>(request.paths.size());
    if (allAsTheyAre && count == 1 && !request.extent) {
        prepared.path = inputs.front();
        prepared.how = "taken cell for cell";
        return true;
    }
    if (!allAsTheyAre && noneNamed && someNamed) {
        error = "the DEMs are to be warped, and some name no coordinate system: name each one's.";
        details = {"  gdal_edit.py -a_srs EPSG:XXXX DEM names it."};
        return false;
    }

    // The window asked for, widened to whole arc-seconds.
    std::optional<SecondsBox> window;
    std::string cut;
    if (request.extent) {
        const auto& e = *request.extent;
        window = SecondsBox{static_cast<std::int64_t>(std::floor(e[0] * 3600 + 1e-6)),
                            static_cast<std::int64_t>(std::floor(e[1] * 3600 + 1e-6)),
                            static_cast<std::int64_t>(std::ceil(e[2] * 3600 - 1e-6)),
                            static_cast<std::int64_t>(std::ceil(e[3] * 3600 - 1e-6))};
        cut = ", cut to " + exactText(e[0]) + " " + exactText(e[1]) + " " + exactText(e[2]) + " " +
              exactText(e[3]);
    }
    std::vector<GDALDatasetH> sources;
    OpenDatasets owned;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        CPLErrorReset();
        GDALDatasetH dataset = GDALOpenEx(inputs[i].c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                          nullptr, nullptr, nullptr);
        if (dataset == nullptr) {
            error = request.paths[i] + " cannot be opened (" +
                    gis::gdalMessage("GDAL gives no reason") + ").";
            return false;
        }
        owned.emplace_back(dataset);
        sources.push_back(dataset);
    }
    auto gdalFailure = [&](const char* what) {
        error = (count == 1 ? first : "the DEMs") + std::string(what) + " (" +
                gis::gdalMessage("GDAL gives no reason") + ").";
        if (!allAsTheyAre) details = {warpAdvice(first)};
        return false;
    };
    CPLErrorReset();
    if (allAsTheyAre) {
        GdalArguments args;
        if (window) {
            args.add("-te");
            args.add(degreesOf(window->west));
            args.add(degreesOf(window->south));
            args.add(degreesOf(window->east));
            args.add(degreesOf(window->north));
        }
        args.add("-allow_projection_difference");
        Dataset joined;
        if (toOneValueType(sources, memory, owned))
            joined = buildVrt(memory.next("joined"), sources, args);
        if (!joined) return gdalFailure(" cannot be joined");
        prepared.path = prepared.memoryPaths.back();
        prepared.how =
            (count == 1 ? "taken cell for cell" : intText(count) + " DEMs joined cell for cell") +
            cut;
        return true;
    }

    // Pieces on one grid of their own are joined there and warped as one, as gdalbuildvrt and
    // gdalwarp would; others are each warped onto the same cells and then joined, the last
    // given on top where it has data.
    const bool mosaicFirst = count > 1 && oneMosaicBeforeWarping(infos);
    if (mosaicFirst) {
        GdalArguments args;
        Dataset pieces;
        if (toOneValueType(sources, memory, owned))
            pieces = buildVrt(memory.next("pieces"), sources, args);
        if (!pieces) return gdalFailure(" cannot be joined before warping");
        sources = {pieces.get()};
        owned.push_back(std::move(pieces));
    }
    // Each source's own whole arc-seconds first, then every source warped onto their union,
    // so that a cell's value depends on its place alone, never on the window or the tiles.
    SecondsBox whole;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Dataset probe =
            warpVrt(memory.next("probe"), sources[i], nullptr, noneNamed, request.resampling);
        SecondsBox box;
        if (!probe) return gdalFailure(" cannot be warped");
        if (!secondsBoxOf(probe.get(), box)) {
            error = "GDAL's warper put " + request.paths[i] +
                    " off whole arc-seconds; warp it beforehand.";
            details = {warpAdvice(request.paths[i])};
            return false;
        }
        whole = i == 0 ? box : unionOf(whole, box);
        probe.reset();
        VSIUnlink(prepared.memoryPaths.back().c_str());
        prepared.memoryPaths.pop_back();
    }
    std::vector<GDALDatasetH> warped;
    for (GDALDatasetH source : sources) {
        Dataset onGrid =
            warpVrt(memory.next("warped"), source, &whole, noneNamed, request.resampling);
        SecondsBox box;
        if (!onGrid) return gdalFailure(" cannot be warped");
        if (!secondsBoxOf(onGrid.get(), box) || box.west != whole.west ||
            box.north != whole.north || box.cols() != whole.cols() || box.rows() != whole.rows()) {
            error = "GDAL's warper did not put the DEMs on the grid " + boxText(whole) + ".";
            return false;
        }
        warped.push_back(onGrid.get());
        owned.push_back(std::move(onGrid));
    }
    if (warped.size() > 1) {
        GdalArguments args;
        Dataset joined = buildVrt(memory.next("joined"), warped, args);
        if (!joined) return gdalFailure(" cannot be joined once warped");
        warped = {joined.get()};
        owned.push_back(std::move(joined));
    }
    if (window) {
        const SecondsBox inside = intersectionOf(*window, whole);
        if (inside.empty()) {
            error = "--extent " + boxText(*window) + " holds no cell of the DEMs, which cover " +
                    boxText(whole) + ".";
            return false;
        }
        GdalArguments args;
        args.add("-srcwin");
        args.add(intText(window->west - whole.west));
        args.add(intText(whole.north - window->north));
        args.add(intText(window->cols()));
        args.add(intText(window->rows()));
        Dataset windowed = translateVrt(memory.next("window"), warped.front(), args);
        if (!windowed) return gdalFailure(" cannot be cut");
    }
    owned.closeAll();  // every virtual raster is complete in GDAL's memory once closed
    prepared.path = prepared.memoryPaths.back();
    prepared.warped = true;
    std::vector<std::string> froms;
    for (const RasterInfo& info : infos)
        if (std::find(froms.begin(), froms.end(), sourceText(info)) == froms.end())
            froms.push_back(sourceText(info));
    std::string from;
    for (const std::string& f : froms)
        from += (from.empty() ? "" : ", ") + f;
    prepared.how = (count == 1    ? "warped from "
                    : mosaicFirst ? intText(count) + " DEMs joined and warped from "
                                  : intText(count) + " DEMs each warped from ") +
                   from + " by " + resamplingName(request.resampling) + cut;
    return true;
}

}  // namespace topoprep::dem

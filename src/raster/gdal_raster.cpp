/*
 * Opens a raster through GDAL, checks that it has a band and a georeference, and translates what
 * GDAL says of it into a RasterInfo. The open dataset then travels in a GdalRaster handle, which
 * the window reads, the file list and the block size all take, so openGdalRaster has to succeed
 * before them. Values leave here as stored: Raster::read turns no data into NaN and applies the
 * scale and offset noted at opening.
 */
#include "raster/gdal_raster.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gis/crs.h"
#include "gis/gdal_session.h"
#include "output/number_format.h"
#include "raster/raster.h"

namespace topoprep::rasters {

// The dataset owns the band, so `band` is valid only while `dataset` is open and must not be freed
// by itself.
struct GdalRaster {
    GDALDatasetUniquePtr dataset;
    GDALRasterBand* band = nullptr;
    std::string path;
};

// Defined here because the header only declares GdalRaster, and deleting it needs the complete
// type to close the dataset.
void GdalRasterDeleter::operator()(GdalRaster* raster) const {
    delete raster;
}

CrsInfo crsOfFile(const std::string& path) {
    CPLErrorReset();
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!dataset) return {};
    return gis::crsOf(dataset->GetSpatialRef());
}

bool openGdalRaster(const std::string& path, GdalRasterPtr& raster, RasterInfo& info,
                    std::string& error) {
    CPLErrorReset();
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!dataset) {
        error =
            path + ": cannot be opened as a raster (" + gis::gdalMessage("unknown format") + ").";
        return false;
    }
    if (dataset->GetRasterCount() < 1) {
        error = path + ": holds no raster band (GDAL opens it, but finds no values in it).";
        return false;
    }
    GDALRasterBand* band = dataset->GetRasterBand(1);
    double transform[6] = {0, 1, 0, 0, 0, 1};
    if (dataset->GetGeoTransform(transform) != CE_None) {
        error = path +
                ": has no georeference (no corner and cell size; gdalinfo shows none): give it "
                "one, with gdal_translate -a_ullr or a world file beside it.";
        return false;
    }
    // Reached only after the checks above, so a refused file leaves the caller's `info` and
    // `raster` as they were.
    info = RasterInfo{};
    info.geometry.ncols = dataset->GetRasterXSize();
    info.geometry.nrows = dataset->GetRasterYSize();
    info.geometry.cellsize = transform[1];
    info.cellHeight = -transform[5];
    info.geometry.xllcorner = transform[0];
    // GDAL's origin is the top edge and its row step is negative in a north-up raster: a top of 50
    // with 1200 rows of -0.01 gives a south edge of 38.
    info.geometry.yllcorner = transform[3] + info.geometry.nrows * transform[5];
    info.rotated = transform[2] != 0 || transform[4] != 0;
    info.southUp = transform[5] > 0;
    const OGRSpatialReference* crs = dataset->GetSpatialRef();
    info.projected = crs != nullptr && !crs->IsEmpty() && !crs->IsGeographic();
    info.crs = gis::crsOf(crs);
    int hasNodata = 0;
    // In stored units, before scale and offset; Raster::read compares it with the stored value
    // first and scales after.
    info.nodata = band->GetNoDataValue(&hasNodata);
    info.hasNodata = hasNodata != 0;
    info.unsignedBytes = band->GetRasterDataType() == GDT_Byte;
    info.bands = dataset->GetRasterCount();
    if (GDALDataTypeIsComplex(band->GetRasterDataType()) != 0)
        info.complexType = GDALGetDataTypeName(band->GetRasterDataType());
    int hasScale = 0, hasOffset = 0;
    const double scale = band->GetScale(&hasScale);
    const double offset = band->GetOffset(&hasOffset);
    // A scale of zero or a non-finite one stays at 1, since it would flatten or spoil every value.
    // With scale 0.1 and offset 5, a stored 250 means 30.
    if (hasScale != 0 && std::isfinite(scale) && scale != 0) info.scale = scale;
    if (hasOffset != 0 && std::isfinite(offset)) info.offset = offset;
    raster.reset(new GdalRaster{std::move(dataset), band, path});
    return true;
}

bool readGdalWindow(GdalRaster& raster, std::int64_t row, std::int64_t rowCount, std::int64_t col,
                    std::int64_t colCount, double* out, std::string& error) {
    if (rowCount == 0 || colCount == 0) return true;
    CPLErrorReset();
    // The buffer has the window's own size, so GDAL does not resample, and spacings of 0 pack the
    // values row after row.
    const CPLErr status = raster.band->RasterIO(
        GF_Read, static_cast<int>(col), static_cast<int>(row), static_cast<int>(colCount),
        static_cast<int>(rowCount), out, static_cast<int>(colCount), static_cast<int>(rowCount),
        GDT_Float64, 0, 0, nullptr);
    if (status == CE_None) return true;
    // Rows count from 0 and both ends are included: 50 rows from row 100 read "100 to 149".
    error = raster.path + ": rows " + intText(row) + " to " + intText(row + rowCount - 1) +
            " cannot be read (" + gis::gdalMessage("read error") + ").";
    return false;
}

namespace {

// `files` is shared by the whole recursion, so a source reached by two paths is listed and opened
// once.
void collectFiles(GDALDataset& dataset, int depth, std::vector<std::string>& files) {
    char** list = dataset.GetFileList();
    for (char** name = list; name != nullptr && *name != nullptr; ++name) {
        const std::string file = *name;
        if (std::find(files.begin(), files.end(), file) != files.end()) continue;
        files.push_back(file);
        const bool vrt = file.size() > 4 && EQUAL(file.c_str() + file.size() - 4, ".vrt");
        // A VRT among the sources (not the dataset itself): its own sources are read too (a
        // cycle is cut by the list of files already seen, a deep chain by the depth).
        if (!vrt || depth >= 16 || file == dataset.GetDescription()) continue;
        GDALDatasetUniquePtr source(
            GDALDataset::Open(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        // A source that cannot be opened stays in the list; only its own sources are left out.
        if (source) collectFiles(*source, depth + 1, files);
    }
    // GetFileList hands its list over to the caller, who must free it.
    CSLDestroy(list);
}

}  // namespace

std::vector<std::string> gdalFileList(const GdalRaster& raster) {
    std::vector<std::string> files;
    collectFiles(*raster.dataset, 0, files);
    // GDAL may name no files for a dataset; the path it was opened by then stands in, so the list
    // is never empty.
    if (files.empty()) files.push_back(raster.path);
    return files;
}

void gdalBlockSize(const GdalRaster& raster, std::int64_t& rows, std::int64_t& cols) {
    int width = 0, height = 0;
    raster.band->GetBlockSize(&width, &height);
    rows = height > 0 ? height : 1;
    cols = width > 0 ? width : 1;
}

}  // namespace topoprep::rasters

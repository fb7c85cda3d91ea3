/*
 * Writes a raster, made row by row by the caller, as a tiled GeoTIFF, and composes the text of a
 * VRT that joins such files into a mosaic. The writer sets the georeference and nodata value
 * first, then asks for rows from north to south and writes them a band of tiles at a time, so
 * memory stays at about one band. GDAL may report a failed write late, so its last error is looked
 * at again after the final flush and after closing. The mosaic text is built from the
 * specification and source list alone, without opening a file.
 */
#include "raster/geotiff_writer.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "output/number_format.h"

namespace topoprep::rasters {

namespace {

// The GeoTIFF's tiles: a band of this many rows is made and written at a time.
constexpr int kTile = 256;

// Float32 leaves the switch for the final return, so a value outside the enumeration also gets a
// type.
GDALDataType gdalTypeOf(CellType type) {
    switch (type) {
        case CellType::int16:
            return GDT_Int16;
        case CellType::int32:
            return GDT_Int32;
        case CellType::float32:
            break;
    }
    return GDT_Float32;
}

// Returns false so that a caller can set the message and leave in one statement. GDAL's reason is
// added after a colon when it has one.
bool failed(const std::string& shownPath, const std::string& what, std::string& error) {
    const char* reason = CPLGetLastErrorMsg();
    error = shownPath + " cannot be written (" + what +
            (reason != nullptr && *reason != '\0' ? ": " + std::string(reason) : "") + ").";
    return false;
}

}  // namespace

bool writeGeoTiff(const std::string& path, const std::string& shownPath, const GeoTiffSpec& spec,
                  const RowSource& rows, std::string& error) {
    // The checks at the end read GDAL's last error, so one left by an earlier call would make a
    // good file count as failed.
    CPLErrorReset();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr) return failed(shownPath, "GDAL has no GeoTIFF driver", error);
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", std::to_string(kTile).c_str());
    options.SetNameValue("BLOCKYSIZE", std::to_string(kTile).c_str());
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("ZLEVEL", "1");
    // Predictor 2 stores differences of whole numbers; 3 is the form meant for floating-point
    // values.
    if (spec.smooth) options.SetNameValue("PREDICTOR", spec.type == CellType::float32 ? "3" : "2");
    options.SetNameValue("NUM_THREADS", spec.allCores ? "ALL_CPUS" : "1");
    // The compressed size is not known when the file is created, so GDAL is left to choose BigTIFF
    // when 4 GB might be passed.
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), static_cast<int>(spec.cols),
                                                static_cast<int>(spec.rows), 1,
                                                gdalTypeOf(spec.type), options.List()));
    if (!dataset) return failed(shownPath, "it cannot be created", error);
    // Order of GDAL's transform: west edge, cell width, row rotation, north edge, column rotation,
    // cell height. The height is negative because rows run southward.
    double transform[6] = {spec.west, spec.cellsize, 0, spec.north, 0, -spec.cellsize};
    if (dataset->SetGeoTransform(transform) != CE_None ||
        (!spec.crsWkt.empty() && dataset->SetProjection(spec.crsWkt.c_str()) != CE_None))
        return failed(shownPath, "its georeference", error);
    GDALRasterBand* band = dataset->GetRasterBand(1);
    if (band->SetNoDataValue(spec.nodata) != CE_None)
        return failed(shownPath, "its nodata value", error);
    const GDALDataType type = gdalTypeOf(spec.type);
    // Rows lie packed one after another in the buffer: 6000 columns of float32 take 24,000 bytes a
    // row and 6,144,000 for a band of 256.
    const auto rowBytes = static_cast<std::size_t>(spec.cols * GDALGetDataTypeSizeBytes(type));
    std::vector<std::byte> values(rowBytes * kTile);
    // The last band may be shorter: 600 rows are written as 256, 256 and 88.
    for (std::int64_t first = 0; first < spec.rows; first += kTile) {
        const std::int64_t count = std::min<std::int64_t>(kTile, spec.rows - first);
        for (std::int64_t r = 0; r < count; ++r)
            rows(first + r, values.data() + static_cast<std::size_t>(r) * rowBytes);
        if (band->RasterIO(GF_Write, 0, static_cast<int>(first), static_cast<int>(spec.cols),
                           static_cast<int>(count), values.data(), static_cast<int>(spec.cols),
                           static_cast<int>(count), type, 0, 0, nullptr) != CE_None ||
            // A band of tiles written is a band complete: out of GDAL's cache with it, so
            // that the file holds no more memory than a band.
            band->FlushCache(false) != CE_None)
            return failed(shownPath, "its rows", error);
    }
    // Blocks still held are written out here, and a failure among them shows in GDAL's last error.
    dataset->FlushCache(true);
    if (CPLGetLastErrorType() >= CE_Failure) return failed(shownPath, "its blocks", error);
    // Closing writes what remains of the file's structure. The reset gives no result to test, so
    // the error state is read once more.
    dataset.reset();
    if (CPLGetLastErrorType() >= CE_Failure) return failed(shownPath, "it cannot be closed", error);
    return true;
}

namespace {

// The WKT is full of quotes, and a file name may hold an ampersand; written raw, `&` or `<` would
// break the XML.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Here `spec` describes the whole mosaic, and its type is declared for every source too, so the
// sources must share it.
std::string mosaicVrt(const GeoTiffSpec& spec, const std::vector<MosaicSource>& sources) {
    const char* type = GDALGetDataTypeName(gdalTypeOf(spec.type));
    std::string x = "<VRTDataset rasterXSize=\"" + intText(spec.cols) + "\" rasterYSize=\"" +
                    intText(spec.rows) + "\">\n";
    // The mapping says that x in the data is the system's second axis and y its first, as in
    // geographic systems that put latitude before longitude.
    if (!spec.crsWkt.empty())
        x += "  <SRS dataAxisToSRSAxisMapping=\"2,1\">" + xmlEscaped(spec.crsWkt) + "</SRS>\n";
    x += "  <GeoTransform>" + exactText(spec.west) + ", " + exactText(spec.cellsize) + ", 0, " +
         exactText(spec.north) + ", 0, " + exactText(-spec.cellsize) + "</GeoTransform>\n";
    x += "  <VRTRasterBand dataType=\"" + std::string(type) + "\" band=\"1\">\n";
    x += "    <NoDataValue>" + exactText(spec.nodata) + "</NoDataValue>\n";
    for (const MosaicSource& s : sources) {
        const std::string size =
            "xSize=\"" + intText(s.cols) + "\" ySize=\"" + intText(s.rows) + "\"";
        x += "    <SimpleSource>\n";
        x += "      <SourceFilename relativeToVRT=\"1\">" + xmlEscaped(s.file) +
             "</SourceFilename>\n";
        x += "      <SourceBand>1</SourceBand>\n";
        // Size, type and block size are stated so that GDAL can open the mosaic without opening
        // each source first. The block size is the one writeGeoTiff uses.
        x += "      <SourceProperties RasterXSize=\"" + intText(s.cols) + "\" RasterYSize=\"" +
             intText(s.rows) + "\" DataType=\"" + type + "\" BlockXSize=\"" + intText(kTile) +
             "\" BlockYSize=\"" + intText(kTile) + "\" />\n";
        x += "      <SrcRect xOff=\"0\" yOff=\"0\" " + size + " />\n";
        // Source and destination rectangles have the same size, so cells are copied one to one; a
        // source with row0 6000 and col0 12000 starts at that cell of the mosaic.
        x += "      <DstRect xOff=\"" + intText(s.col0) + "\" yOff=\"" + intText(s.row0) + "\" " +
             size + " />\n";
        x += "    </SimpleSource>\n";
    }
    x += "  </VRTRasterBand>\n</VRTDataset>\n";
    return x;
}

}  // namespace topoprep::rasters

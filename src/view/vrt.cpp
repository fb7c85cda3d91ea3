#include "view/vrt.h"

#include "output/number_format.h"

namespace topoprep::view {

std::string vrtText(const TileHeader& geo, const std::string& binaryName, bool isFloat,
                    double nodata) {
    const std::int64_t rowBytes = std::int64_t{geo.ncols} * 4;
    // GDAL reads line y at ImageOffset + y * LineOffset: start at the last (northernmost)
    // row of the file and step back one row per line.
    const std::int64_t lastRow = geo.nrows > 0 ? (std::int64_t{geo.nrows} - 1) * rowBytes : 0;
    const double north = geo.yllcorner + geo.nrows * geo.cellsize;
    std::string text;
    text += "<VRTDataset rasterXSize=\"" + intText(geo.ncols) + "\" rasterYSize=\"" +
            intText(geo.nrows) + "\">\n";
    text += "  <SRS>EPSG:4326</SRS>\n";
    text += "  <GeoTransform>" + exactText(geo.xllcorner) + ", " + exactText(geo.cellsize) +
            ", 0, " + exactText(north) + ", 0, " + exactText(-geo.cellsize) + "</GeoTransform>\n";
    text += std::string("  <VRTRasterBand dataType=\"") + (isFloat ? "Float32" : "Int32") +
            "\" band=\"1\" subClass=\"VRTRawRasterBand\">\n";
    text += "    <SourceFilename relativeToVRT=\"1\">../" + binaryName + "</SourceFilename>\n";
    text += "    <ImageOffset>" + intText(lastRow) + "</ImageOffset>\n";
    text += "    <PixelOffset>4</PixelOffset>\n";
    text += "    <LineOffset>" + intText(-rowBytes) + "</LineOffset>\n";
    text += "    <ByteOrder>LSB</ByteOrder>\n";
    text += "    <NoDataValue>" + exactText(nodata) + "</NoDataValue>\n";
    text += "  </VRTRasterBand>\n";
    text += "</VRTDataset>\n";
    return text;
}

}  // namespace topoprep::view

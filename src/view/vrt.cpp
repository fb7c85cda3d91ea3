/*
 * Works out where a run's study area lies and builds the XML text through which GDAL reads its
 * rasters. The georeference comes first, and its geo is then what the two text builders take for
 * size, corner and cellsize. Both begin with the same dataset header, so a binary raster and an
 * ASCII grid given one geo land in the same place. They differ in the band: one describes raw
 * bytes by offsets, the other names a source file for GDAL to open. The builders only return
 * strings and write no file.
 */
#include "view/vrt.h"

#include "input/tile.h"
#include "input/tokenizer.h"
#include "output/number_format.h"

namespace topoprep::view {

VrtGeoreference vrtGeoreference(const std::string& dir, const StudyArea& area,
                                const TileHeader& grid) {
    VrtGeoreference result;
    // The fallback is filled in first, so a failing step below has only to leave its note and geo
    // is still complete.
    result.geo = grid;
    result.geo.ncols = area.cols;
    result.geo.nrows = area.rows;
    result.geo.xllcorner = area.lonSW;
    result.geo.yllcorner = area.latSW;
    // Drops the first two characters of the path constant. The rest is appended with no separator,
    // so the slash has to come from one of the two parts.
    const std::string tilePath = dir + (kTilePaths[kElevationTile] + 2);
    TokenReader tile;
    TileHeader tileHeader;
    ClipWindow window;
    std::string error;
    if (!tile.open(tilePath.c_str())) {
        result.note = tilePath + " cannot be read";
    } else if (!readTileHeader(tile, tileHeader, error)) {
        result.note = error;
    } else if (!placeStudyArea(area, tileHeader, window, error)) {
        result.note = error;
    } else {
        const double cellsize = tileHeader.cellsize;
        // Window rows count down from the tile's northern edge. With yllcorner 10, 100 rows and
        // cellsize 0.5 that edge is at 60; a rowOffset of 20 puts the window's top at 50, and 40
        // area rows put its yllcorner at 30.
        const double north = tileHeader.yllcorner +
                             static_cast<double>(tileHeader.nrows) * cellsize -
                             static_cast<double>(window.rowOffset) * cellsize;
        result.geo.cellsize = cellsize;
        result.geo.xllcorner =
            tileHeader.xllcorner + static_cast<double>(window.colOffset) * cellsize;
        result.geo.yllcorner = north - static_cast<double>(area.rows) * cellsize;
        result.exact = true;
    }
    return result;
}

namespace {

// A GeoTransform starts at the north-west corner and runs south, hence the computed north and the
// negative row step: yllcorner 30 with 40 rows of 0.5 gives 50 and -0.5.
std::string datasetStart(const TileHeader& geo) {
    const double north = geo.yllcorner + geo.nrows * geo.cellsize;
    return "<VRTDataset rasterXSize=\"" + intText(geo.ncols) + "\" rasterYSize=\"" +
           intText(geo.nrows) + "\">\n  <SRS>EPSG:4326</SRS>\n  <GeoTransform>" +
           exactText(geo.xllcorner) + ", " + exactText(geo.cellsize) + ", 0, " + exactText(north) +
           ", 0, " + exactText(-geo.cellsize) + "</GeoTransform>\n";
}

// Both types are 4 bytes wide, which the row size and PixelOffset in vrtText rely on.
const char* typeName(bool isFloat) {
    return isFloat ? "Float32" : "Int32";
}

}  // namespace

std::string vrtText(const TileHeader& geo, const std::string& binaryName, bool isFloat,
                    double nodata) {
    // Widened before multiplying: 40000 columns by 40000 rows give a last-row offset of
    // 6399840000, beyond 32 bits.
    const std::int64_t rowBytes = std::int64_t{geo.ncols} * 4;
    // GDAL reads line y at ImageOffset + y * LineOffset: start at the last (northernmost)
    // row of the file and step back one row per line.
    const std::int64_t lastRow = geo.nrows > 0 ? (std::int64_t{geo.nrows} - 1) * rowBytes : 0;
    std::string text = datasetStart(geo);
    text += std::string("  <VRTRasterBand dataType=\"") + typeName(isFloat) +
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

std::string asciiVrtText(const TileHeader& geo, const std::string& gridPath, bool isFloat,
                         std::optional<double> nodata) {
    std::string text = datasetStart(geo);
    text += std::string("  <VRTRasterBand dataType=\"") + typeName(isFloat) + "\" band=\"1\">\n";
    // Without a value the element is left out, so no cell value is declared as missing.
    if (nodata) text += "    <NoDataValue>" + exactText(*nodata) + "</NoDataValue>\n";
    text += "    <SimpleSource>\n";
    text += "      <SourceFilename relativeToVRT=\"1\">" + gridPath + "</SourceFilename>\n";
    text += "      <SourceBand>1</SourceBand>\n";
    text += "    </SimpleSource>\n";
    text += "  </VRTRasterBand>\n";
    text += "</VRTDataset>\n";
    return text;
}

}  // namespace topoprep::view

#include "view/view.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "input/study_area.h"
#include "input/tile.h"
#include "network/parallel.h"
#include "output/file_writer.h"
#include "view/picture.h"
#include "view/png_file.h"
#include "view/result_grid.h"
#include "view/vrt.h"

namespace topoprep::view {

namespace {

struct Grids {
    ElevationBlocks elevation;
    AccumulationBlocks flowAcc;
    RiverNumberBlocks riverNum;
    std::vector<Outlet> outlets;
};

const char* const kPictureNames[3] = {"rivers.png", "basins.png", "terrain.png"};

// A picture encoded as PNG, with its legend line, or the reason it could not be.
struct EncodedPicture {
    std::vector<std::uint8_t> png;
    std::string legend;
    std::string error;
    bool ok = false;

    void encode(const Picture& picture) { ok = encodePng(picture, png, error); }
};

// Reads one result grid into its blocks as the rows arrive.
template <class Value, class Blocks>
bool readInto(const std::string& path, Blocks& blocks, std::string& error) {
    return readResultRows(
        path, [&](const TileHeader& header) { blocks.start(header); },
        std::function<void(std::int32_t, const Value*)>(
            [&](std::int32_t row, const Value* values) { blocks.row(row, values); }),
        error);
}

// Reads the three grids and the outlet list, the elevations on one thread and the rest on
// another (about equal work: floats take longer to parse); the first failure in file
// order is reported.
bool readGrids(const std::string& dir, Grids& grids, std::string& error) {
    const std::string arcgis = dir + "output/arcgis/";
    std::string errors[4];
    bool ok[4] = {};
    forEachPart(2, [&](int part) {
        if (part == 0) {
            ok[0] = readInto<float>(arcgis + "modDem.asc", grids.elevation, errors[0]);
            return;
        }
        ok[1] = readInto<std::int32_t>(arcgis + "flowAcc.asc", grids.flowAcc, errors[1]);
        ok[2] = ok[1] && readInto<std::int32_t>(arcgis + "riverNum.asc", grids.riverNum, errors[2]);
        ok[3] = ok[2] && readOutlets(dir + "output/riverNumList.dat", grids.riverNum.shape.rows,
                                     grids.outlets, errors[3]);
    });
    for (int i = 0; i < 3; ++i) {
        if (!ok[i]) {
            error = errors[i];
            return false;
        }
    }
    const BlockShape& size = grids.flowAcc.shape;
    const auto sameSize = [&size](const BlockShape& other) {
        return other.rows == size.rows && other.cols == size.cols;
    };
    if (!sameSize(grids.elevation.shape) || !sameSize(grids.riverNum.shape)) {
        error = dir + "output/arcgis: modDem.asc, flowAcc.asc and riverNum.asc differ in size.";
        return false;
    }
    error = errors[3];
    return ok[3];
}

// The study area's exact corner from clipArea.dat and the tile's cellsize, where they can
// be read; otherwise the grid header's (rounded to six digits).
TileHeader geoReferenceOf(const std::string& dir, const TileHeader& grid) {
    TileHeader geo = grid;
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) return geo;
    const Console quiet{sink};
    std::string ignored;
    TokenReader clip, tile;
    StudyArea area;
    TileHeader tileHeader;
    if (clip.open((dir + "clipArea.dat").c_str()) && readStudyArea(clip, quiet, area, ignored) &&
        area.rows == grid.nrows && area.cols == grid.ncols)
        geo.xllcorner = area.lonSW, geo.yllcorner = area.latSW;
    if (tile.open((dir + kTilePaths[kElevationTile]).c_str()) &&
        readTileHeader(tile, tileHeader, ignored))
        geo.cellsize = tileHeader.cellsize;
    std::fclose(sink);
    return geo;
}

bool writeText(const std::string& path, std::string_view text, std::string& error) {
    FileWriter file;
    if (!file.open(path.c_str())) {
        error = path + " cannot be created.";
        return false;
    }
    file.append(text);
    if (!file.close()) {
        error = path + " cannot be written.";
        return false;
    }
    return true;
}

}  // namespace

int runView(const ViewOptions& options, const Console& console) {
    const std::string dir = options.directory.empty() ? "./" : options.directory + "/";
    std::string error;
    auto fail = [&]() {
        console.line(error);
        return 1;
    };
    Grids grids;
    if (!readGrids(dir, grids, error)) return fail();

    const std::string quicklook = dir + "output/quicklook/";
    std::error_code ec;
    std::filesystem::create_directories(quicklook, ec);
    if (ec || !std::filesystem::is_directory(quicklook)) {
        error = quicklook + " cannot be created.";
        return fail();
    }

    // The three pictures made and encoded side by side; then written and reported in their
    // order (the first failure in that order is the one told).
    const Relief relief = grids.elevation.takeRelief(options.threads);
    EncodedPicture pictures[3];
    forEachPart(3, [&](int part) {
        EncodedPicture& encoded = pictures[part];
        encoded.encode(part == 0   ? riversPicture(grids.flowAcc, relief, encoded.legend)
                       : part == 1 ? basinsPicture(grids.riverNum, grids.outlets, encoded.legend)
                                   : terrainPicture(relief, encoded.legend));
    });
    for (int i = 0; i < 3; ++i) {
        const std::string path = quicklook + kPictureNames[i];
        if (!pictures[i].ok) {
            error = path + " cannot be written: " + pictures[i].error;
            return fail();
        }
        const std::vector<std::uint8_t>& png = pictures[i].png;
        if (!writeText(path,
                       std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                       error))
            return fail();
        console.line(pictures[i].legend);
    }

    if (options.writeVrt) {
        const TileHeader geo = geoReferenceOf(dir, grids.flowAcc.header);
        struct Raster {
            const char* name;
            bool isFloat;
            double nodata;
        };
        const Raster rasters[] = {{"modDem", true, -9999.0},
                                  {"flowDir", false, -9999.0},
                                  {"flowAcc", false, static_cast<double>(geo.nodata)},
                                  {"riverNum", false, static_cast<double>(geo.nodata)}};
        for (const Raster& raster : rasters) {
            const std::string path = quicklook + raster.name + ".vrt";
            if (!writeText(
                    path,
                    vrtText(geo, std::string(raster.name) + ".bin", raster.isFloat, raster.nodata),
                    error))
                return fail();
            console.line(std::string(raster.name) + ".vrt: output/" + raster.name +
                         ".bin for GDAL and QGIS");
        }
    }
    console.line("Pictures are in " + quicklook);
    return 0;
}

}  // namespace topoprep::view

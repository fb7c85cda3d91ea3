/*
 * Keeps the fixed tables of a run's text and binary rasters and derives from them the list of
 * output paths, relative to the working directory. Each list is built on its first call and shared
 * by reference afterwards. The path list walks both tables, so a raster added to one gains its own
 * entry and its .vrt entry there too.
 */
#include "output/run_files.h"

namespace topoprep {

const std::vector<RunFile>& runAsciiGrids() {
    using enum RunNodata;
    // `tile` on flowDir, flowAcc and riverNum matches writeResults, which puts the header's nodata
    // integer into their edge cells; modDem and distance are written unmasked, and Row and Col
    // hold a number in every cell.
    static const std::vector<RunFile> grids = {
        {"cutDem", "output/arcgis/cutDem.asc", true, tile},
        {"cutDir", "output/arcgis/cutDir.asc", false, tile},
        {"cutUpa", "output/arcgis/cutUpa.asc", true, tile},
        {"cutUpg", "output/arcgis/cutUpg.asc", false, tile},
        {"modDem", "output/arcgis/modDem.asc", true, literal},
        {"Row", "output/arcgis/Row.asc", false, none},
        {"Col", "output/arcgis/Col.asc", false, none},
        {"distance", "output/arcgis/distance.asc", false, literal},
        {"flowDir", "output/arcgis/flowDir.asc", false, tile},
        {"flowAcc", "output/arcgis/flowAcc.asc", false, tile},
        {"riverNum", "output/arcgis/riverNum.asc", false, tile}};
    return grids;
}

const std::vector<RunFile>& runBinaryRasters() {
    using enum RunNodata;
    // flowDir.bin's edge holds the tile's integer: no data there too only when it is -9999.
    static const std::vector<RunFile> rasters = {{"modDem", "output/modDem.bin", true, literal},
                                                 {"flowDir", "output/flowDir.bin", false, literal},
                                                 {"flowAcc", "output/flowAcc.bin", false, tile},
                                                 {"riverNum", "output/riverNum.bin", false, tile}};
    return rasters;
}

const std::vector<std::string>& runOutputFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> list;
        for (const RunFile& grid : runAsciiGrids())
            list.push_back(grid.path);
        for (const RunFile& raster : runBinaryRasters())
            list.push_back(raster.path);
        // Stands in neither table, so it is added by hand.
        list.push_back("output/riverNumList.dat");
        for (const char* name : kPictureNames)
            list.push_back(std::string("output/quicklook/") + name);
        list.push_back(std::string("output/quicklook/") + kRiverFileName);
        for (const RunFile& raster : runBinaryRasters())
            list.push_back(std::string("output/quicklook/") + raster.name + ".vrt");
        // The arcgis subfolder keeps names found in both tables apart: modDem gives
        // output/quicklook/modDem.vrt above and output/quicklook/arcgis/modDem.vrt here.
        for (const RunFile& grid : runAsciiGrids())
            list.push_back(std::string("output/quicklook/arcgis/") + grid.name + ".vrt");
        return list;
    }();
    return files;
}

}  // namespace topoprep

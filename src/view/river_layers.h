// topoprep-view --vector: output/quicklook/rivers.gpkg, the run's rivers for a GIS. Layer
// `rivers`: the segments of river_lines.h as lines through the cells' centres, with the
// segment's river number, flowAcc at its downstream end, Strahler order and length in
// metres (on the WGS 84 ellipsoid for geographic coordinates); layer `outlets`: the
// outlets of riverNumList.dat with its fields; layer `basins`: one (multi)polygon per river
// number along the cells' edges, with its cells and area. Placed as the VRT files place
// the rasters, in the coordinate system of the .prj beside the tile, else WGS 84.
#pragma once

#include <string>
#include <vector>

#include "input/input.h"
#include "output/owned_folder.h"
#include "output/run_files.h"
#include "view/result_grid.h"
#include "view/river_lines.h"

namespace topoprep::view {

struct RiverFile {
    StreamGrids grids;
    const std::vector<Outlet>* outlets = nullptr;  // those with a river number
    TileHeader place;       // the study area's size, south-west corner and cell size
    std::string prjPath;    // the .prj beside the tile, as the legend names it
    bool prjFound = false;  // it could be read
    std::string prjText;    // then its text
    std::int32_t minCells = 100;
};

// Writes rivers.gpkg into `quicklook` under its temporary name in `staged`: the caller
// finishes it (finishByPath) and commits it once the run's other files are written.
// `legend` gets the lines that tell what it holds. False with one line in `error`; throws
// std::bad_alloc.
bool writeRiverFile(const RiverFile& file, const OwnedFolder& quicklook, StagedFile& staged,
                    std::vector<std::string>& legend, std::string& error);

}  // namespace topoprep::view

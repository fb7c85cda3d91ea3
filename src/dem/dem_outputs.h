// The outputs of topoprep-dem beside PREFIX and how a run puts them in place, alike for the
// whole grid (PREFIX_{elv,dir,upa,upg}.tif) and for tiles (PREFIX_{elv,dir,upa,upg}.vrt over
// PREFIX_tiles/ID/, ID the plan's), each with PREFIX_dem.json. A PREFIX holds one run of one
// layout: the switch from the earlier run to the new one is marked by PREFIX_dem.unfinished,
// written before the first output is replaced or deleted and removed after the summary is in
// place, so that a kill leaves the earlier run, the new one, or a PREFIX that says it is
// unfinished, never a mix that a reader would take.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dem/dem_rasters.h"
#include "output/input_files.h"
#include "output/owned_folder.h"

namespace topoprep::dem {

// The four rasters as the outputs' names and the tiles' name them, in this order.
inline constexpr const char* kRasterNames[] = {"elv", "dir", "upa", "upg"};

// The names beside PREFIX of a layout's outputs (the four rasters, then the summary) and of
// the other layout's rasters, which a run of this one deletes.
struct OutputNames {
    std::vector<std::string> own;
    std::vector<std::string> other;
    std::string unfinished;  // PREFIX_dem.unfinished
};
OutputNames outputNames(const std::string& stem, bool tiled);

// Before any work: no output (of either layout) is a link or one of the inputs, and none
// stands unless `force` (or an interrupted run left them, marked unfinished).
// `folderPath` names the folder in messages.
// `interrupted` tells that they were an interrupted run's, marked unfinished.
bool checkOutputs(const OwnedFolder& folder, const std::string& folderPath,
                  const OutputNames& names, const std::vector<InputFile>& inputs, bool force,
                  bool& interrupted, Failure& failure);

// The transcript's line for a run that replaced an interrupted one's outputs.
std::string replacedUnfinishedLine(const std::string& prefix);

// The switch: `staged` (finished, in the order of names.own, the summary last) renamed into
// place, the other layout's rasters deleted, inside the mark.
bool putInPlace(const OwnedFolder& folder, const OutputNames& names,
                const std::vector<StagedFile*>& staged, Failure& failure);

// The folder of a tiled run's tiles, "ID" the plan's id, and whether a name is one.
bool isRunFolderName(std::string_view name);

// Once a run is in place, what earlier runs left in PREFIX_tiles: the tiles of every run
// but `keep` (all, for the whole grid's run, with the steps' work folder and PREFIX_tiles
// itself when nothing else is left there). Only files of the tiles' own names go: a file of
// the user's there stays, and so does its folder.
void removeEarlierTiles(const OwnedFolder& folder, const std::string& tilesName,
                        const std::string& keep);

// What a run of all the steps that failed leaves of its own: the steps' work and its tiles'
// folder ID (which no mosaic names unless the switch began), PREFIX_tiles too when nothing
// else is left there.
void removeFailedRun(const OwnedFolder& folder, const std::string& tilesName, const std::string& id,
                     bool keepTiles);

// The steps' files in PREFIX_tiles/work: "what_I_J.tpt" for these, plan.json and steps.tpt.
inline constexpr const char* kWorkFiles[] = {
    "lows",    "sea",    "spills", "flood", "levels",   "filled", "filledge", "flats",
    "decided", "spread", "steps",  "dir",   "dirstats", "flows",  "inflows",  "finished"};

// Whether `name` (or the temporary twin it is) is a tile's raster ("elv_3_4.tif") or, with
// `work`, one of the steps' files.
bool isTilesFile(std::string_view name, bool work);

}  // namespace topoprep::dem

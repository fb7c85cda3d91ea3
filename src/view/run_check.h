// Whether the files topoprep-view reads belong to one finished topoprep run: all of the
// study area's size in clipArea.dat, and riverNumList.dat, which a run writes last, the
// newest of them and not older than clipArea.dat or the tile.
#pragma once

#include <string>
#include <vector>

#include "input/input.h"
#include "output/run_files.h"

namespace topoprep::view {

// Reads clipArea.dat of `dir` (ending in '/') into `area` and checks the files of the run
// that the pictures (with `withVrt` the VRT files, with `withVector` rivers.gpkg) are made
// from. False with one line
// in `error` naming the file that does not fit and what to do.
bool checkFinishedRun(const std::string& dir, bool withVrt, bool withVector, StudyArea& area,
                      std::string& error);

}  // namespace topoprep::view

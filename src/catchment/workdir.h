// The working directory the command fills: which files it writes, the checks before it
// writes any (empty unless forced, never over an input raster) and its preparation.
#pragma once

#include <string>
#include <vector>

namespace topoprep::catchment {

// The files the command writes, relative to the working directory.
const std::vector<std::string>& writtenFiles();
// topoprep's and topoprep-view's outputs, which --force deletes.
const std::vector<std::string>& runOutputFiles();

// Refuses a working directory that is a file, that is not empty (unless `force`), or
// where a file the command writes or deletes is one of `inputs`.
// `notEmpty` (when given) tells whether that was the reason.
bool checkWorkdir(const std::string& workdir, bool force, const std::vector<std::string>& inputs,
                  std::string& error, bool* notEmpty = nullptr);

// Creates the working directory (parents too), input/, output/ and output/arcgis/, and
// with `force` deletes the run outputs file by file (and the picture folders once empty).
bool prepareWorkdir(const std::string& workdir, bool force, std::string& error);

// Removes what the command wrote after a failure part way through writing.
void removeWrittenFiles(const std::string& workdir);

}  // namespace topoprep::catchment

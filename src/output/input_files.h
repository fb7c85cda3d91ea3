// The files a command reads, known by their identity on disk, so that no file it writes,
// replaces or deletes in a folder it owns is one of them, whatever name or link reaches it.
#pragma once

#include <string>
#include <vector>

#include "output/owned_folder.h"

namespace topoprep {

// A file the command reads and how messages name it.
struct InputFile {
    std::string label;  // "the input raster ./input/n35e135_elv.asc"
    unsigned long long device = 0, inode = 0;
};

// Adds the file at `path` (when it exists) under `label`.
void addInputFile(std::vector<InputFile>& inputs, const std::string& path,
                  const std::string& label);

// The input that the entry `name` of `folder` is (the same file on disk), or null.
const InputFile* inputAt(const OwnedFolder& folder, const std::string& name,
                         const std::vector<InputFile>& inputs);

}  // namespace topoprep

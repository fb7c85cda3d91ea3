/*
 * Compares files by device and inode number, so hard links and different spellings of a path count
 * as one file.
 */
#include "output/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace topoprep {

void addInputFile(std::vector<InputFile>& inputs, const std::string& path,
                  const std::string& label) {
    struct stat info {};
    // stat follows links, so the file a link leads to is recorded.
    if (::stat(path.c_str(), &info) != 0) return;
    inputs.push_back({label, static_cast<unsigned long long>(info.st_dev),
                      static_cast<unsigned long long>(info.st_ino)});
}

const InputFile* inputAt(const OwnedFolder& folder, const std::string& name,
                         const std::vector<InputFile>& inputs) {
    struct stat info {};
    // The entry itself is examined, not a link's target, because renaming and deleting act on the
    // entry.
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    for (const InputFile& input : inputs)
        if (input.device == static_cast<unsigned long long>(info.st_dev) &&
            input.inode == static_cast<unsigned long long>(info.st_ino))
            return &input;
    return nullptr;
}

}  // namespace topoprep

// Reading a small file whole, with bounds: only a regular file is read (a folder, a device
// or a pipe could go on without end or block), and only up to a limit.
#pragma once

#include <cstddef>
#include <string>

namespace topoprep {

enum class WholeFile { ok, cannotOpen, notRegular, tooLarge, readError };

// Reads the file at `path`, relative to the folder `folderFd` (AT_FDCWD: the working
// directory), into `text`. `flags` add to the open's (O_NOFOLLOW, say). `reason` gets the
// system's error number of a failed open or read.
WholeFile readWholeFile(int folderFd, const char* path, int flags, std::size_t limit,
                        std::string& text, int* reason = nullptr);

}  // namespace topoprep

/*
 * Opens a file and checks its type and size through the open descriptor, so that the checks and
 * the read concern the same file even if the path is replaced meanwhile.
 */
#include "input/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace topoprep {

WholeFile readWholeFile(int folderFd, const char* path, int flags, std::size_t limit,
                        std::string& text, int* reason) {
    text.clear();
    // Not blocking on open: a pipe without a writer would wait for one.
    const int fd = ::openat(folderFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0) {
        if (reason != nullptr) *reason = errno;
        return WholeFile::cannotOpen;
    }
    struct stat info {};
    WholeFile outcome = WholeFile::ok;
    if (::fstat(fd, &info) != 0) {
        if (reason != nullptr) *reason = errno;
        outcome = WholeFile::readError;
    } else if (!S_ISREG(info.st_mode)) {
        outcome = WholeFile::notRegular;
    } else if (static_cast<std::size_t>(info.st_size) > limit) {
        outcome = WholeFile::tooLarge;
    } else {
        // The size is fixed here: bytes appended later are not read, and an empty file skips the
        // loop and gives ok.
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (outcome == WholeFile::ok && done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                // The file ended before its measured size, which sets no errno, hence 0; an
                // interrupted read (EINTR) is tried again instead.
                if (reason != nullptr) *reason = n == 0 ? 0 : errno;
                outcome = WholeFile::readError;
            }
        }
        // After a failure at 3 of 10 bytes, this leaves those 3 without the zeros behind them.
        text.resize(done);
    }
    ::close(fd);
    return outcome;
}

}  // namespace topoprep

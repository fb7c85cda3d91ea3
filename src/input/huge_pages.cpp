// Huge pages for the run's large blocks, where the kernel offers them on request (Linux
// with transparent huge pages in "madvise" mode); elsewhere the advice is left out.
#include <cstddef>

#include "input/input.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace topoprep {

void adviseHugePages(void* bytes, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Advice only: a kernel without huge pages refuses it and the block stays as it is.
    madvise(bytes, size, MADV_HUGEPAGE);
#else
    (void)bytes;
    (void)size;
#endif
}

}  // namespace topoprep

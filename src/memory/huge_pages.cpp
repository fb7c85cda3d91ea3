// Huge pages for the run's large blocks, where the kernel offers them on request (Linux
// with transparent huge pages in "madvise" mode); elsewhere the advice is left out.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "memory/blocks.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#endif

namespace topoprep {

void adviseHugePages(void* bytes, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Advice only: a kernel without huge pages refuses it and the block stays as it is.
    // madvise takes whole pages, and huge pages lie on their own boundaries: the advice
    // covers the huge pages wholly inside the block (a block from the allocator starts a
    // few bytes past a page's start).
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + size) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)bytes;
    (void)size;
#endif
}

namespace {

bool heapMayReserve() {
#if defined(__linux__)
    // Under a limit on address space the reserve would count against it.
    rlimit space{}, data{};
    return getrlimit(RLIMIT_AS, &space) == 0 && getrlimit(RLIMIT_DATA, &data) == 0 &&
           space.rlim_cur == RLIM_INFINITY && data.rlim_cur == RLIM_INFINITY;
#else
    return false;
#endif
}

}  // namespace

void adviseHugeHeap(std::size_t reserve) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(__GLIBC__)
    if (!heapMayReserve()) return;
    const int bytes = static_cast<int>(std::min<std::size_t>(reserve, std::size_t{1} << 30));
    // Every thread allocates from the one heap (the blocks are large and few, so sharing
    // its lock costs nothing), blocks up to 32 MiB come from it rather than from mappings
    // of their own, and freed memory stays for the next block.
    if (mallopt(M_ARENA_MAX, 1) == 0 || mallopt(M_MMAP_THRESHOLD, 32 << 20) == 0 ||
        mallopt(M_TRIM_THRESHOLD, bytes) == 0)
        return;
    // The heap extended once by the reserve (address space only, touched as used), and
    // that stretch advised as a whole; later extensions are the allocator's usual ones.
    auto* const before = static_cast<std::byte*>(sbrk(0));
    mallopt(M_TOP_PAD, bytes);
    if (void* block = std::malloc(std::size_t{1} << 20)) std::free(block);
    mallopt(M_TOP_PAD, 128 << 10);
    auto* const after = static_cast<std::byte*>(sbrk(0));
    if (before == reinterpret_cast<std::byte*>(-1) || after == reinterpret_cast<std::byte*>(-1))
        return;
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto first = (reinterpret_cast<std::uintptr_t>(before) + kHuge - 1) & ~(kHuge - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(after) & ~(kHuge - 1);
    if (last > first) adviseHugePages(reinterpret_cast<void*>(first), last - first);
#else
    (void)reserve;
#endif
}

}  // namespace topoprep

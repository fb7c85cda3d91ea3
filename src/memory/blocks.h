// Memory for the programs' large rasters: vectors whose values are left untouched until
// stored, blocks of raw bytes that other values may take over, and the advice to back them
// (and the heap) with huge pages, where first touches of fresh 4 KiB pages would be much of
// a large run's time.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace topoprep {

// An allocator whose value-less construction leaves a value uninitialised, so that a
// raster grown row by row just before the row is read is not first filled with zeros.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        std::construct_at(p, std::forward<Args>(args)...);
    }
};

template <class T>
using Raster = std::vector<T, UninitializedAllocator<T>>;

// Asks the kernel to back [bytes, bytes + size) with huge pages where it can: on a large
// run much of the time goes into first touches of fresh 4 KiB pages. Nothing elsewhere.
void adviseHugePages(void* bytes, std::size_t size);

// Has the allocator serve the rest of the process from one heap whose next `reserve` bytes
// are backed by huge pages where the kernel offers them: for programs whose large blocks
// are allocated by libraries too (GDAL's block cache, its decoders), where advising each
// block is not possible. Call it first in main, before any thread starts.
void adviseHugeHeap(std::size_t reserve);

// Sizes a raster to `count` values left untouched, on huge pages where the kernel offers
// them (their first touches are most of the cost of a large fresh block).
template <class T>
void sizeUntouched(Raster<T>& raster, std::size_t count) {
    raster.resize(count);
    adviseHugePages(raster.data(), count * sizeof(T));
}

// One block of memory allocated without being touched, so that its pages are first
// touched as values are stored. Values go in and out by copying bytes, so the block may
// hold values of any type at any offset, and whoever takes it over may build other
// objects in it. Large blocks are aligned to huge pages and asked to be backed by them.
struct ByteBlock {
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    static constexpr std::size_t kHugeBlock = std::size_t{32} << 20;

    ByteBlock() = default;
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock(ByteBlock&& other) noexcept
        : bytes(std::exchange(other.bytes, nullptr)),
          count(std::exchange(other.count, 0)),
          aligned(std::exchange(other.aligned, false)) {}
    ByteBlock& operator=(ByteBlock other) noexcept {
        std::swap(bytes, other.bytes);
        std::swap(count, other.count);
        std::swap(aligned, other.aligned);
        return *this;
    }
    ~ByteBlock() {
        if (aligned)
            ::operator delete (bytes, std::align_val_t{kHugePage});
        else
            ::operator delete(bytes);
    }

    // Storage for `size` bytes. Throws std::bad_alloc.
    void allocate(std::size_t size) {
        *this = ByteBlock{};
        if (size == 0) return;
        if (size >= kHugeBlock) {
            bytes = static_cast<std::byte*>(::operator new (size, std::align_val_t{kHugePage}));
            aligned = true;
            adviseHugePages(bytes, size);
        } else {
            bytes = static_cast<std::byte*>(::operator new(size));
        }
        count = size;
    }
    std::size_t size() const { return count; }
    std::byte* data() { return bytes; }
    const std::byte* data() const { return bytes; }

    template <class Value>
    Value load(std::size_t offset) const {
        Value value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    }
    template <class Value>
    void store(std::size_t offset, Value value) {
        std::memcpy(bytes + offset, &value, sizeof value);
    }

private:
    std::byte* bytes = nullptr;
    std::size_t count = 0;
    bool aligned = false;
};

}  // namespace topoprep

// The input side of a run: the study area, the tile header, where the study area lies
// in the tile, and the four rasters cut out of the tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace topoprep {

// The rectangle of the tile to work on, read from "./clipArea.dat".
struct StudyArea {
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    double lonSW = 0;  // degrees
    double latSW = 0;  // degrees
};

// The elevation tile's header; the other three tiles are expected to share it.
struct TileHeader {
    std::int32_t ncols = 0;
    std::int32_t nrows = 0;
    double xllcorner = 0;
    double yllcorner = 0;
    double cellsize = 0;
    std::int32_t nodata = 0;  // written for blanked cells in every output
};

// Tile row and column of the study area's north-west cell.
struct ClipWindow {
    std::int32_t rowOffset = 0;
    std::int32_t colOffset = 0;
};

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

// The four tiles, in the order they are read and kept.
enum TileRole : int { kElevationTile = 0, kDirectionTile, kAreaTile, kCountTile, kTileCount };

// The study area cut out of the four tiles, row-major, row 0 north, in one block of
// `cellBytes` bytes per cell. Each row's share of the block holds the row's values of the
// four grids, one run of `cols` 4-byte values per grid in the order of the tiles
// (elevation, direction code, area, count), then whatever room is left. Within a row each
// grid's values lie together, so the threads that read different tiles fill different
// pages; and the room lets the flow network later build a row's records over the row's
// own bytes instead of asking for a second block as large.
struct ClippedGrids {
    static constexpr std::size_t kMinCellBytes = 16;

    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::size_t cellBytes = kMinCellBytes;
    ByteBlock block;

    // Sets the size and allocates the (untouched) block with `bytesPerCell` >=
    // kMinCellBytes. Throws std::bad_alloc.
    void allocate(std::int32_t rowCount, std::int32_t colCount, std::size_t bytesPerCell) {
        const auto cells = static_cast<std::size_t>(std::int64_t{rowCount} * colCount);
        if (cells > std::numeric_limits<std::size_t>::max() / bytesPerCell) throw std::bad_alloc();
        block.allocate(cells * bytesPerCell);
        rows = rowCount;
        cols = colCount;
        cellBytes = bytesPerCell;
    }

    // Where the value of tile `grid` at [row][col] lies in the block.
    std::size_t offsetOf(TileRole grid, std::int32_t row, std::int32_t col) const {
        const auto width = static_cast<std::size_t>(cols);
        return static_cast<std::size_t>(row) * width * cellBytes +
               (static_cast<std::size_t>(grid) * width + static_cast<std::size_t>(col)) * 4;
    }

    // The value of grid `grid` at [row][col], as the type that grid holds.
    template <class Value>
    Value value(TileRole grid, std::int32_t row, std::int32_t col) const {
        return block.load<Value>(offsetOf(grid, row, col));
    }
    void setElevation(std::int32_t row, std::int32_t col, float value) {
        block.store(offsetOf(kElevationTile, row, col), value);
    }
    void setDirection(std::int32_t row, std::int32_t col, std::int32_t code) {
        block.store(offsetOf(kDirectionTile, row, col), code);
    }
};

}  // namespace topoprep

// The input side of a run: the study area, the tile header, where the study area lies
// in the tile, and the four rasters cut out of the tile.
#pragma once

#include <cstdint>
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

// The study area cut out of the four tiles: flat row-major rasters, row 0 north.
struct ClippedGrids {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    Raster<float> elevation;
    Raster<std::int32_t> direction;  // ESRI D8 codes as read
    Raster<float> upstreamArea;
    Raster<std::int32_t> upstreamCount;

    std::int64_t index(std::int32_t row, std::int32_t col) const {
        return std::int64_t{row} * cols + col;
    }
};

}  // namespace topoprep

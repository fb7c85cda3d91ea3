// The three quicklook pictures of a run, computed from its result grids: rivers (flow
// accumulation over a light terrain shade), basins (a colour per river number) and terrain
// (hypsometric tint with a hillshade), from the grids reduced to blocks (blocks.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view/blocks.h"
#include "view/result_grid.h"

namespace topoprep::view {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Cells without a value (no data, masked edges, no river number).
inline constexpr Rgb kNoDataGrey{128, 128, 128};
inline constexpr Rgb kOutletMark{0, 0, 0};

struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the north, three bytes per pixel

    Picture(std::int32_t w, std::int32_t h)
        : width(w), height(h), rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {}
    void set(std::int32_t x, std::int32_t y, Rgb c) {
        set(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x),
            c);
    }
    // The pixel at row-major index `pixel`.
    void set(std::size_t pixel, Rgb c) {
        std::uint8_t* p = &rgb[pixel * 3];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
    Rgb at(std::int32_t x, std::int32_t y) const {
        const std::uint8_t* p =
            &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)) *
                 3];
        return {p[0], p[1], p[2]};
    }
};

// The catchment's outline and its gauge's cell (pictures of a topoprep-catchment working
// directory): a colour that no basin, no-data grey or outlet black comes near.
inline constexpr Rgb kCatchmentMark{0, 255, 0};

// The palette of basin colours: any two differ by at least kBasinColourDistance in RGB
// distance, and each by as much from the no-data grey and the outlet black.
inline constexpr double kBasinColourDistance = 100;
const std::vector<Rgb>& basinPalette();

// A colour for every river number 1..max of the block grid (index 0 unused): greedily, in
// the order of the numbers, the first palette colour that none of the basin's neighbours
// (blocks side by side or corner to corner) has taken yet.
std::vector<Rgb> basinColours(const RiverNumberBlocks& riverNum);

// The pixels of a picture of blocks of `zoom` pixels that show the catchment: the mask's
// outline one pixel wide on its inner side (the blocks of `mask` above 0) and a square ring
// around the block of the cell (row, col) of the grid. The same for every picture.
std::vector<std::size_t> catchmentMarks(const AccumulationBlocks& mask, std::int32_t row,
                                        std::int32_t col);

// The picture enlarged by whole squares of `zoom` x `zoom` pixels.
Picture enlarged(const Picture& picture, std::int32_t zoom);

// Each returns the picture and fills `legend` with its legend line. The relief shades the
// ground under the rivers when it has the picture's size.
Picture riversPicture(const AccumulationBlocks& flowAcc, const Relief& relief, std::string& legend);
Picture basinsPicture(const RiverNumberBlocks& riverNum, const std::vector<Outlet>& outlets,
                      std::string& legend);
Picture terrainPicture(const Relief& relief, std::string& legend);

}  // namespace topoprep::view

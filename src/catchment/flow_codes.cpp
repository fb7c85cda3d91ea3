#include "catchment/flow_codes.h"

#include <cmath>
#include <new>

#include "network/directions.h"

namespace topoprep::catchment {

std::uint8_t flowCodeOf(double value) {
    if (std::isnan(value) || value == kNoData) return kFlowNoData;
    if (value == kSeaCode) return kFlowSea;
    if (value != std::trunc(value) || value < 0 || value > 128) return kFlowInvalid;
    std::int32_t down = 0;
    if (!downOfEsriCode(static_cast<std::int32_t>(value), down)) return kFlowInvalid;
    return static_cast<std::uint8_t>(down);
}

bool readFlowCodes(Raster& directions, FlowCodes& flow, std::string& error) {
    const TileHeader& geometry = directions.info.geometry;
    flow.ncols = geometry.ncols;
    flow.nrows = geometry.nrows;
    const std::int64_t band = directions.rowsPerRead();
    try {
        // Left unset: every byte is written from the raster below.
        flow.codes.resize(static_cast<std::size_t>(flow.ncols * flow.nrows));
        std::vector<double> values(static_cast<std::size_t>(band * flow.ncols));
        for (std::int64_t row = 0; row < flow.nrows; row += band) {
            const std::int64_t rows = std::min(band, flow.nrows - row);
            if (!directions.read(row, rows, 0, flow.ncols, values.data(), error)) return false;
            std::uint8_t* out = flow.codes.data() + row * flow.ncols;
            for (std::int64_t i = 0; i < rows * flow.ncols; ++i)
                out[i] = flowCodeOf(values[static_cast<std::size_t>(i)]);
        }
    } catch (const std::bad_alloc&) {
        error = "Memory for the direction raster cannot be allocated.";
        return false;
    }
    return true;
}

}  // namespace topoprep::catchment

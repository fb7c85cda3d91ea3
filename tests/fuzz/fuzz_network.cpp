// Fuzzes the flow network and its measures on small direction grids built from the input
// (every code, invalid ones too, loops, -1 clusters, no-data cells), against the literal
// reference of the tests: every field of every cell must agree, and so must the loop count.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "network_fixture.h"
#include "network_reference.h"

namespace {

using namespace topoprep;
using namespace topoprep::testing;

constexpr int kCodes[] = {1, 2, 4, 8, 16, 32, 64, 128, 0, -1, -9999, 3, 255, -2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int rows = 1 + data[0] % 12;
    const int cols = 1 + data[1] % 12;
    const int threads = 1 + data[2] % 3;
    data += 3;
    size -= 3;
    std::vector<int> codes(static_cast<std::size_t>(rows * cols));
    std::vector<float> elevations(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::uint8_t byte = i < size ? data[i] : 0;
        // Mostly valid directions; the high bits pick no-data elevations and rarer codes.
        codes[i] = kCodes[(byte & 0x0f) % (byte & 0x80 ? 14 : 11)];
        elevations[i] = (byte & 0x70) == 0x70 ? -9999.0f : 10.0f;
    }

    CellGrid grid;
    std::string error;
    const StudyArea area{cols, rows, 135.0, 35.0};
    if (!createCellGrid(area, clippedOf(rows, cols, codes, elevations), threads, grid, error)) {
        fuzz::require(error.rfind("setElabation: Flow direction is wrong.\nrow = ", 0) == 0,
                      "invalid-code message");
        return 0;
    }
    const ReferenceNetwork reference = referenceNetwork(grid);
    const std::int64_t inLoops = buildAndMeasure(grid, threads);
    fuzz::require(inLoops == reference.cellsInLoops, "loop count differs");
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const ReferenceCell& r = reference.cells[static_cast<std::size_t>(row * cols + col)];
            fuzz::require(
                fieldsOf(grid, row, col) ==
                    CellFields{row, col, r.down, r.distance, r.flowAcc, r.riverNum, r.elevation},
                "a cell differs from the reference");
        }
    }
    return 0;
}

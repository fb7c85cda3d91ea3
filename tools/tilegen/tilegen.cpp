// tilegen N DIR [seed]: writes a realistic, deterministic N x N test tile into DIR/input,
// its study area into DIR/clipArea.dat, and creates DIR/output/arcgis.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "tile_generator.h"

int main(int argc, char** argv) {
    int n = 0;
    unsigned long long seed = 1;
    const bool sizeOk =
        argc >= 3 && std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), n).ec == std::errc{};
    const bool seedOk =
        argc < 4 ||
        std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), seed).ec == std::errc{};
    if (argc < 3 || argc > 4 || !sizeOk || !seedOk || n < 203 || n > 40000) {
        std::fprintf(stderr, "usage: tilegen N DIR [seed]   (203 <= N <= 40000)\n");
        return 2;
    }
    std::string error;
    if (!tilegen::generateTile(n, seed, argv[2], error)) {
        std::fprintf(stderr, "tilegen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

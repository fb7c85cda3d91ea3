// topoprep: prepares the topography of one river study area from a map tile.
// Takes no arguments; works in the current directory (see README.md).
#include <cstdio>

#include "driver/run.h"

int main() {
    const topoprep::Console console{stdout};
    const int status = topoprep::runTopoprep(console, stdin);
    std::fflush(stdout);
    return status;
}

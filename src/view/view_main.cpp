// topoprep-view [--vrt] [DIRECTORY]: quicklook pictures of a finished topoprep run.
#include <cstdio>
#include <cstring>

#include "view/view.h"

int main(int argc, char** argv) {
    topoprep::view::ViewOptions options;
    bool haveDirectory = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vrt") == 0) {
            options.writeVrt = true;
        } else if (!haveDirectory && argv[i][0] != '-') {
            options.directory = argv[i];
            haveDirectory = true;
        } else {
            std::printf("usage: topoprep-view [--vrt] [DIRECTORY]\n");
            return 1;
        }
    }
    const int status = topoprep::view::runView(options, topoprep::Console{});
    std::fflush(stdout);
    return status;
}

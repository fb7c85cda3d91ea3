// stage_times: one run of topoprep in the current directory, exactly as the tool runs it,
// with the wall time of each stage on standard error (the transcript goes to /dev/null).
// Usage: stage_times [threads]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "driver/run.h"

int main(int argc, char** argv) {
    topoprep::RunOptions options;
    if (argc > 1) options.threads = std::atoi(argv[1]);
    std::FILE* sink = std::fopen("/dev/null", "w");
    const topoprep::Console console{sink};
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    double seconds[5] = {};
    options.onStageEnd = [&](int stage) {
        const auto now = Clock::now();
        seconds[stage] = std::chrono::duration<double>(now - last).count();
        last = now;
    };
    const int status = topoprep::runTopoprep(console, stdin, options);
    std::fprintf(stderr, "stages %.3f %.3f %.3f %.3f status %d\n", seconds[1], seconds[2],
                 seconds[3], seconds[4], status);
    return status;
}

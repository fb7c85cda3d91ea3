// stage_times: one run of topoprep in the current directory, exactly as the tool runs it,
// with each stage's wall time on standard error (the transcript goes to /dev/null), then
// each stage's CPU seconds (user + system, all threads) and minor page faults: CPU over
// wall shows how many of the cores a stage keeps busy.
// Usage: stage_times [threads]
// Output: "stages W1 W2 W3 W4 status S cpu C1 C2 C3 C4 faults F1 F2 F3 F4"
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "driver/run.h"

namespace {

struct Usage {
    double cpuSeconds = 0;
    long minorFaults = 0;
};

Usage usageNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt};
}

}  // namespace

int main(int argc, char** argv) {
    topoprep::RunOptions options;
    if (argc > 1) options.threads = std::atoi(argv[1]);
    std::FILE* sink = std::fopen("/dev/null", "w");
    const topoprep::Console console{sink};
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    Usage lastUsage = usageNow();
    double seconds[5] = {};
    Usage used[5] = {};
    options.onStageEnd = [&](int stage) {
        const auto now = Clock::now();
        const Usage usage = usageNow();
        seconds[stage] = std::chrono::duration<double>(now - last).count();
        used[stage] = {usage.cpuSeconds - lastUsage.cpuSeconds,
                       usage.minorFaults - lastUsage.minorFaults};
        last = now;
        lastUsage = usage;
    };
    const int status = topoprep::runTopoprep(console, stdin, options);
    std::fprintf(stderr,
                 "stages %.3f %.3f %.3f %.3f status %d cpu %.3f %.3f %.3f %.3f faults %ld %ld %ld "
                 "%ld\n",
                 seconds[1], seconds[2], seconds[3], seconds[4], status, used[1].cpuSeconds,
                 used[2].cpuSeconds, used[3].cpuSeconds, used[4].cpuSeconds, used[1].minorFaults,
                 used[2].minorFaults, used[3].minorFaults, used[4].minorFaults);
    return status;
}

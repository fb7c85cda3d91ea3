// Progress lines go to a terminal only, and a batch's go to standard error while its table
// and transcript stay as they are without one.
#include "catchment/progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "catchment_support.h"
#include "test_support.h"

namespace topoprep::testing {
namespace {

using catchment::Progress;

// What the terminal shows while `command` runs in `dir` with every standard stream on it;
// the command redirects what it wants elsewhere.
std::string onTerminal(const fs::path& dir, const std::string& command, int& status) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(126);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    if (child < 0) return shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    int raw = 0;
    ::waitpid(child, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return shown;
}

TEST(Progress, OnlyATerminalShowsItAndClearShowsItGone) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);
    Progress progress;
    progress.attach(terminal);
    EXPECT_TRUE(progress.shown());
    progress.gauge(2, 40, 1);
    progress.startRead();
    progress.reading(3, 200000);  // within a second: not shown
    progress.readDelay = std::chrono::milliseconds(0);
    progress.reading(12, 3400000);
    progress.clear();
    std::fclose(terminal);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    EXPECT_EQ(shown,
              "\r\x1b[Kgauge 3 of 40 (1 failed)"
              "\r\x1b[Kgauge 3 of 40 (1 failed): reading the directions: 12 blocks, 3.4 million "
              "cells"
              "\r\x1b[K");

    TempDir dir;
    std::FILE* file = std::fopen((dir.path / "log").c_str(), "w");
    Progress none;
    none.attach(file);
    none.gauge(0, 1, 0);
    none.clear();
    std::fclose(file);
    EXPECT_FALSE(none.shown());
    EXPECT_EQ(readFile(dir.path / "log"), "");
}

TEST(Progress, ABatchShowsItsGaugesOnTheTerminalOnly) {
    SampleCopy sample;
    fs::copy_file(kBatchDir / "gauges.csv", sample.at("gauges.csv"));
    int status = -1;
    const std::string shown =
        onTerminal(sample.dir.path, catchmentCommand("--gauges gauges.csv a >a.out"), status);
    EXPECT_EQ(status, 1);  // one gauge lies off the tile
    EXPECT_NE(shown.find("gauge 1 of 6 (0 failed)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("gauge 6 of 6 ("), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K");  // and gone at the end
    // The transcript is what it is without a terminal.
    const CommandRun plain = runCommand(sample.dir.path, catchmentCommand("--gauges gauges.csv b"));
    EXPECT_EQ(plain.err, "");
    std::string expected = plain.out;
    for (std::size_t at; (at = expected.find(" b/")) != std::string::npos;)
        expected.replace(at, 3, " a/");
    for (std::size_t at; (at = expected.find("cd b &&")) != std::string::npos;)
        expected.replace(at, 7, "cd a &&");
    EXPECT_EQ(readFile(sample.at("a.out")), expected);
}

}  // namespace
}  // namespace topoprep::testing

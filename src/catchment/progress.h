// A line of progress on standard error while long work goes on: which gauge of a batch,
// how many failed so far, and how much of the directions a read has taken when it takes
// over a second. Only on a terminal: never in a transcript, a log or a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace topoprep::catchment {

struct Progress {
    // Shows progress on `stream` when it is a terminal; otherwise every call does nothing.
    void attach(std::FILE* stream);
    bool shown() const { return out != nullptr; }

    // A batch's place: "gauge 3 of 40 (1 failed)", drawn at once.
    void gauge(std::size_t index, std::size_t count, int failed);
    // Starts the clock of a read; reading() then draws once it has taken a second.
    void startRead();
    void reading(std::int64_t blocks, std::int64_t cells);
    // Erases the line, so that what follows on the terminal starts clean.
    void clear();

    std::chrono::milliseconds readDelay{1000};  // how long a read goes on before it is shown

private:
    void draw(bool now);
    std::FILE* out = nullptr;
    std::string place, detail;
    std::chrono::steady_clock::time_point readStart, lastDrawn;
    bool onScreen = false;
};

}  // namespace topoprep::catchment

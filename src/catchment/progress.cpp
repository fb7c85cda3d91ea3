/*
 * Keeps one terminal line up to date by rewriting it in place. The batch position and the read's
 * counts are stored apart, and draw() joins them. attach() has to come first: until it accepts a
 * terminal the stream stays null and the drawing calls return at once.
 */
#include "catchment/progress.h"

#include <unistd.h>

#include "output/number_format.h"

namespace topoprep::catchment {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);

}  // namespace

void Progress::attach(std::FILE* stream) {
    out = stream != nullptr && ::isatty(::fileno(stream)) == 1 ? stream : nullptr;
}

void Progress::gauge(std::size_t index, std::size_t count, int failed) {
    if (out == nullptr) return;
    place = "gauge " + intText(static_cast<std::int64_t>(index + 1)) + " of " +
            intText(static_cast<std::int64_t>(count)) + " (" + intText(failed) + " failed)";
    detail.clear();
    draw(true);
}

void Progress::startRead() {
    readStart = std::chrono::steady_clock::now();
}

void Progress::reading(std::int64_t blocks, std::int64_t cells) {
    if (out == nullptr || std::chrono::steady_clock::now() - readStart < readDelay) return;
    // The detail is empty after gauge(), so a gauge's first report is drawn at once and later ones
    // wait for kRedraw.
    const bool first = detail.empty();
    detail = "reading the directions: " + intText(blocks) + " blocks, " +
             fixedText(static_cast<double>(cells) / 1e6, 1) + " million cells";
    draw(first);
}

void Progress::clear() {
    if (out == nullptr || !onScreen) return;
    std::fputs("\r\x1b[K", out);
    std::fflush(out);
    onScreen = false;
}

// Callers must have checked `out`, which is used here untested. After clear() the time limit does
// not apply.
void Progress::draw(bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && onScreen && time - lastDrawn < kRedraw) return;
    lastDrawn = time;
    std::string line = place;
    if (!detail.empty()) line += (line.empty() ? "" : ": ") + detail;
    std::fprintf(out, "\r\x1b[K%s", line.c_str());
    std::fflush(out);
    onScreen = true;
}

}  // namespace topoprep::catchment

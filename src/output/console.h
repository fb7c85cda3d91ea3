// The run's transcript on standard output: stage banners, echo and progress lines,
// completion lines and failure messages.
#pragma once

#include <cstdio>
#include <string_view>

namespace topoprep {

struct Console {
    std::FILE* out = stdout;

    // Writes the text and a line break.
    void line(std::string_view text) const {
        write(text);
        std::fputc('\n', out);
    }
    void write(std::string_view text) const { std::fwrite(text.data(), 1, text.size(), out); }
    void flush() const { std::fflush(out); }
};

// A console whose lines nobody reads (/dev/null), for passes that talk where their lines
// are not wanted.
struct QuietConsole {
    QuietConsole() : sink(std::fopen("/dev/null", "w")) {
        if (sink != nullptr) console.out = sink;
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;
    ~QuietConsole() {
        if (sink != nullptr) std::fclose(sink);
    }

    std::FILE* sink;
    Console console{stderr};  // when /dev/null cannot be opened
};

}  // namespace topoprep

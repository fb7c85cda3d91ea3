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

}  // namespace topoprep

// Small helpers of the fuzz harnesses: a scratch directory per process, whole files, and
// a check that aborts (so the fuzzer keeps the input) when an expectation fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace topoprep::fuzz {

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// A directory of this process's own, removed when the process ends normally.
inline const std::string& scratchDir() {
    struct Dir {
        std::string path;
        Dir() {
            path = (std::filesystem::temp_directory_path() /
                    ("topoprep-fuzz-" + std::to_string(::getpid())))
                       .string();
            std::filesystem::create_directories(path);
        }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Dir dir;
    return dir.path;
}

inline void writeFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace topoprep::fuzz

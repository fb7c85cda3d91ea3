// A checksum of a file's content (XXH3, 64 bits), for the files the steps in tiles hand on:
// a file read back whole is taken only when its content is what its writer summed, so that
// a flipped bit or a file damaged on its way between jobs is refused instead of computed on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace topoprep::dem {

// Summed piece by piece, in the order the bytes are written.
class Checksum {
public:
    Checksum();
    ~Checksum();
    Checksum(const Checksum&) = delete;
    Checksum& operator=(const Checksum&) = delete;
    void add(std::string_view bytes);
    std::uint64_t value() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::uint64_t checksumOf(std::string_view bytes);

// As sixteen hexadecimal digits, for text files.
std::string checksumText(std::uint64_t sum);

}  // namespace topoprep::dem

#include "dem/tiles/tile_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "dem/tiles/checksum.h"
#include "input/whole_file.h"

namespace topoprep::dem {

namespace {

// Version 2: the file's own name after the magic, and the checksum of all before it last.
constexpr std::string_view kMagic = "TPTILE2\n";
constexpr std::size_t kSumBytes = sizeof(std::uint64_t);

template <class T>
void appendValue(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Takes a value of T off the front of `text`; false when too few bytes are left.
template <class T>
bool takeValue(std::string_view& text, T& value) {
    if (text.size() < sizeof value) return false;
    std::memcpy(&value, text.data(), sizeof value);
    text.remove_prefix(sizeof value);
    return true;
}

}  // namespace

bool saveTileFile(const OwnedFolder& folder, const std::string& name, const TileFile& file,
                  std::string& error, std::string* detail) {
    std::string head(kMagic);
    appendValue(head, static_cast<std::uint16_t>(name.size()));
    head += name;
    appendValue(head, static_cast<std::uint32_t>(file.arrays.size()));
    StagedFile staged;
    staged.durable = false;  // its reader checks it whole
    if (!staged.open(folder, name, error)) return false;
    Checksum sum;
    auto write = [&](std::string_view bytes) {
        sum.add(bytes);
        staged.writer.append(bytes);
    };
    write(head);
    for (const TileFile::Array& a : file.arrays) {
        std::string entry;
        appendValue(entry, static_cast<std::uint16_t>(a.name.size()));
        entry += a.name;
        appendValue(entry, a.valueBytes);
        appendValue(entry, static_cast<std::uint64_t>(a.bytes.size() / a.valueBytes));
        write(entry);
        write(a.bytes);
    }
    std::string trailer;
    appendValue(trailer, sum.value());
    staged.writer.append(trailer);
    return staged.finish(error, detail) && staged.commit(error);
}

bool loadTileFile(const OwnedFolder& folder, const std::string& name, std::size_t limit,
                  TileFile& file, std::string& error) {
    const std::string path = folder.pathOf(name);
    std::string text;
    int reason = 0;
    switch (readWholeFile(folder.fd, name.c_str(), O_NOFOLLOW, limit, text, &reason)) {
        case WholeFile::ok:
            break;
        case WholeFile::cannotOpen:
            error = path + " cannot be read (" +
                    (reason == ELOOP ? std::string("a symbolic link") : std::strerror(reason)) +
                    ").";
            return false;
        case WholeFile::notRegular:
            error = path + " is not a regular file.";
            return false;
        case WholeFile::tooLarge:
            error = path + " is larger than a tile's file can be.";
            return false;
        case WholeFile::readError:
            error = path + " cannot be read.";
            return false;
    }
    // The arrays are views of the text, which they keep alive.
    const auto whole = std::make_shared<const std::string>(std::move(text));
    std::string_view rest(*whole);
    if (!rest.starts_with(kMagic)) {
        error = path + " is not a file of topoprep-dem's tiles (or of another version).";
        return false;
    }
    // A file cut short, grown or damaged anywhere fails its checksum before any of it is read.
    std::uint64_t stored = 0;
    if (rest.size() < kMagic.size() + kSumBytes) {
        error = path + " is cut short.";
        return false;
    }
    std::memcpy(&stored, rest.data() + rest.size() - kSumBytes, kSumBytes);
    rest.remove_suffix(kSumBytes);
    if (checksumOf(rest) != stored) {
        error = path + " is damaged: its content does not match its checksum.";
        return false;
    }
    rest.remove_prefix(kMagic.size());
    auto shortFile = [&] {
        error = path + " is cut short.";
        return false;
    };
    // Written for another tile or step, and copied or moved here.
    std::uint16_t ownSize = 0;
    if (!takeValue(rest, ownSize) || rest.size() < ownSize) return shortFile();
    const std::string_view own = rest.substr(0, ownSize);
    rest.remove_prefix(ownSize);
    if (own != name) {
        // The name it holds is shown only when it reads as one of ours.
        const bool plain =
            !own.empty() && own.size() <= 64 && std::all_of(own.begin(), own.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
                       c == '-';
            });
        error = path + " was written " +
                (plain ? "as " + std::string(own) : std::string("under another name")) +
                ", a file of another tile or step.";
        return false;
    }
    std::uint32_t arrays = 0;
    if (!takeValue(rest, arrays)) return shortFile();
    file.arrays.clear();
    for (std::uint32_t i = 0; i < arrays; ++i) {
        std::uint16_t nameSize = 0;
        TileFile::Array a;
        std::uint64_t count = 0;
        if (!takeValue(rest, nameSize) || rest.size() < nameSize) return shortFile();
        a.name = std::string(rest.substr(0, nameSize));
        rest.remove_prefix(nameSize);
        if (!takeValue(rest, a.valueBytes) || !takeValue(rest, count)) return shortFile();
        if (a.valueBytes == 0 || count > rest.size() / a.valueBytes) return shortFile();
        a.bytes = rest.substr(0, count * a.valueBytes);
        a.holder = whole;
        rest.remove_prefix(count * a.valueBytes);
        file.arrays.push_back(std::move(a));
    }
    if (!rest.empty()) {
        error = path + " has bytes after its last array.";
        return false;
    }
    return true;
}

}  // namespace topoprep::dem

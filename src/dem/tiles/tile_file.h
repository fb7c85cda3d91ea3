// The files the steps in tiles hand on to each other: named arrays of fixed-size values, one
// file per tile and step, written under a temporary name beside and renamed into place (a
// job killed midway leaves the earlier file or none), and read back whole within a bound and
// checked, so that a file of another kind or version, one cut short or damaged, or another
// tile's, is refused naming it. Values are stored as this machine holds them (little-endian).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "output/owned_folder.h"

namespace topoprep::dem {

static_assert(std::endian::native == std::endian::little, "tile files are little-endian");

// A file's arrays, each a view of bytes that the array's holder keeps alive: the vector
// given to put (moved in, not copied, when the caller is done with it) or the whole file
// as read. Copies of a TileFile share what they hold.
struct TileFile {
    struct Array {
        std::string name;
        std::uint8_t valueBytes = 0;
        std::string_view bytes;
        std::shared_ptr<const void> holder;
    };
    std::vector<Array> arrays;

    template <class T>
    void put(std::string name, std::vector<T> values) {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) < 256);
        auto held = std::make_shared<const std::vector<T>>(std::move(values));
        const std::string_view bytes(reinterpret_cast<const char*>(held->data()),
                                     held->size() * sizeof(T));
        arrays.push_back(
            {std::move(name), static_cast<std::uint8_t>(sizeof(T)), bytes, std::move(held)});
    }
    // The array `name` of values of T; false with a message naming `path` when there is none
    // or its values are of another size.
    template <class T>
    bool get(const std::string& path, const std::string& name, std::vector<T>& values,
             std::string& error) const {
        for (const Array& a : arrays) {
            if (a.name != name) continue;
            if (a.valueBytes != sizeof(T)) {
                error = path + ": the array " + name + " holds values of another size.";
                return false;
            }
            values.resize(a.bytes.size() / sizeof(T));
            if (!values.empty()) std::memcpy(values.data(), a.bytes.data(), a.bytes.size());
            return true;
        }
        error = path + " has no array " + name + ".";
        return false;
    }
};

// Writes `file` as `name` in `folder`, staged and renamed; not synced to disk (a file cut
// short by a crash of the system is refused when read back). The file carries its own name
// and, last, the checksum of all before it. `detail` (when given) gets the system's reason
// of a failed write.
bool saveTileFile(const OwnedFolder& folder, const std::string& name, const TileFile& file,
                  std::string& error, std::string* detail = nullptr);

// Reads the file `name` of `folder` (not through a link), of at most `limit` bytes: refused
// when its checksum does not match its content (a flipped bit, a file cut short or grown)
// or when it was written under another name (another tile's or step's file in its place).
bool loadTileFile(const OwnedFolder& folder, const std::string& name, std::size_t limit,
                  TileFile& file, std::string& error);

}  // namespace topoprep::dem

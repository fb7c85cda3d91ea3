// An owning array of plain records whose storage is allocated without initialising them.
// Unlike std::vector it lets several threads construct disjoint parts, so the cost of
// first touching a large block of fresh pages is shared out.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace topoprep {

template <class Record>
struct RecordArray {
    static_assert(std::is_trivially_destructible_v<Record> && std::is_trivially_copyable_v<Record>,
                  "records are released and copied as plain memory");

    RecordArray() = default;
    RecordArray(const RecordArray& other) {
        allocate(other.count);
        std::uninitialized_copy(other.begin(), other.end(), records);
    }
    RecordArray(RecordArray&& other) noexcept
        : records(std::exchange(other.records, nullptr)), count(std::exchange(other.count, 0)) {}
    RecordArray& operator=(RecordArray other) noexcept {
        std::swap(records, other.records);
        std::swap(count, other.count);
        return *this;
    }
    ~RecordArray() { release(); }

    // Storage for `n` records, none of them constructed yet: every one must be placed with
    // std::construct_at before it is read. Throws std::bad_alloc.
    void allocate(std::size_t n) {
        release();
        if (n == 0) return;
        records = std::allocator<Record>().allocate(n);
        count = n;
    }
    void release() {
        if (records != nullptr) std::allocator<Record>().deallocate(records, count);
        records = nullptr;
        count = 0;
    }

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    Record* data() { return records; }
    const Record* data() const { return records; }
    Record& operator[](std::size_t i) { return records[i]; }
    const Record& operator[](std::size_t i) const { return records[i]; }
    Record* begin() { return records; }
    Record* end() { return records + count; }
    const Record* begin() const { return records; }
    const Record* end() const { return records + count; }

private:
    Record* records = nullptr;
    std::size_t count = 0;
};

}  // namespace topoprep

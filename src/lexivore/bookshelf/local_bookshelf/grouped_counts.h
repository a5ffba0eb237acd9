// The document counts of one kind of source (reading lists, collections, authors) read in one
// grouped query, so that a tree of a thousand sources does not run a thousand counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace lexivore::bookshelf::local_bookshelf {

// A record id or a name, whichever the grouped query's first column holds.
using CountKey = std::variant<std::int64_t, std::string>;

class GroupedCounts {
public:
    // `sql` selects (key, count) rows, one per group.
    explicit GroupedCounts(std::string sql) : sql_(std::move(sql)) {}

    // The count of `key` (0 when it has no row), as the file stands now: the counts are read
    // again once any connection committed a change since they were read.
    std::size_t count_of(const CountKey& key);

private:
    struct ShelfState {
        std::uint64_t connection = 0;
        std::int64_t own_changes = 0;
        std::int64_t data_version = 0;
        bool operator==(const ShelfState&) const = default;
    };

    std::string sql_;
    std::mutex mutex_;
    std::optional<ShelfState> state_;
    std::map<CountKey, std::size_t> counts_;
};

}  // namespace lexivore::bookshelf::local_bookshelf

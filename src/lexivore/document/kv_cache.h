// An on-disk key-value cache for results that are costly to rebuild (the joined HTML of a book,
// a word-processor file converted to HTML). One folder holds one SQLite store; several processes
// may use the same folder at once.
//
// Each entry keeps its value together with a validity stamp (for files: their modification
// time) in one row, written in one transaction and evicted together, so a value is never found
// without the stamp that says whether it is still good. When the values together pass the size
// cap, the least frequently read entries go first (least recently read among equals).
//
// A cache is an aid, never a requirement: every failure (a folder that cannot be made, a store
// that cannot be written, a damaged file) is logged and answered as a miss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace lexivore::document {

struct KeyValueCacheOptions {
    // Bytes of values kept at most; a single value above it is never stored.
    std::uint64_t size_limit = 512ull << 20;
};

class KeyValueCache {
public:
    // The store in `folder`, which is made when missing. Never throws.
    explicit KeyValueCache(std::filesystem::path folder, KeyValueCacheOptions options = {});
    // The store in the home data folder's sub-folder `name` (".parsed_epub_cache"). Never throws.
    static KeyValueCache in_home_data(std::string_view name, KeyValueCacheOptions options = {});

    KeyValueCache(KeyValueCache&&) noexcept;
    KeyValueCache& operator=(KeyValueCache&&) noexcept;
    ~KeyValueCache();

    // Whether the store could be opened for writing.
    bool is_available() const { return db_ != nullptr; }
    const std::filesystem::path& folder() const { return folder_; }

    // The value under `key` when it was stored with exactly `stamp`; a read counts as a use.
    std::optional<std::string> get(std::string_view key, std::string_view stamp);
    // Stores (or replaces) the value with its stamp, then evicts while over the size cap.
    // False, logged, when nothing could be written.
    bool set(std::string_view key, std::string_view value, std::string_view stamp);
    bool remove(std::string_view key);

    // What the store holds now (0 when unavailable).
    std::size_t size();
    std::uint64_t volume();

private:
    void open();
    void evict(std::string_view keep);
    double query_number(const char* sql);

    std::filesystem::path folder_;
    KeyValueCacheOptions options_;
    std::unique_ptr<std::mutex> mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

// While one exists on a thread, KeyValueCache::set on that thread stores nothing and reads go on
// as before: a bulk import that opens many books once would otherwise fill the cache and push
// out the books people actually read.
class CacheWritesSuspended {
public:
    CacheWritesSuspended();
    ~CacheWritesSuspended();
    CacheWritesSuspended(const CacheWritesSuspended&) = delete;
    CacheWritesSuspended& operator=(const CacheWritesSuspended&) = delete;

private:
    bool previous_;
};

// The validity stamp of a file: its modification time in the file clock's ticks. Nothing when
// the file cannot be looked at.
std::optional<std::string> file_modification_stamp(const std::filesystem::path& path);

}  // namespace lexivore::document

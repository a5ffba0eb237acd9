/*
 * Keeps key and value pairs in an SQLite file, each with a stamp that must match on reading, and
 * evicts the least used entries once the total size passes a limit. The constructor opens the
 * store; if that fails the database pointer stays empty, and each later call answers as if the
 * cache were empty. Calls that touch the database hold one mutex, and SQLite errors in them are
 * logged or swallowed instead of reaching the caller. A read also raises the entry's use count,
 * which decides the eviction order when a later write goes over the limit.
 */
#include "lexivore/document/kv_cache.h"

#include <chrono>
#include <climits>
#include <system_error>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "lexivore/logger.h"
#include "lexivore/paths.h"

namespace lexivore::document {

namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() { return get_logger("document.kv_cache"); }

constexpr const char* kStoreName = "cache.sqlite";

// `size` repeats the value's length so that totals need not read the blobs, and the index matches
// the order in which evict() looks for victims.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS entries (
    key TEXT PRIMARY KEY NOT NULL,
    value BLOB NOT NULL,
    stamp TEXT NOT NULL,
    size INTEGER NOT NULL,
    access_count INTEGER NOT NULL DEFAULT 0,
    access_time REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS entries_by_use ON entries (access_count, access_time);
)sql";

// Wall-clock time, because access times are stored and compared with those of other runs.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// SQLite's extended codes keep the primary code in the low byte, so the mask catches variants too:
// 267 & 0xff is 11, SQLITE_CORRUPT.
bool is_damaged_store(const SQLite::Exception& e) {
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Waits up to 5000 ms for a lock held by another connection. The page size comes before WAL mode,
// as SQLite cannot change it once the database is in WAL.
std::unique_ptr<SQLite::Database> open_store(const fs::path& file) {
    auto db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
    // Values are large: big pages keep their overflow chains short, and mapped reads spare a copy.
    db->exec("PRAGMA page_size=65536");
    db->exec("PRAGMA mmap_size=1073741824");
    db->exec("PRAGMA journal_mode=WAL");
    // In WAL mode this skips a sync on each commit: a power cut may lose the latest entries but
    // does not corrupt the store.
    db->exec("PRAGMA synchronous=NORMAL");
    db->exec(kSchema);
    return db;
}

}  // namespace

// The mutex sits behind a pointer because std::mutex cannot be moved and the cache can. A
// moved-from cache has no mutex, so its methods must not be called.
KeyValueCache::KeyValueCache(fs::path folder, KeyValueCacheOptions options)
    : folder_(std::move(folder)), options_(options), mutex_(std::make_unique<std::mutex>()) {
    open();
}

KeyValueCache KeyValueCache::in_home_data(std::string_view name, KeyValueCacheOptions options) {
    fs::path folder;
    try {
        folder = home_data_path(name);
    } catch (const std::exception& e) {
        log_exception(*logger(), "Cannot make the cache folder; going on without the cache", e);
        // An empty folder makes open() return at once, which gives a working object that stores
        // nothing.
        KeyValueCache unavailable({}, options);
        return unavailable;
    }
    return KeyValueCache(std::move(folder), options);
}

KeyValueCache::KeyValueCache(KeyValueCache&&) noexcept = default;
KeyValueCache& KeyValueCache::operator=(KeyValueCache&&) noexcept = default;
KeyValueCache::~KeyValueCache() = default;

void KeyValueCache::open() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        logger()->warn("Cannot make the cache folder {}: {}", folder_.string(), ec.message());
        return;
    }
    const fs::path file = folder_ / kStoreName;
    // The second round runs only after a damaged store has been deleted; any other error, or a
    // second failure, leaves the cache off.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            db_ = open_store(file);
            return;
        } catch (const SQLite::Exception& e) {
            db_.reset();
            if (attempt == 0 && is_damaged_store(e)) {
                // A damaged store holds nothing worth keeping: start afresh.
                logger()->warn("The cache store {} is damaged ({}); making a new one", file.string(), e.what());
                // The write-ahead log and shared-memory files belong to the old database and must
                // go with it, or they would be met by the new one.
                for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(file.string() + suffix), ec);
                continue;
            }
            logger()->warn("Cannot use the cache store {}: {}", file.string(), e.what());
            return;
        }
    }
}

std::optional<std::string> KeyValueCache::get(std::string_view key, std::string_view stamp) {
    std::lock_guard lock(*mutex_);
    if (!db_) return std::nullopt;
    std::optional<std::string> value;
    try {
        SQLite::Statement query(*db_, "SELECT value, stamp FROM entries WHERE key = ?");
        query.bind(1, std::string(key));
        if (!query.executeStep()) return std::nullopt;
        // A different stamp means the entry is out of date. It counts as a miss and the row stays
        // until set() replaces it or it is evicted.
        if (query.getColumn(1).getString() != stamp) return std::nullopt;
        const SQLite::Column column = query.getColumn(0);
        // The blob pointer is valid only while the statement stays on this row, so the bytes are
        // copied before the block ends.
        value.emplace(static_cast<const char*>(column.getBlob()), static_cast<std::size_t>(column.getBytes()));
    } catch (const SQLite::Exception& e) {
        logger()->warn("Cannot read the cache in {}: {}", folder_.string(), e.what());
        return std::nullopt;
    }
    try {
        SQLite::Statement use(*db_,
                              "UPDATE entries SET access_count = access_count + 1, access_time = ? WHERE key = ?");
        use.bind(1, now_seconds());
        use.bind(2, std::string(key));
        use.exec();
    } catch (const SQLite::Exception& e) {
        // The value is good; only its use count is lost.
        logger()->debug("Cannot count a use of the cache in {}: {}", folder_.string(), e.what());
    }
    return value;
}

namespace {
// One flag per thread: suspending writes on one thread leaves the others writing.
thread_local bool t_writes_suspended = false;
}  // namespace

// Restores the earlier value rather than false, so guards can nest: the inner one ending does not
// turn writes back on. Each guard must end on the thread that made it.
CacheWritesSuspended::CacheWritesSuspended() : previous_(t_writes_suspended) { t_writes_suspended = true; }
CacheWritesSuspended::~CacheWritesSuspended() { t_writes_suspended = previous_; }

bool KeyValueCache::set(std::string_view key, std::string_view value, std::string_view stamp) {
    if (t_writes_suspended) return false;
    std::lock_guard lock(*mutex_);
    if (!db_) return false;
    // A value above the whole limit could not fit even with every other entry evicted; INT_MAX is
    // the most the int length of the bind below can express.
    if (value.size() > options_.size_limit || value.size() > static_cast<std::size_t>(INT_MAX)) {
        logger()->info("Not caching {}: {} bytes is above the cache's size cap", key, value.size());
        return false;
    }
    try {
        // IMMEDIATE takes the write lock at the start. Insertion and eviction commit together, and
        // an exception before the commit rolls both back.
        SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        // Replacing an entry starts its use count at 0 again, even if the old value was read
        // often.
        SQLite::Statement put(*db_,
                              "INSERT OR REPLACE INTO entries (key, value, stamp, size, access_count, access_time) "
                              "VALUES (?, ?, ?, ?, 0, ?)");
        put.bind(1, std::string(key));
        // Bound without a copy, so the caller's bytes must stay in place until exec() is done.
        put.bindNoCopy(2, value.data(), static_cast<int>(value.size()));
        put.bind(3, std::string(stamp));
        put.bind(4, static_cast<std::int64_t>(value.size()));
        put.bind(5, now_seconds());
        put.exec();
        // Runs after the insertion so that the total includes the new value, whose key is spared.
        evict(key);
        transaction.commit();
        return true;
    } catch (const SQLite::Exception& e) {
        logger()->warn("Cannot write the cache in {}: {}", folder_.string(), e.what());
        return false;
    }
}

// Must run with the mutex held and inside the caller's transaction. Victims go from least used to
// most, older access first among equals, until the total fits. With a limit of 100, a total of 130
// and candidates of 20 and 25, it falls to 110 and then 85, so both are dropped.
void KeyValueCache::evict(std::string_view keep) {
    std::uint64_t total = static_cast<std::uint64_t>(db_->execAndGet("SELECT total(size) FROM entries").getDouble());
    if (total <= options_.size_limit) return;
    std::vector<std::string> victims;
    SQLite::Statement candidates(*db_,
                                 "SELECT key, size FROM entries WHERE key <> ? ORDER BY access_count, access_time");
    candidates.bind(1, std::string(keep));
    while (total > options_.size_limit && candidates.executeStep()) {
        victims.push_back(candidates.getColumn(0).getString());
        total -= static_cast<std::uint64_t>(candidates.getColumn(1).getInt64());
    }
    // Ends the read before the rows are deleted; the keys were collected first so that no row is
    // removed under a running SELECT.
    candidates.reset();
    SQLite::Statement drop(*db_, "DELETE FROM entries WHERE key = ?");
    for (const auto& victim : victims) {
        drop.bind(1, victim);
        drop.exec();
        drop.reset();
    }
}

bool KeyValueCache::remove(std::string_view key) {
    std::lock_guard lock(*mutex_);
    if (!db_) return false;
    try {
        SQLite::Statement drop(*db_, "DELETE FROM entries WHERE key = ?");
        drop.bind(1, std::string(key));
        // exec() gives the number of rows deleted, so an absent key yields false.
        return drop.exec() > 0;
    } catch (const SQLite::Exception& e) {
        logger()->warn("Cannot write the cache in {}: {}", folder_.string(), e.what());
        return false;
    }
}

// Gives 0 both for a cache that is off and for a failed query, so 0 does not prove the store is
// empty.
double KeyValueCache::query_number(const char* sql) {
    std::lock_guard lock(*mutex_);
    if (!db_) return 0;
    try {
        return db_->execAndGet(sql).getDouble();
    } catch (const SQLite::Exception&) {
        return 0;
    }
}

std::size_t KeyValueCache::size() { return static_cast<std::size_t>(query_number("SELECT count(*) FROM entries")); }

std::uint64_t KeyValueCache::volume() {
    // total() gives 0 for an empty table, where sum() would give NULL.
    return static_cast<std::uint64_t>(query_number("SELECT total(size) FROM entries"));
}

std::optional<std::string> file_modification_stamp(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // The raw tick count of the file clock, whose epoch and unit depend on the platform: compare
    // stamps for equality only.
    return std::to_string(time.time_since_epoch().count());
}

}  // namespace lexivore::document

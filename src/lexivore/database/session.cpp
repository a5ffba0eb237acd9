#include "lexivore/database/session.h"

#include <atomic>
#include <mutex>

#include <sqlite3.h>

#include "lexivore/logger.h"

namespace lexivore::database {

namespace {
std::mutex g_settings_mutex;
std::optional<ConnectionSettings> g_settings;
std::atomic<std::uint64_t> g_generation{0};

struct ThreadConnection {
    std::uint64_t generation = 0;
    std::unique_ptr<SQLite::Database> db;
};

// A plain pointer stays usable after the thread's destructors ran (static destructors of the
// main thread come later), where a thread_local object would already be gone.
thread_local ThreadConnection* t_connection = nullptr;
struct ThreadConnectionOwner {
    ~ThreadConnectionOwner() {
        delete t_connection;
        t_connection = nullptr;
    }
};
thread_local ThreadConnectionOwner t_connection_owner;

ThreadConnection& thread_connection() {
    if (!t_connection) {
        (void)&t_connection_owner;  // constructs the owner on this thread
        t_connection = new ThreadConnection;
    }
    return *t_connection;
}
}  // namespace

std::unique_ptr<SQLite::Database> open_connection(const ConnectionSettings& settings, bool create) {
    // A connection serves one thread only, so SQLite's own locking per call is not needed.
    int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX | (create ? SQLite::OPEN_CREATE : 0);
    auto db = std::make_unique<SQLite::Database>(settings.path, flags,
                                                 static_cast<int>(settings.busy_timeout.count()));
    db->exec("PRAGMA synchronous=FULL");
    return db;
}

void enable_wal(SQLite::Database& db) { db.exec("PRAGMA journal_mode=WAL"); }

void set_connection_settings(ConnectionSettings settings) {
    std::lock_guard lock(g_settings_mutex);
    g_settings = std::move(settings);
    g_generation.fetch_add(1);
}

std::optional<ConnectionSettings> current_connection_settings() {
    std::lock_guard lock(g_settings_mutex);
    return g_settings;
}

SQLite::Database& connection() {
    auto& tc = thread_connection();
    const auto generation = g_generation.load();
    if (tc.db && tc.generation == generation) return *tc.db;
    auto settings = current_connection_settings();
    if (!settings) throw DatabaseError("The database has not been initialised");
    tc.db.reset();
    try {
        auto db = open_connection(*settings);
        enable_wal(*db);
        tc.db = std::move(db);
    } catch (const SQLite::Exception& e) {
        throw_database_error("Cannot open the database " + settings->path.string(), e);
    }
    tc.generation = generation;
    return *tc.db;
}

void close_thread_connection() {
    if (t_connection) t_connection->db.reset();
}

void throw_database_error(std::string_view action, const std::exception& error) {
    throw DatabaseError(std::string(action) + ": " + error.what());
}

WriteTransaction::WriteTransaction(SQLite::Database& db) : db_(db) {
    if (sqlite3_get_autocommit(db_.getHandle()) == 0) return;  // joins the open transaction
    db_.exec("BEGIN IMMEDIATE");
    owner_ = true;
}

WriteTransaction::~WriteTransaction() {
    if (!owner_ || done_) return;
    // Some errors (a full disk, for one) have already rolled the transaction back.
    if (sqlite3_get_autocommit(db_.getHandle()) != 0) return;
    try {
        db_.exec("ROLLBACK");
    } catch (const std::exception& e) {
        get_logger("database")->error("Rolling back a transaction failed: {}", e.what());
    }
}

void WriteTransaction::commit() {
    if (!owner_ || done_) return;
    db_.exec("COMMIT");
    done_ = true;
}

}  // namespace lexivore::database

// Per-thread connections to the reader database, and the write transaction every helper uses.
//
// Each thread opens its own connection on first use (WAL, a busy timeout, full sync) and keeps
// it until the thread ends. A write helper runs as one BEGIN IMMEDIATE transaction that commits
// before it returns, so a write is durable and visible to other threads' connections at once,
// and two writers queue on the busy timeout instead of failing.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include "lexivore/database/errors.h"

namespace lexivore::database {

inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{10000};

struct ConnectionSettings {
    std::filesystem::path path;
    std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout;
};

// Opens a connection with the busy timeout and full sync; `create` allows a missing file to be
// made. Nothing is read or written yet.
std::unique_ptr<SQLite::Database> open_connection(const ConnectionSettings& settings,
                                                  bool create = false);
// Switches the file to write-ahead logging (a lasting setting of the file).
void enable_wal(SQLite::Database& db);

// Points every thread's next connection at a database; connections opened for an earlier
// setting are replaced on their thread's next use.
void set_connection_settings(ConnectionSettings settings);
std::optional<ConnectionSettings> current_connection_settings();

// The calling thread's connection; DatabaseError when the database is not initialised.
SQLite::Database& connection();
// Closes the calling thread's connection (the next use opens a new one).
void close_thread_connection();

// "<action>: <sqlite message>" as DatabaseError.
[[noreturn]] void throw_database_error(std::string_view action, const std::exception& error);

// Runs `body` and turns SQLite's exceptions into DatabaseError naming the action.
template <class Body>
decltype(auto) guarded(std::string_view action, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const SQLite::Exception& e) {
        throw_database_error(action, e);
    }
}

// BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless committed. Inside a
// transaction that is already open on the connection it joins it and does nothing itself.
class WriteTransaction {
  public:
    explicit WriteTransaction(SQLite::Database& db);
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction();
    void commit();

  private:
    SQLite::Database& db_;
    bool owner_ = false;
    bool done_ = false;
};

// Runs `body(connection)` in one write transaction on the calling thread's connection and
// commits before returning; errors roll back and surface as DatabaseError.
template <class Body>
auto write_transaction(std::string_view action, Body&& body) {
    return guarded(action, [&] {
        auto& db = connection();
        WriteTransaction tx(db);
        if constexpr (std::is_void_v<decltype(body(db))>) {
            body(db);
            tx.commit();
        } else {
            auto result = body(db);
            tx.commit();
            return result;
        }
    });
}

// Runs `body(connection)` for reading, with the same error translation.
template <class Body>
auto read_query(std::string_view action, Body&& body) {
    return guarded(action, [&] { return body(connection()); });
}

}  // namespace lexivore::database

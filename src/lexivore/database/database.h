// The reader database "database.sqlite": locating it and preparing its schema at start-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lexivore/database/session.h"

namespace lexivore::database {

inline constexpr std::string_view kDatabaseFileName = "database.sqlite";
// The revision an untracked file with a `book` table is taken to be at.
inline constexpr std::string_view kBaselineRevision = "28099038d8d6";

struct DatabaseOptions {
    // Defaults to "database.sqlite" in db_path().
    std::optional<std::filesystem::path> path;
    // Defaults to app_path("db_migrations").
    std::optional<std::filesystem::path> migrations_folder;
    std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout;
};

std::filesystem::path default_database_path();
// "sqlite:///" followed by the full path of the database file.
std::string get_db_url();
std::string get_db_url(const std::filesystem::path& database_file);

// Creates or migrates the database file and points every thread's connection at it. Called
// once per process before any record is used; any failure raises DatabaseError and leaves a
// file it cannot read untouched.
void init_database(const DatabaseOptions& options = {});

}  // namespace lexivore::database

// A fresh reader database per test, and small helpers to look into it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "lexivore/database/database.h"
#include "lexivore/database/session.h"
#include "support/test_env.h"

namespace lexivore::database::testing {

class DatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = lexivore::testing::make_temp_dir("db");
        path_ = dir_ / "database.sqlite";
        DatabaseOptions options;
        options.path = path_;
        init_database(options);
    }

    // A connection of its own, as another thread or process would have.
    SQLite::Database other_connection() const {
        return SQLite::Database(path_, SQLite::OPEN_READWRITE, 5000);
    }

    std::string scalar(const std::string& sql) const {
        auto db = other_connection();
        SQLite::Statement q(db, sql);
        if (!q.executeStep()) return "<no row>";
        return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
    }

    std::filesystem::path dir_;
    std::filesystem::path path_;
};

}  // namespace lexivore::database::testing

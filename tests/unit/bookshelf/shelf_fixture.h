// A fresh bookshelf file per test, and small documents to put on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_models.h"
#include "support/reader_fakes.h"
#include "support/test_env.h"

namespace lexivore::bookshelf::testing {

// The connection and its file are reached through free functions, not through this object, so one
// shelf is current at a time; SetUp points them at this test's file and TearDown lets go of it.
class ShelfTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = lexivore::testing::make_temp_dir("shelf");
        file = dir / "bookshelf.sqlite";
        // The file has to be chosen before create_all, which takes no path and so works on
        // whichever file is set.
        set_bookshelf_database_file(file);
        create_all();
    }
    void TearDown() override { close_bookshelf_connection(); }

    // Reads the first column of the first row as a 64-bit integer, so the statement should yield
    // one number, as SELECT COUNT(*) does.
    static std::int64_t count(const std::string& sql) {
        return bookshelf_connection().execAndGet(sql).getInt64();
    }

    std::filesystem::path dir;
    std::filesystem::path file;
};

// A book whose pages read as given, with title and author.
inline std::shared_ptr<lexivore::testing::FakeBook> book(const std::string& path, std::vector<std::u32string> pages,
                                                          const std::string& title = "Book",
                                                          const std::string& author = "") {
    lexivore::testing::FakeBookContent content;
    content.metadata.title = title;
    content.metadata.author = author;
    // The vector was passed by value, so moving its strings out leaves the caller's pages alone.
    for (auto& text : pages) content.pages.push_back({.text = std::move(text)});
    return lexivore::testing::make_book(std::move(content), document::DocumentUri("fakebook", path));
}

}  // namespace lexivore::bookshelf::testing

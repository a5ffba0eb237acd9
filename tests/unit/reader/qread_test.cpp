/*
 * Checks that get_book_info reads a reading position and an original path from a SQLite file and
 * returns an empty optional when it cannot. Each test builds its file with make_qrd or plain text,
 * then compares a directory listing taken before the call with one taken after it. That second
 * check holds the reader to leaving no trace beside a file that belongs to another program.
 */
#include "lexivore/reader/qread.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "support/test_env.h"

namespace lexivore {
namespace {

namespace fs = std::filesystem;

// Three shapes come out of this helper: no shelf table, a shelf without the book.json row when
// book_json is empty, and a full shelf. The database closes when the function returns, so the
// caller's listing is taken with no connection open.
fs::path make_qrd(const fs::path& file, const std::optional<std::string>& book_json,
                  bool with_shelf = true) {
    SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    if (!with_shelf) {
        db.exec("CREATE TABLE other (key TEXT, value TEXT)");
        return file;
    }
    db.exec("CREATE TABLE shelf (key TEXT PRIMARY KEY, value TEXT)");
    SQLite::Statement insert(db, "INSERT INTO shelf (key, value) VALUES (?, ?)");
    // A decoy with the same two member names goes in first. A lookup that took the first row
    // rather than the one keyed book.json would report position 1 and "wrong row".
    insert.bind(1, "cover.json");
    insert.bind(2, R"({"current_position": 1, "original_path": "wrong row"})");
    insert.exec();
    if (book_json) {
        insert.reset();
        insert.bind(1, "book.json");
        insert.bind(2, *book_json);
        insert.exec();
    }
    return file;
}

// Directory iteration order is unspecified, so the names are sorted to make two listings
// comparable.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(QRead, ReadsTheTwoMembersAndIgnoresTheRest) {
    // Characters that a file: URI must carry encoded.
    const auto dir = lexivore::testing::make_temp_dir("qrd") / "my books?#%20";
    fs::create_directories(dir);
    const auto file = make_qrd(dir / "novel 1.qrd",
                               R"({"title": "Novel", "current_position": 1234,
                                   "original_path": "/home/r/Novel 1.epub", "progress": 0.5})");
    const auto before = listing(dir);
    const auto stamp = fs::last_write_time(file);

    const auto info = get_book_info(file);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->current_position, 1234);
    EXPECT_EQ(info->original_path, "/home/r/Novel 1.epub");
    EXPECT_EQ(listing(dir), before);  // no journal, WAL or shared-memory file beside it
    EXPECT_EQ(fs::last_write_time(file), stamp);
}

TEST(QRead, UnusableFilesGiveNothing) {
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> make;
    };
    // The inner lambda copies the JSON, since it runs long after with_value has returned.
    auto with_value = [](std::string json) {
        return [json](const fs::path& f) { make_qrd(f, json); };
    };
    const std::vector<Case> cases{
        {"not a database",
         [](const fs::path& f) { lexivore::testing::write_file(f, "QRD? no.\n"); }},
        {"missing file", [](const fs::path&) {}},
        {"no shelf table", [](const fs::path& f) { make_qrd(f, std::nullopt, false); }},
        {"no book.json row", [](const fs::path& f) { make_qrd(f, std::nullopt); }},
        {"not JSON", with_value("{current_position: 3")},
        {"not an object", with_value("[1, \"/a.epub\"]")},
        {"position as text",
         with_value(R"({"current_position": "12", "original_path": "/a.epub"})")},
        {"fractional position",
         with_value(R"({"current_position": 1.5, "original_path": "/a.epub"})")},
        {"position too large",
         with_value(R"({"current_position": 18446744073709551615, "original_path": "/a.epub"})")},
        {"path not a string", with_value(R"({"current_position": 3, "original_path": 7})")},
        {"path missing", with_value(R"({"current_position": 3})")},
        {"position missing", with_value(R"({"original_path": "/a.epub"})")},
    };
    // A fresh directory per case keeps files apart. For "missing file" the listing starts empty
    // and must stay so, which catches an open that creates the database.
    for (const auto& c : cases) {
        const auto dir = lexivore::testing::make_temp_dir("bad-qrd");
        const auto file = dir / "book.qrd";
        c.make(file);
        const auto before = listing(dir);
        EXPECT_FALSE(get_book_info(file).has_value()) << c.label;
        EXPECT_EQ(listing(dir), before) << c.label;
    }
}

}  // namespace
}  // namespace lexivore

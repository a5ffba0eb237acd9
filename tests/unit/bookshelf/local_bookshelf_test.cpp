// The local provider over a temporary shelf: its sources, their texts and counts, and the
// commands with scripted answers.
#include <gtest/gtest.h>

#include <deque>

#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_provider.h"
#include "lexivore/signals.h"
#include "shelf_fixture.h"

namespace lexivore::bookshelf::local_bookshelf {
namespace {

using document::DocumentInfo;
using document::DocumentUri;
using lexivore::testing::write_file;
using testing::book;
using testing::ShelfTest;

// Answers from queues; records what it was shown. Busy tasks run at once.
struct ScriptedPrompts : LocalBookshelfPrompts {
    // Each question takes one answer from the front, so a test must queue at least as many as the
    // command will ask.
    std::deque<bool> yes_no;
    // nullopt plays the user cancelling the input, which is different from an empty text.
    std::deque<std::optional<std::string>> texts;
    std::vector<std::filesystem::path> files;
    std::optional<Classification> classification;
    // Questions are logged as "ask: title" or "text: title", messages as "title: message", in the
    // order they came.
    std::vector<std::string> shown;
    std::vector<std::pair<std::string, std::string>> bundle_failures;
    std::string bundle_title;

    bool ask_yes_no(const std::string&, const std::string& title) override {
        shown.push_back("ask: " + title);
        const bool answer = yes_no.front();
        yes_no.pop_front();
        return answer;
    }
    std::optional<std::string> ask_text(const std::string&, const std::string& title, const std::string&) override {
        shown.push_back("text: " + title);
        auto answer = texts.front();
        texts.pop_front();
        return answer;
    }
    void show_message(const std::string& message, const std::string& title, MessageIcon) override {
        shown.push_back(title + ": " + message);
    }
    std::vector<std::filesystem::path> choose_files_to_import() override { return files; }
    // The arguments are ignored: the answer is whatever the test has set, and nothing if it set
    // none.
    std::optional<Classification> edit_classification(const std::vector<std::string>&, const std::optional<std::string>&,
                                                      const std::vector<std::string>&, bool) override {
        return classification;
    }
    std::optional<FolderImport> choose_folder_import(const std::vector<std::string>&) override { return std::nullopt; }
    std::optional<SearchQuery> ask_search_query() override { return std::nullopt; }
    void show_search_results(std::vector<FullTextSearchResult>, std::vector<FullTextSearchResult>) override {}
    void show_bundle_errors(const std::vector<std::pair<std::string, std::string>>& failures,
                            const std::string& title) override {
        // Only the latest failures are kept; a second call replaces them.
        bundle_failures = failures;
        bundle_title = title;
    }
    void run_busy(const std::string&, std::function<void()> task, std::function<void(std::exception_ptr)> done) override {
        std::exception_ptr error;
        try {
            // The task runs on the calling thread and done is called before run_busy returns, so a
            // test can check the outcome on its next line.
            task();
        } catch (...) {
            // An exception from the task goes to done, as a real busy dialog would deliver it, and
            // is not thrown to the caller. On success the pointer stays null.
            error = std::current_exception();
        }
        done(error);
    }
};

class LocalShelfTest : public ShelfTest {
protected:
    // Declared before the provider, which keeps using its address: members are built in this order
    // and destroyed in reverse.
    ScriptedPrompts prompts;
    LocalBookshelfProvider provider{&prompts};
    // The slot of the connection below appends here, so the list is declared ahead of it.
    std::vector<signals::SourcesUpdated> updates;
    signals::Connection connection = signals::sources_updated.connect(
        [this](signals::Sender sender, const signals::SourcesUpdated& update) {
            // Updates sent by another provider are left out, so the number of entries is the
            // number of this provider's own signals.
            if (sender == &provider) updates.push_back(update);
        });

    // "name (count)" of each shown source, with the sub-sources indented.
    std::vector<std::string> tree() {
        std::vector<std::string> out;
        for (const auto& source : provider.get_sources()) {
            // Skips what a user would not see, so the text lists in these tests also check
            // is_valid.
            if (!source->is_valid()) continue;
            out.push_back(source->name + " (" + std::to_string(source->get_item_count()) + ")");
            if (auto* meta = dynamic_cast<MetaSource*>(source.get())) {
                for (const auto& item : meta->get_items()) {
                    // An item is either a source or a document; std::get throws if a group ever
                    // holds a document directly.
                    const auto& sub = std::get<std::shared_ptr<Source>>(item);
                    if (sub->is_valid()) out.push_back("  " + sub->name + " (" + std::to_string(sub->get_item_count()) + ")");
                }
            }
        }
        return out;
    }

    DocumentInfo info_of(const std::string& path) {
        // Read from the database on each call, so the flags are those after the latest command.
        // The book must be on the shelf.
        return Document::get_by_uri(DocumentUri("fakebook", path))->as_document_info();
    }
};

TEST_F(LocalShelfTest, SourcesShowTheShelf) {
    add_document_to_bookshelf(*book("a", {U"x"}, "Alpha", "Ann"), std::nullopt, "Fiction", {"poems"});
    add_document_to_bookshelf(*book("b", {U"x"}, "Beta"), std::nullopt);
    // With Alpha this makes 12 books in Fiction and 13 on the shelf, more than the 10 that
    // Recently Added shows.
    for (int i = 0; i < 11; ++i) add_document_to_bookshelf(*book("n" + std::to_string(i), {U"x"}, "N"), std::nullopt, "Fiction");
    // A group's number counts its shown sub-sources, not books: Reading Lists has 2 for Fiction
    // and General. Beta was added without a list and so appears under General; the 12 books
    // without an author share one entry.
    EXPECT_EQ(tree(), (std::vector<std::string>{"Recently Added (10)", "Currently Reading (0)", "Want to Read (0)",
                                                 "Favorites (0)", "Reading Lists (2)", "  Fiction (12)", "  General (1)",
                                                 "Collections (1)", "  poems (1)", "Authors (2)", "  Ann (1)",
                                                 "  Unknown Author (12)"}));
    // The source re-runs its query: a change shows without rebuilding the source.
    auto sources = provider.get_sources();
    // Index 3 is Favorites in the order shown above. The reference stays good only while the list
    // of sources is alive.
    auto& favorites = *sources[3];
    provider.toggle_favorite(info_of("a"));
    EXPECT_EQ(favorites.get_item_count(), 1u);
    const auto items = favorites.get_items();
    EXPECT_EQ(std::get<std::shared_ptr<DocumentInfo>>(items.at(0))->title, "Alpha");
}

// The tree's counts come from one grouped query per kind of source; each must match what the
// source's own query finds, and follow changes made after the sources were built.
TEST_F(LocalShelfTest, GroupedCountsMatchEachSourcesQuery) {
    add_document_to_bookshelf(*book("a", {U"x"}, "Alpha", "Ann"), std::nullopt, "Fiction", {"poems"});
    // "ann" differs from "Ann" only in case and must stay an author of its own.
    add_document_to_bookshelf(*book("b", {U"x"}, "Beta", "ann"), std::nullopt, "Fiction", {"poems", "odes"});
    // All changes use the db handed to the callback, so they belong to the same write.
    bookshelf_write("test", [&](SQLite::Database& db) {
        // A second author on one document, a second record of a name, and an author left without documents.
        const auto id = Document::get_by_uri(db, DocumentUri("fakebook", "a"))->id;
        // Book "a" now counts under both Ann and Bo.
        DocumentAuthor::link(db, id, Author::get_or_create(db, "Bo"));
        // Inserted with plain SQL because get_or_create would return the record that already has
        // this name. Its row id is read below before anything else is inserted.
        SQLite::Statement twin(db, "INSERT INTO author (name) VALUES ('Ann')");
        twin.exec();
        DocumentAuthor::link(db, Document::get_by_uri(db, DocumentUri("fakebook", "b"))->id, db.getLastInsertRowid());
        // An author without books is not shown, while an empty reading list is, with a count of 0.
        Author::get_or_create(db, "Nobody");
        Category::get_or_create(db, "Empty");
    });
    // Ann has 2: book "a" through the first record and book "b" through its twin, merged by name.
    // General is absent because both books are in Fiction.
    EXPECT_EQ(tree(), (std::vector<std::string>{"Recently Added (2)", "Currently Reading (0)", "Want to Read (0)",
                                                 "Favorites (0)", "Reading Lists (2)", "  Empty (0)", "  Fiction (2)",
                                                 "Collections (2)", "  odes (1)", "  poems (2)", "Authors (3)",
                                                 "  Ann (2)", "  Bo (1)", "  ann (1)"}));
    auto sources = provider.get_sources();
    std::vector<std::shared_ptr<Source>> leaves;
    // The three groups: reading lists, collections and authors. The leaves are kept as shared
    // pointers so that the same objects are asked again after each change.
    for (const auto& group : {sources[4], sources[5], sources[6]}) {
        for (const auto& item : group->get_items()) leaves.push_back(std::get<std::shared_ptr<Source>>(item));
    }
    const auto check = [&] {
        for (const auto& leaf : leaves) {
            auto& local = dynamic_cast<LocalDatabaseSource&>(*leaf);
            // Compares two separate ways to count: the grouped one behind get_item_count and the
            // source's own query.
            EXPECT_EQ(local.get_item_count(), local.query.count()) << local.name;
        }
    };
    check();
    // Touches one leaf in each group: Fiction goes from 2 to 3, odes from 1 to 2 and Bo from 1 to
    // 2. Counts remembered from before would now differ from the queries.
    add_document_to_bookshelf(*book("c", {U"x"}, "Gamma", "Bo"), std::nullopt, "Fiction", {"odes"});
    check();
    // The removal lowers Fiction, poems, Ann and Bo by one each.
    Document::get_by_uri(DocumentUri("fakebook", "a"))->delete_instance();
    check();
    // Seven leaves are shown in the tree above and two more are hidden as not valid; the hidden
    // ones are checked as well. The number also guards against a loop over nothing.
    EXPECT_EQ(leaves.size(), 9u);
}

TEST_F(LocalShelfTest, DocumentCommandsToggleAndExcludeEachOther) {
    add_document_to_bookshelf(*book("a", {U"x"}, "Alpha"), std::nullopt);
    auto source = provider.get_sources()[0];
    // Asks for the actions anew with a freshly read record, because the labels depend on its
    // flags.
    const auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& action : source->get_item_actions(info_of("a"))) out.push_back(action.display);
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"&Edit reading list / collections...", "Add to &currently reading",
                                                  "Add to &want to read", "Add to &favorites", "&Remove from bookshelf"}));
    provider.toggle_want_to_read(info_of("a"));
    // Marking the book as being read must take it off the want-to-read list, and the toggle
    // further down checks the opposite direction.
    provider.toggle_currently_reading(info_of("a"));
    auto doc = *Document::get_by_uri(DocumentUri("fakebook", "a"));
    EXPECT_TRUE(doc.is_currently_reading);
    EXPECT_FALSE(doc.in_reading_list);
    EXPECT_EQ(labels()[1], "Remove from &currently reading");
    EXPECT_EQ(labels()[2], "Add to &want to read");
    provider.toggle_want_to_read(info_of("a"));
    // The earlier copy does not follow the database, so the record is read again.
    doc = *Document::get_by_uri(DocumentUri("fakebook", "a"));
    EXPECT_FALSE(doc.is_currently_reading);
    EXPECT_TRUE(doc.in_reading_list);
    // One signal for each of the three toggles. An update_items that was left unset would count as
    // false in the next check.
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_TRUE(updates.back().update_items.value_or(false));

    // The first removal is declined and must leave the book; the second is confirmed.
    prompts.yes_no = {false, true};
    provider.remove_document(info_of("a"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 1);
    provider.remove_document(info_of("a"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 0);
}

TEST_F(LocalShelfTest, ReadingListsAreAddedRenamedAndRemovedWithoutLosingDocuments) {
    add_document_to_bookshelf(*book("a", {U"x"}, "Alpha"), std::nullopt, "Fiction");
    // Blank and cancelled answers make nothing; a padded one is trimmed.
    prompts.texts = {std::string("   "), std::nullopt, std::string("  Poetry ")};
    // One call for each queued answer.
    for (int i = 0; i < 3; ++i) provider.add_new(SourceModel::Category);
    // Fiction from the added book plus Poetry; the blank and the cancelled answers left no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM category"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM category WHERE name = 'Poetry'"), 1);

    auto lists = std::dynamic_pointer_cast<MetaSource>(provider.get_sources()[4]);
    // The lists come sorted by name, so Fiction is first and Poetry second; the assertion below
    // guards the index the cast relies on.
    auto& fiction = static_cast<LocalDatabaseSource&>(*lists->sources[0]);
    ASSERT_EQ(fiction.name, "Fiction");
    auto& poetry = static_cast<LocalDatabaseSource&>(*lists->sources[1]);
    std::vector<std::string> offered;
    // Every action is listed by the source, and is_offered decides which of them a user gets to
    // see.
    for (auto& action : poetry.get_source_actions()) {
        if (action.is_offered(poetry)) offered.push_back(action.display);
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"Edit name...", "Remove..."}));  // empty: nothing to clear

    // A taken name asks again; the second answer is kept.
    prompts.texts = {std::string("Poetry"), std::string("Novels")};
    provider.edit_name(fiction);
    EXPECT_EQ(count("SELECT COUNT(*) FROM category WHERE name = 'Novels'"), 1);
    EXPECT_NE(std::find(prompts.shown.begin(), prompts.shown.end(),
                        "Duplicate name: The given name Poetry already exists.\nPlease choose another name."),
              prompts.shown.end());

    // Built again to pick up the new name: Novels still sorts before Poetry, so index 0 is the
    // renamed list. This assignment lets go of the old group, so fiction and poetry must not be
    // used after it.
    lists = std::dynamic_pointer_cast<MetaSource>(provider.get_sources()[4]);
    prompts.yes_no = {true};
    provider.remove_source(static_cast<LocalDatabaseSource&>(*lists->sources[0]));
    // Removing a list leaves its book on the shelf with no category, which is also why General
    // appears in the tree.
    EXPECT_EQ(count("SELECT COUNT(*) FROM document WHERE category_id IS NULL"), 1);
    EXPECT_EQ(tree()[4], "Reading Lists (2)");  // Poetry and General
}

TEST_F(LocalShelfTest, ImportKeepsEarlierFilesWhenOneFailsAndSplitsCollections) {
    // The order matters: the broken second file comes after one good file and before another, so
    // the test can tell keeping the earlier file from carrying on with the later ones.
    prompts.files = {write_file(dir / "one.txt", "one"), write_file(dir / "two.epub", "not an epub"),
                     write_file(dir / "three.txt", "three"), dir / "missing.txt"};
    // Two spaces inside one entry: it must be split into the collections "a" and "b".
    prompts.classification = Classification{std::nullopt, {"a  b"}, true};
    provider.import_documents();
    // Only one.txt was added: the import stopped at the broken file, did not undo the first and
    // did not reach the third.
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 1);
    EXPECT_EQ(prompts.shown.back(), "Error: Failed to import document. Please try again.");
    EXPECT_EQ(Tag::get_documents("a").size(), 1u);
    EXPECT_EQ(Tag::get_documents("b").size(), 1u);
}

TEST_F(LocalShelfTest, ClearInvalidRemovesOnlyMissingFilesAndBundlingCountsFailures) {
    const auto kept = write_file(dir / "kept.txt", "kept");
    const auto gone = write_file(dir / "gone.txt", "gone");
    // Both files are added while they exist; one is deleted afterwards so that its record points
    // to nothing.
    add_document_to_bookshelf(DocumentUri::from_filename(kept.string()));
    add_document_to_bookshelf(DocumentUri::from_filename(gone.string()));
    std::filesystem::remove(gone);

    prompts.yes_no = {true};
    provider.bundle_documents();
    // The missing file counts as one failure and does not keep the other from being bundled.
    EXPECT_EQ(prompts.bundle_title, "Bundle Results: 1 successfull, 1 faild");
    ASSERT_EQ(prompts.bundle_failures.size(), 1u);
    EXPECT_EQ(prompts.bundle_failures[0].first, gone.string());

    // Bundling used up the earlier answer, so the next confirmation is queued anew.
    prompts.yes_no = {true};
    provider.clear_invalid_documents();
    // One of the two records is left after the clean-up.
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 1);
}

}  // namespace
}  // namespace lexivore::bookshelf::local_bookshelf

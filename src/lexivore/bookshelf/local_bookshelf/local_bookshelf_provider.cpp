/*
 * Presents the documents of an SQLite bookshelf as a tree of sources and runs the commands that
 * change them. get_sources builds the tree; a database-backed source carries a DocumentQuery, SQL
 * clauses plus bound values, which runs afresh when the source is listed. Commands start from a
 * source or an item, look the stored record up again, ask the user through ui(), write, and then
 * call notify so that listeners refresh. Long jobs go through run_busy as a pair of callables: the
 * first does the work, the second receives its exception, or null, and reports to the user.
 */
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_provider.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <SQLiteCpp/Statement.h>

#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_fts.h"
#include "lexivore/errors.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/signals.h"

namespace lexivore::bookshelf::local_bookshelf {

namespace fs = std::filesystem;
using document::DocumentInfo;

namespace {

auto logger() { return get_logger("bookshelf.local_bookshelf"); }

// Logs a busy task's failure under `message`; true when there was one.
bool log_failure(const std::exception_ptr& error, const char* message) {
    if (!error) return false;
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it is what gives the handler
        // below a typed exception to log.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log_exception(*logger(), message, e);
    }
    return true;
}

// Binds the values in order to the question marks in the query's clauses, so the two must be kept
// in the same order. SQLite numbers parameters from 1, hence the starting index. std::visit picks
// the integer or the string overload: documents_of_category(7) binds the integer 7 to parameter 1.
void bind_values(SQLite::Statement& statement, const DocumentQuery& query) {
    int index = 1;
    for (const auto& value : query.values) {
        std::visit([&](const auto& v) { statement.bind(index++, v); }, value);
    }
}

// A table name cannot be a bound parameter, so callers splice this result into the SQL text. It
// therefore has to stay a fixed literal and must not come from user input.
const char* table_of(SourceModel model) {
    switch (model) {
        case SourceModel::Category: return "category";
        case SourceModel::Tag: return "tag";
        case SourceModel::Author: return "author";
        case SourceModel::None: break;
    }
    // Reached for SourceModel::None, the default of sources such as "Favorites" that are defined
    // by a query rather than by a row with a name.
    throw ValueError("A fixed list has no record");
}

// The leading space matters, because this is appended directly to the end of a WHERE clause.
const char* kByTitle = " ORDER BY document.title ASC";

DocumentQuery documents_of_category(std::int64_t id) {
    return {std::string("WHERE document.category_id = ?") + kByTitle, {id}};
}
// The IN subquery yields a document once even if document_tag holds the same link twice; a plain
// join would list it twice.
DocumentQuery documents_of_tag(std::int64_t id) {
    return {std::string("WHERE document.id IN (SELECT document_id FROM document_tag WHERE tag_id = ?)") + kByTitle,
            {id}};
}
// Selects by name rather than by id, so authors sharing a name fall into one list.
// kCountsByAuthorName groups by name as well, which keeps the shown count equal to the length of
// the list.
DocumentQuery documents_of_author(const std::string& name) {
    return {std::string("WHERE document.id IN (SELECT da.document_id FROM document_author da JOIN author "
                        "ON author.id = da.author_id WHERE author.name = ?)") +
                kByTitle,
            {name}};
}
// The grouped forms of the three queries above, keyed as the sources are.
constexpr const char* kCountsByCategory =
    "SELECT category_id, COUNT(*) FROM document WHERE category_id IS NOT NULL GROUP BY category_id";
// DISTINCT and the join to document make this agree with documents_of_tag: a repeated link counts
// once, and a link whose document no longer exists does not count. Change the two queries
// together.
constexpr const char* kCountsByTag =
    "SELECT dt.tag_id, COUNT(DISTINCT dt.document_id) FROM document_tag dt JOIN document "
    "ON document.id = dt.document_id GROUP BY dt.tag_id";
constexpr const char* kCountsByAuthorName =
    "SELECT author.name, COUNT(DISTINCT da.document_id) FROM author JOIN document_author da "
    "ON da.author_id = author.id JOIN document ON document.id = da.document_id GROUP BY author.name";

// NOT IN matches nothing if its subquery returns a NULL, so this list depends on document_author
// rows having a document_id.
const DocumentQuery kUnknownAuthor{
    std::string("WHERE document.id NOT IN (SELECT document_id FROM document_author)") + kByTitle, {}};

}  // namespace

namespace {

// Hands each record to `take` as it is read, so that a long list never holds every decoded
// cover at once on top of what `take` keeps.
template <class Take>
void for_each_document(const DocumentQuery& query, Take&& take) {
    // `take` runs inside this read, between two steps of an open statement, so slow work in it
    // keeps the statement open for longer.
    bookshelf_read("Listing bookshelf documents", [&](SQLite::Database& db) {
        // Document::kColumns and Document::read_row have to agree on the columns. The clauses
        // follow "FROM document" directly, so they may hold a WHERE, an ORDER BY or a LIMIT, or
        // begin with a join.
        SQLite::Statement statement(db, fmt::format("SELECT {} FROM document {}", Document::kColumns, query.clauses));
        bind_values(statement, query);
        while (statement.executeStep()) take(Document::read_row(statement));
    });
}

}  // namespace

// Collects the whole result before returning, and the statement is finished by then. Callers rely
// on this when they delete documents while looping over the list.
std::vector<Document> DocumentQuery::documents() const {
    std::vector<Document> out;
    for_each_document(*this, [&](Document doc) { out.push_back(std::move(doc)); });
    return out;
}

// Counts the rows of a subquery so that a LIMIT takes effect first. With 25 documents, "ORDER BY
// document.date_added DESC LIMIT 10" gives 10 here; a COUNT(*) placed directly before those
// clauses would give 25, since LIMIT would then apply to the single result row.
std::size_t DocumentQuery::count() const {
    return bookshelf_read("Counting bookshelf documents", [&](SQLite::Database& db) {
        SQLite::Statement statement(db, fmt::format("SELECT COUNT(*) FROM (SELECT document.id FROM document {})", clauses));
        bind_values(statement, *this);
        // An aggregate without GROUP BY yields exactly one row, even for an empty table, so the
        // column can be read without testing the step.
        statement.executeStep();
        return static_cast<std::size_t>(statement.getColumn(0).getInt64());
    });
}

// Items carry their record's id as text, and commands use this to get the current record instead
// of trusting what the item was built from. Callers treat an empty result as nothing to do.
std::optional<Document> get_doc_instance(const DocumentInfo& item) {
    const auto found = item.data.find("database_id");
    if (found == item.data.end()) return std::nullopt;
    try {
        // std::stoll throws invalid_argument for text that is no number and out_of_range for one
        // that is too large. Both derive from std::logic_error, so the handler below turns either
        // into "no record".
        return Document::get_by_id(std::stoll(found->second));
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

// Sources

LocalDatabaseSource::LocalDatabaseSource(LocalBookshelfProvider* provider, std::string name, DocumentQuery query_,
                                         SourceModel model_, Options options)
    : Source(provider, std::move(name), {}, std::move(options)), query(std::move(query_)), model(model_) {}

std::vector<BookshelfItem> LocalDatabaseSource::get_items() {
    std::vector<BookshelfItem> out;
    for_each_item([&](BookshelfItem item) { out.push_back(std::move(item)); });
    return out;
}

// Converts one Document at a time, so only the DocumentInfo objects that `take` keeps stay in
// memory. get_items is built on this, which keeps both ways of listing identical.
void LocalDatabaseSource::for_each_item(const std::function<void(BookshelfItem)>& take) {
    for_each_document(query, [&](const Document& doc) { take(std::make_shared<DocumentInfo>(doc.as_document_info())); });
}

// Categories, tags and named authors share one GroupedCounts per kind and look themselves up by
// count_key, an id or an author name. Sources without one, such as "General" or "Favorites", run
// their own counting query.
std::size_t LocalDatabaseSource::get_item_count() {
    return grouped_counts ? grouped_counts->count_of(count_key) : query.count();
}

// Reads the record again so that labels like "Remove from favorites" follow the stored flags and
// not an older item. The cast holds because the constructor accepts only a LocalBookshelfProvider.
std::vector<ItemAction> LocalDatabaseSource::get_item_actions(const DocumentInfo& item) {
    const auto doc = get_doc_instance(item);
    if (!doc) return {};
    return static_cast<LocalBookshelfProvider*>(provider)->document_actions(*doc);
}

// The item's own title is assigned last: if save or change_title throws, the item goes on showing
// the old title.
void LocalDatabaseSource::change_item_title(DocumentInfo& item, const std::string& new_title) {
    auto doc = get_doc_instance(item);
    if (!doc) return;
    doc->metadata["title"] = new_title;
    doc->save();
    doc->change_title(new_title);
    item.title = new_title;
}

// Starts with no child sources, because get_items creates them. The GroupedCounts is made once
// here and handed to each new set of children.
AuthorMetaSource::AuthorMetaSource(LocalBookshelfProvider* provider, std::string name)
    : MetaSource(provider, std::move(name), {}, {.data = {{"model", "Author"}}}),
      local_(provider),
      counts_(std::make_shared<GroupedCounts>(kCountsByAuthorName)) {}

std::vector<BookshelfItem> AuthorMetaSource::get_items() {
    // The children are rebuilt on each call; without this, a second call would list the authors
    // twice.
    sources.clear();
    for (const auto& author : Author::get_all()) {
        // This class answers is_valid from its item count. Setting grouped_counts below lets that
        // check use the shared counts rather than a separate query for each author.
        auto source = std::make_shared<InvalidIfEmptyLocalDatabaseSource>(
            local_, author.name, documents_of_author(author.name), SourceModel::Author);
        source->grouped_counts = counts_;
        source->count_key = author.name;
        sources.push_back(std::move(source));
    }
    // Gets no grouped_counts, since documents without an author have no row in a grouping by
    // author name. Its count comes from kUnknownAuthor itself.
    sources.push_back(std::make_shared<InvalidIfEmptyLocalDatabaseSource>(local_, _("Unknown Author"), kUnknownAuthor,
                                                                          SourceModel::Author));
    return MetaSource::get_items();
}

// Answers in one statement, without building the child sources. EXISTS evaluates to 0 or 1: 12
// distinct names plus three documents without an author give 12 + 1 = 13 entries, the extra one
// being "Unknown Author".
std::size_t AuthorMetaSource::get_item_count() {
    // Every author get_all lists has documents; "Unknown Author" counts while it has some.
    return bookshelf_read("Counting authors", [](SQLite::Database& db) {
        return static_cast<std::size_t>(
            db.execAndGet("SELECT (SELECT COUNT(DISTINCT author.name) FROM author JOIN document_author da "
                          "ON da.author_id = author.id) + EXISTS (SELECT 1 FROM document WHERE id NOT IN "
                          "(SELECT document_id FROM document_author))")
                .getInt64());
    });
}

// The provider

std::string LocalBookshelfProvider::display_name() const { return _("Local Bookshelf"); }

// prompts_ is null until a window supplies it, and the commands reach it through here, so a
// missing window raises an error instead of dereferencing null.
LocalBookshelfPrompts& LocalBookshelfProvider::ui() const {
    if (!prompts_) throw RuntimeError("The local bookshelf has no window to ask");
    return *prompts_;
}

void LocalBookshelfProvider::notify(bool update_sources, bool update_items) {
    signals::sources_updated.send(this, {update_sources, update_items});
}

// Attach these only to LocalDatabaseSource objects whose model is Category or Tag. The casts are
// unchecked, and edit_name and remove_source call table_of, which throws for a source without a
// record. The actions capture this provider and must not outlive it.
std::vector<SourceAction> LocalBookshelfProvider::list_source_actions() {
    return {
        {_("Edit name..."), [this](Source& s) { edit_name(static_cast<LocalDatabaseSource&>(s)); }, {}},
        {_("Clear documents..."), [this](Source& s) { clear_documents(static_cast<LocalDatabaseSource&>(s)); },
         [](Source& s) { return s.get_item_count() > 0; }},
        {_("Remove..."), [this](Source& s) { remove_source(static_cast<LocalDatabaseSource&>(s)); }, {}},
    };
}

// Creates new source objects and new GroupedCounts on each call, so sources from an earlier call
// do not pick up renamed or added lists.
std::vector<std::shared_ptr<Source>> LocalBookshelfProvider::get_sources() {
    std::vector<std::shared_ptr<Source>> reading_lists;
    // One object serves all categories, so their counts can come from a single grouped query
    // instead of one query per category.
    const auto category_counts = std::make_shared<GroupedCounts>(kCountsByCategory);
    for (const auto& category : Category::get_all()) {
        auto source = std::make_shared<LocalDatabaseSource>(this, category.name, documents_of_category(category.id),
                                                            SourceModel::Category,
                                                            Source::Options{.source_actions = list_source_actions()});
        source->grouped_counts = category_counts;
        source->count_key = category.id;
        reading_lists.push_back(std::move(source));
    }
    // Holds the documents with no category, including those released by remove_source. It has no
    // row of its own, so its model stays None and it gets no rename or remove actions.
    // kCountsByCategory skips NULL, which is why it counts for itself.
    reading_lists.push_back(std::make_shared<InvalidIfEmptyLocalDatabaseSource>(
        this, _("General"), DocumentQuery{std::string("WHERE document.category_id IS NULL") + kByTitle, {}}));
    std::vector<std::shared_ptr<Source>> collections;
    const auto tag_counts = std::make_shared<GroupedCounts>(kCountsByTag);
    for (const auto& tag : Tag::get_all()) {
        auto source = std::make_shared<LocalDatabaseSource>(this, tag.name, documents_of_tag(tag.id), SourceModel::Tag,
                                                            Source::Options{.source_actions = list_source_actions()});
        source->grouped_counts = tag_counts;
        source->count_key = tag.id;
        collections.push_back(std::move(source));
    }
    // The column name goes into the SQL text unbound, so pass only literals, as the calls below
    // do.
    const auto flag = [](const char* column) {
        return DocumentQuery{fmt::format("WHERE document.{} = 1", column) + kByTitle, {}};
    };
    // The first four lists are fixed queries without source actions. "Reading Lists" and
    // "Collections" receive children already built above, while AuthorMetaSource works its own out
    // when asked.
    std::vector<std::shared_ptr<Source>> out = {
        std::make_shared<LocalDatabaseSource>(this, _("Recently Added"),
                                              DocumentQuery{"ORDER BY document.date_added DESC LIMIT 10", {}}),
        std::make_shared<LocalDatabaseSource>(this, _("Currently Reading"), flag("is_currently_reading")),
        std::make_shared<LocalDatabaseSource>(this, _("Want to Read"), flag("in_reading_list")),
        std::make_shared<LocalDatabaseSource>(this, _("Favorites"), flag("is_favorite")),
        std::make_shared<MetaSource>(
            this, _("Reading Lists"), std::move(reading_lists),
            Source::Options{.source_actions = {{_("Add New..."), [this](Source&) { add_new(SourceModel::Category); }, {}}},
                            .data = {{"model", "Category"}}}),
        std::make_shared<MetaSource>(
            this, _("Collections"), std::move(collections),
            Source::Options{.source_actions = {{_("Add New..."), [this](Source&) { add_new(SourceModel::Tag); }, {}}},
                            .data = {{"model", "Tag"}}}),
        std::make_shared<AuthorMetaSource>(this, _("Authors")),
    };
    return out;
}

// The lambdas capture nothing and act on the provider they are handed. The unchecked cast requires
// that to be a LocalBookshelfProvider.
std::vector<ProviderAction> LocalBookshelfProvider::get_provider_actions() {
    return {
        {_("Import Documents...\tCtrl+O"), [](BookshelfProvider& p) { static_cast<LocalBookshelfProvider&>(p).import_documents(); }, {}},
        {_("Import documents from folder..."), [](BookshelfProvider& p) { static_cast<LocalBookshelfProvider&>(p).import_folder(); }, {}},
        {_("Search Bookshelf..."), [](BookshelfProvider& p) { static_cast<LocalBookshelfProvider&>(p).search_bookshelf(); }, {}},
        {_("Bundle Documents..."), [](BookshelfProvider& p) { static_cast<LocalBookshelfProvider&>(p).bundle_documents(); }, {}},
        {_("Clear invalid documents..."), [](BookshelfProvider& p) { static_cast<LocalBookshelfProvider&>(p).clear_invalid_documents(); }, {}},
    };
}

// `doc` only decides the wording of the labels. The handlers look the record up again when run, so
// a toggle flips the flag as stored at that moment, even if it changed after the menu was built.
std::vector<ItemAction> LocalBookshelfProvider::document_actions(const Document& doc) {
    return {
        {_("&Edit reading list / collections..."), [this](DocumentInfo& item) { edit_classification(item); }, {}},
        {doc.is_currently_reading ? _("Remove from &currently reading") : _("Add to &currently reading"),
         [this](DocumentInfo& item) { toggle_currently_reading(item); }, {}},
        {doc.in_reading_list ? _("Remove from &want to read") : _("Add to &want to read"),
         [this](DocumentInfo& item) { toggle_want_to_read(item); }, {}},
        {doc.favorited ? _("Remove from &favorites") : _("Add to &favorites"),
         [this](DocumentInfo& item) { toggle_favorite(item); }, {}},
        {_("&Remove from bookshelf"), [this](DocumentInfo& item) { remove_document(item); }, {}},
    };
}

// File menu commands

void LocalBookshelfProvider::import_documents() {
    std::vector<fs::path> files;
    for (const auto& path : ui().choose_files_to_import()) {
        std::error_code ec;
        // The error_code overload returns false for a path that cannot be examined instead of
        // throwing, so such a path is skipped like a folder.
        if (fs::is_regular_file(path, ec)) files.push_back(path);
    }
    if (files.empty()) return;
    std::vector<std::string> categories;
    for (const auto& c : Category::get_all()) categories.push_back(c.name);
    // New documents have no classification yet, hence the empty category and tags. The dialog also
    // returns whether to index the text for searching.
    const auto choice = ui().edit_classification(categories, std::nullopt, {}, /*index_choice=*/true);
    if (!choice) return;
    const std::string message = files.size() == 1 ? _("Importing document...") : _("Importing documents...");
    // The files and the choice are captured by value, so the work does not depend on this
    // function's local variables.
    ui().run_busy(
        message,
        [files, choice = *choice] {
            // The first failing file stops the import; the ones before it stay.
            OptimizeBatch batch;
            for (const auto& file : files) {
                add_document_to_bookshelf(document::DocumentUri::from_filename(file.string()), choice.category,
                                          choice.tags, choice.should_add_to_fts);
            }
            close_bookshelf_connection();
        },
        [this](std::exception_ptr error) {
            // If the third of five files fails, the first two are already on the bookshelf and the
            // last two were not tried. That is why the sources are refreshed after a failure too.
            if (log_failure(error, "Failed to import document")) {
                ui().show_message(_("Failed to import document. Please try again."), _("Error"), MessageIcon::Error);
                notify(true, false);
                return;
            }
            notify(true, false);
        });
}

void LocalBookshelfProvider::import_folder() {
    std::vector<std::string> categories;
    for (const auto& c : Category::get_all()) categories.push_back(c.name);
    const auto choice = ui().choose_folder_import(categories);
    if (!choice) return;
    ui().run_busy(
        _("Importing documents from folder. Please wait..."),
        [choice = *choice] {
            // Normalizes the category: " Novels " becomes "Novels", while a name of spaces only
            // becomes empty and is then reset, so the import runs without a category.
            std::optional<std::string> category;
            if (choice.category) category = trimmed(*choice.category);
            if (category && category->empty()) category.reset();
            import_folder_to_bookshelf(choice.folder, category, choice.should_add_to_fts);
            close_bookshelf_connection();
        },
        [this](std::exception_ptr error) {
            if (log_failure(error, "Failed to import folder")) {
                ui().show_message(_("Failed to import documents from folder."), _("Error"), MessageIcon::Error);
                return;
            }
            ui().show_message(_("Documents imported from folder."), _("Operation Completed"), MessageIcon::Information);
            notify(true, false);
        });
}

void LocalBookshelfProvider::search_bookshelf() {
    const auto query = ui().ask_search_query();
    if (!query) return;
    // Shared between the two callables: the work fills it and the completion reads it. `first`
    // holds title matches and `second` content matches; a part the user did not ask to search
    // stays empty.
    auto results = std::make_shared<std::pair<std::vector<FullTextSearchResult>, std::vector<FullTextSearchResult>>>();
    ui().run_busy(
        _("Searching bookshelf..."),
        [query = *query, results] {
            if (query.search_titles) results->first = DocumentFTSIndex::search_for_term(query.query, "title");
            if (query.search_contents) results->second = DocumentFTSIndex::search_for_term(query.query, "content");
        },
        [this, results](std::exception_ptr error) {
            if (log_failure(error, "Failed to search bookshelf")) {
                ui().show_message(_("Failed to search bookshelf,"), _("Error"), MessageIcon::Error);
                return;
            }
            // The completion is the last user of the results, so the lists can be moved out.
            ui().show_search_results(std::move(results->first), std::move(results->second));
        });
}

void LocalBookshelfProvider::bundle_documents() {
    if (!ui().ask_yes_no(
            _("This will create copies of all of the documents you have added to your Local Bookshelf.\n"
              "After this operation, you can open documents stored in your bookshelf, even if you have deleted or "
              "moved the original documents.\n\nPlease note that this action will create duplicate copies of all "
              "of your added documents."),
            _("Bundle Documents?"))) {
        return;
    }
    // Carries the totals from the worker threads to the completion. Each failure is a pair of
    // source path and title.
    struct Outcome {
        std::size_t total = 0;
        std::size_t successes = 0;
        std::vector<std::pair<std::string, std::string>> failures;
    };
    auto outcome = std::make_shared<Outcome>();
    ui().run_busy(
        _("Bundling documents. Please wait..."),
        [outcome] {
            // The list is complete before any thread starts and does not change size afterwards,
            // so the workers can index it without a lock.
            auto documents = DocumentQuery{"ORDER BY document.id", {}}.documents();
            outcome->total = documents.size();
            std::mutex mutex;
            // Hands out indexes. The atomic increment gives each one to a single thread: with
            // three documents and two threads, 0, 1 and 2 are each taken once, and the values 3
            // and 4 end the two loops.
            std::atomic<std::size_t> next{0};
            std::vector<std::thread> threads;
            for (int n = 0; n < kImportThreads; ++n) {
                threads.emplace_back([&] {
                    for (std::size_t i = next++; i < documents.size(); i = next++) {
                        // Runs before the lock is taken, so documents are bundled in parallel and
                        // only the recording of results is serialized.
                        const auto result = bundle_single_document({}, documents[i]);
                        std::lock_guard lock(mutex);
                        if (result.success) ++outcome->successes;
                        else outcome->failures.emplace_back(result.source.string(), result.title);
                    }
                    // Called by each worker as its last step, on the thread that used the
                    // connection, rather than once after the joins.
                    close_bookshelf_connection();
                });
            }
            // The threads hold references to documents, mutex and next, so all of them must finish
            // before this scope ends. The totals are also complete only after the joins.
            for (auto& thread : threads) thread.join();
        },
        [this, outcome](std::exception_ptr error) {
            // This covers a failure of the job as a whole. Documents that could not be bundled do
            // not arrive here; they are in outcome->failures.
            if (log_failure(error, "Error bundling documents")) {
                return;
            }
            if (outcome->failures.empty()) {
                ui().show_message(i18n::fill_placeholders(_("Bundled {num_documents} files."),
                                                          fmt::arg("num_documents", outcome->total)),
                                  _("Done"), MessageIcon::Information);
            } else {
                // Argument names must match the placeholders letter for letter, including their
                // spelling. With 10 documents and 8 successes, the title reports 8 and 10 - 8 = 2.
                ui().show_bundle_errors(
                    outcome->failures,
                    i18n::fill_placeholders(_("Bundle Results: {num_succesfull} successfull, {num_faild} faild"),
                                            fmt::arg("num_succesfull", outcome->successes),
                                            fmt::arg("num_faild", outcome->total - outcome->successes)));
            }
            notify(false, true);
        });
}

void LocalBookshelfProvider::clear_invalid_documents() {
    if (!ui().ask_yes_no(_("This action will clear invalid documents from your bookshelf.\n"
                           "Invalid documents are the documents which no longer exist on your computer."),
                         _("Clear Invalid Documents?"))) {
        return;
    }
    for (auto& doc : DocumentQuery{"ORDER BY document.id", {}}.documents()) {
        std::error_code ec;
        // A folder, or a path that cannot be examined, also yields false here, so its record is
        // deleted like that of a missing file.
        if (!fs::is_regular_file(doc.uri.path, ec)) doc.delete_instance();
    }
    notify(false, true);
}

// Reading lists and collections

void LocalBookshelfProvider::add_new(SourceModel model) {
    const auto answer = ui().ask_text(_("Enter name:"), _("Add New"));
    if (!answer) return;
    const std::string name = trimmed(*answer);
    if (name.empty()) return;
    bookshelf_write("Adding a reading list or collection", [&](SQLite::Database& db) {
        // Any model but Category creates a tag, so call this with Category or Tag only, as
        // get_sources does. get_or_create lets an existing name pass without a second row.
        if (model == SourceModel::Category) Category::get_or_create(db, name);
        else Tag::get_or_create(db, name);
    });
    notify(true, false);
}

void LocalBookshelfProvider::edit_name(LocalDatabaseSource& source) {
    // Looked up before the first prompt, so a source without a record throws before the user is
    // asked anything.
    const char* table = table_of(source.model);
    // Asks until the rename succeeds or the user gives up by cancelling, leaving the name blank or
    // keeping it unchanged.
    for (;;) {
        const auto answer = ui().ask_text(_("New name:"), _("Edit Name"), source.name);
        if (!answer) return;
        const std::string name = trimmed(*answer);
        if (name.empty() || name == source.name) return;
        try {
            bookshelf_write("Renaming a reading list or collection", [&](SQLite::Database& db) {
                // The row is found by its old name, because a source does not store a separate id
                // field for its record.
                SQLite::Statement rename(db, fmt::format("UPDATE {} SET name = ? WHERE name = ?", table));
                rename.bind(1, name);
                rename.bind(2, source.name);
                rename.exec();
            });
        } catch (const database::DatabaseError&) {
            ui().show_message(i18n::fill_placeholders(
                                  _("The given name {name} already exists.\nPlease choose another name."),
                                  fmt::arg("name", name)),
                              _("Duplicate name"), MessageIcon::Warning);
            // Asks again, with the current name filled in and not the rejected one.
            continue;
        }
        notify(true, false);
        return;
    }
}

void LocalBookshelfProvider::clear_documents(LocalDatabaseSource& source) {
    if (!ui().ask_yes_no(i18n::fill_placeholders(_("Are you sure you want to clear all documents classified under "
                                                   "{name}?\nThis will remove those documents from your bookshelf."),
                                                 fmt::arg("name", source.name)),
                         _("Clear All Documents"))) {
        return;
    }
    // Runs the source's query now, so documents added since the source was created are included.
    // Only documents are deleted; the reading list or collection stays, so just the items are
    // refreshed.
    for (auto& doc : source.query.documents()) doc.delete_instance();
    notify(false, true);
}

void LocalBookshelfProvider::remove_source(LocalDatabaseSource& source) {
    if (!ui().ask_yes_no(i18n::fill_placeholders(_("Are you sure you want to remove {name}?\nThis will not remove "
                                                   "document classified under {name}."),
                                                 fmt::arg("name", source.name)),
                         _("Confirm"))) {
        return;
    }
    const char* table = table_of(source.model);
    bookshelf_write("Removing a reading list or collection", [&](SQLite::Database& db) {
        // Must come before the DELETE: the subquery finds the category by name, and once the row
        // is gone it would match nothing, leaving documents with the id of a category that no
        // longer exists. Cleared documents appear under "General".
        if (source.model == SourceModel::Category) {
            SQLite::Statement clear(db, "UPDATE document SET category_id = NULL WHERE category_id = "
                                        "(SELECT id FROM category WHERE name = ?)");
            clear.bind(1, source.name);
            clear.exec();
        }
        SQLite::Statement remove(db, fmt::format("DELETE FROM {} WHERE name = ?", table));
        remove.bind(1, source.name);
        remove.exec();
    });
    notify(true, false);
}

// Document commands

void LocalBookshelfProvider::edit_classification(const DocumentInfo& item) {
    auto doc = get_doc_instance(item);
    if (!doc) return;
    std::vector<std::string> categories;
    for (const auto& c : Category::get_all()) categories.push_back(c.name);
    // Passes the current category and tags so that the dialog opens with them. No index choice is
    // offered for a document that is already on the bookshelf.
    const auto choice = ui().edit_classification(categories, doc->category_name(), doc->tag_names(),
                                                 /*index_choice=*/false);
    if (!choice) return;
    // A missing category is passed as an empty string. The returned flag decides whether the
    // source list is refreshed as well as the items.
    const bool created = doc->change_category_and_tags(choice->category.value_or(std::string()), choice->tags);
    notify(created, true);
}

// Takes pointers to members so that the three toggles share one path. Example: a document marked
// want to read is toggled to currently reading; that flag goes from false to true, in_reading_list
// becomes false, and one save stores both. Switching a flag off leaves the other alone.
void LocalBookshelfProvider::toggle_flag(const DocumentInfo& item, bool Document::*flag, bool Document::*excluded) {
    auto doc = get_doc_instance(item);
    if (!doc) return;
    (*doc).*flag = !((*doc).*flag);
    // Currently reading and want to read exclude each other.
    if (excluded && (*doc).*flag) (*doc).*excluded = false;
    doc->save();
    notify(false, true);
}

void LocalBookshelfProvider::toggle_currently_reading(const DocumentInfo& item) {
    toggle_flag(item, &Document::is_currently_reading, &Document::in_reading_list);
}

void LocalBookshelfProvider::toggle_want_to_read(const DocumentInfo& item) {
    toggle_flag(item, &Document::in_reading_list, &Document::is_currently_reading);
}

// Passes no excluded flag, so a favorite can be in either reading state.
void LocalBookshelfProvider::toggle_favorite(const DocumentInfo& item) { toggle_flag(item, &Document::favorited); }

// The record is fetched before the question, so a document that is already gone raises no prompt,
// and the title shown is the stored one.
void LocalBookshelfProvider::remove_document(const DocumentInfo& item) {
    auto doc = get_doc_instance(item);
    if (!doc) return;
    if (!ui().ask_yes_no(i18n::fill_placeholders(_("Are you sure you want to remove this document from your "
                                                   "bookshelf?\nTitle: {title}\nThis will remove the document from "
                                                   "all tags and categories."),
                                                 fmt::arg("title", doc->title)),
                         _("Remove From Bookshelf?"))) {
        return;
    }
    doc->delete_instance();
    notify(false, true);
}

// The factory creates the provider without prompts. set_prompts must be called before a command
// that needs the user, otherwise ui() throws.
void register_local_bookshelf_provider() {
    register_provider_class({LocalBookshelfProvider::kName, [] { return true; },
                             [] { return std::make_shared<LocalBookshelfProvider>(); }});
}

}  // namespace lexivore::bookshelf::local_bookshelf

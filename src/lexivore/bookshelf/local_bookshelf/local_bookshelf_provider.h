// The program's one bookshelf provider: the local bookshelf file shown as seven sources, with
// the File menu's commands, the reading-list and collection commands and the per-document ones.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lexivore/bookshelf/bookshelf_models.h"
#include "lexivore/bookshelf/bookshelf_provider.h"
#include "lexivore/bookshelf/local_bookshelf/grouped_counts.h"
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_prompts.h"

namespace lexivore::bookshelf::local_bookshelf {

// Which record a source stands for.
enum class SourceModel { None, Category, Tag, Author };

// A query over documents: the clauses after "FROM document" (joins, WHERE, ORDER BY, LIMIT) and
// their bound values. It holds no connection: each use runs it on the caller's thread.
struct DocumentQuery {
    std::string clauses;
    std::vector<std::variant<std::int64_t, std::string>> values;

    std::vector<Document> documents() const;
    std::size_t count() const;
};

class LocalBookshelfProvider;

class LocalDatabaseSource : public Source {
public:
    LocalDatabaseSource(LocalBookshelfProvider* provider, std::string name, DocumentQuery query,
                        SourceModel model = SourceModel::None, Options options = {});

    const DocumentQuery query;
    const SourceModel model;
    // When set, the count comes from its siblings' grouped query under `count_key`.
    std::shared_ptr<GroupedCounts> grouped_counts;
    CountKey count_key;

    bool can_rename_items() const override { return true; }
    std::vector<BookshelfItem> get_items() override;
    void for_each_item(const std::function<void(BookshelfItem)>& take) override;
    std::size_t get_item_count() override;
    std::vector<ItemAction> get_item_actions(const document::DocumentInfo& item) override;
    void change_item_title(document::DocumentInfo& item, const std::string& new_title) override;
};

// Shown only while its query finds a document.
class InvalidIfEmptyLocalDatabaseSource : public LocalDatabaseSource {
public:
    using LocalDatabaseSource::LocalDatabaseSource;
    bool is_valid() override { return get_item_count() > 0; }
};

// The authors, worked out each time they are asked for; counted in one grouped query.
class AuthorMetaSource : public MetaSource {
public:
    AuthorMetaSource(LocalBookshelfProvider* provider, std::string name);
    std::vector<BookshelfItem> get_items() override;
    std::size_t get_item_count() override;

private:
    LocalBookshelfProvider* local_;
    std::shared_ptr<GroupedCounts> counts_;
};

// The record behind an item ("database_id" of its data); none when it was removed.
std::optional<Document> get_doc_instance(const document::DocumentInfo& item);

class LocalBookshelfProvider : public BookshelfProvider {
public:
    static constexpr const char* kName = "local_bookshelf";

    explicit LocalBookshelfProvider(LocalBookshelfPrompts* prompts = nullptr) : prompts_(prompts) {}
    void set_prompts(LocalBookshelfPrompts* prompts) { prompts_ = prompts; }
    LocalBookshelfPrompts* prompts() const { return prompts_; }

    std::string name() const override { return kName; }
    std::string display_name() const override;
    std::vector<std::shared_ptr<Source>> get_sources() override;
    std::vector<ProviderAction> get_provider_actions() override;

    // The commands, as the actions run them.
    void import_documents();
    void import_folder();
    void search_bookshelf();
    void bundle_documents();
    void clear_invalid_documents();
    void add_new(SourceModel model);
    void edit_name(LocalDatabaseSource& source);
    void clear_documents(LocalDatabaseSource& source);
    void remove_source(LocalDatabaseSource& source);
    void edit_classification(const document::DocumentInfo& item);
    void toggle_currently_reading(const document::DocumentInfo& item);
    void toggle_want_to_read(const document::DocumentInfo& item);
    void toggle_favorite(const document::DocumentInfo& item);
    void remove_document(const document::DocumentInfo& item);

    // sources_updated with this provider as sender.
    void notify(bool update_sources, bool update_items);

    std::vector<SourceAction> list_source_actions();
    std::vector<ItemAction> document_actions(const Document& doc);

private:
    // Flips `flag` of the item's record; turning it on clears `excluded`.
    void toggle_flag(const document::DocumentInfo& item, bool Document::*flag, bool Document::*excluded = nullptr);
    LocalBookshelfPrompts& ui() const;
    LocalBookshelfPrompts* prompts_;
};

// Registers the provider class (once per process; the bookshelf window calls it).
void register_local_bookshelf_provider();

}  // namespace lexivore::bookshelf::local_bookshelf

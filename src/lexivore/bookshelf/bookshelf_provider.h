// What the bookshelf window shows, independent of where documents come from: providers (kinds
// of library), their sources (named lists of documents, or groups of further sources) and the
// labelled actions that providers, sources and documents offer.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lexivore/document/document_uri.h"
#include "lexivore/document/elements.h"
#include "lexivore/document/image_io.h"

namespace lexivore::bookshelf {

class BookshelfProvider;
class Source;

// A labelled command; `decider` (absent: always) tells whether it is offered for a target.
template <class Target>
struct BookshelfAction {
    std::string display;
    std::function<void(Target&)> func;
    std::function<bool(Target&)> decider;

    bool is_offered(Target& target) const { return !decider || decider(target); }
};

using ProviderAction = BookshelfAction<BookshelfProvider>;
using SourceAction = BookshelfAction<Source>;
using ItemAction = BookshelfAction<document::DocumentInfo>;

// An item of a source's list: a document, or a source shown in place like a folder.
using BookshelfItem = std::variant<std::shared_ptr<document::DocumentInfo>, std::shared_ptr<Source>>;

class Source : public std::enable_shared_from_this<Source> {
public:
    struct Options {
        std::vector<SourceAction> source_actions;
        std::vector<ItemAction> item_actions;
        std::map<std::string, std::string> data;
    };

    Source(BookshelfProvider* provider, std::string name, std::vector<std::shared_ptr<Source>> sources = {},
           Options options = {});
    virtual ~Source() = default;

    BookshelfProvider* provider = nullptr;
    std::string name;
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<SourceAction> source_actions;
    std::vector<ItemAction> item_actions;
    std::map<std::string, std::string> data;

    virtual bool can_rename_items() const { return false; }
    // By default the sub-sources.
    virtual std::vector<BookshelfItem> get_items();
    std::vector<BookshelfItem> iter_items() { return get_items(); }
    // Hands the items to `take` one by one, in get_items' order; a source that reads them from a
    // store overrides it so that a caller which keeps less of each (the window keeps thumbnails)
    // never holds the whole list's covers at once.
    virtual void for_each_item(const std::function<void(BookshelfItem)>& take);
    virtual std::size_t get_item_count() = 0;
    std::size_t size() { return get_item_count(); }
    virtual std::vector<SourceAction> get_source_actions() { return source_actions; }
    virtual std::vector<ItemAction> get_item_actions(const document::DocumentInfo& item);
    virtual document::DocumentUri resolve_item_uri(const document::DocumentInfo& item) { return item.uri; }
    virtual void change_item_title(document::DocumentInfo& item, const std::string& new_title);
    virtual bool is_valid() { return true; }
};

// Only groups sources: its items are its sub-sources, counted when valid. It has no item actions.
class MetaSource : public Source {
public:
    using Source::Source;
    std::size_t get_item_count() override;
    // RuntimeError: a group holds no documents.
    std::vector<ItemAction> get_item_actions(const document::DocumentInfo& item) override;
};

// A group shown as an item of another source's list, like a folder.
class ItemContainerSource : public MetaSource {
public:
    using MetaSource::MetaSource;
    const std::string& title() const { return name; }
    // "folder.png" of the images folder, loaded once; none when it cannot be read.
    static std::shared_ptr<const document::ImageIO> cover_image();
};

class BookshelfProvider {
public:
    virtual ~BookshelfProvider() = default;
    virtual std::string name() const = 0;
    virtual std::string display_name() const = 0;
    virtual std::vector<std::shared_ptr<Source>> get_sources() = 0;
    virtual std::vector<ProviderAction> get_provider_actions() = 0;

    // A new instance of every registered provider whose check passes, in registration order.
    static std::vector<std::shared_ptr<BookshelfProvider>> get_providers();
};

// One registered provider class: its name, its check and how to make one.
struct ProviderClass {
    std::string name;
    std::function<bool()> check;
    std::function<std::shared_ptr<BookshelfProvider>()> make;
};

// Registration is explicit and ordered; a name registered again replaces its entry in place.
void register_provider_class(ProviderClass provider_class);
std::vector<ProviderClass> registered_provider_classes();
void clear_provider_classes_for_testing();

}  // namespace lexivore::bookshelf

/*
 * Supplies the default behaviour of sources and keeps the process-wide, ordered list of provider
 * classes from which providers are made. Registration edits that list under a mutex, while
 * get_providers works through a copy of it, running each check and factory outside the lock. A
 * source answers from its own sub-sources and stored actions unless a subclass overrides the
 * virtual methods.
 */
#include "lexivore/bookshelf/bookshelf_provider.h"

#include <algorithm>
#include <mutex>

#include "lexivore/errors.h"
#include "lexivore/paths.h"

namespace lexivore::bookshelf {

namespace {
std::mutex g_registry_mutex;
// Built on first use, so registering from another file's static initializer finds a ready list.
// Callers hold g_registry_mutex for as long as they use the returned reference.
std::vector<ProviderClass>& registry() {
    static std::vector<ProviderClass> classes;
    return classes;
}
}  // namespace

Source::Source(BookshelfProvider* provider_, std::string name_, std::vector<std::shared_ptr<Source>> sources_,
               Options options)
    : provider(provider_),
      name(std::move(name_)),
      sources(std::move(sources_)),
      source_actions(std::move(options.source_actions)),
      item_actions(std::move(options.item_actions)),
      data(std::move(options.data)) {}

std::vector<BookshelfItem> Source::get_items() {
    return std::vector<BookshelfItem>(sources.begin(), sources.end());
}

void Source::for_each_item(const std::function<void(BookshelfItem)>& take) {
    for (auto& item : get_items()) take(std::move(item));
}

std::vector<ItemAction> Source::get_item_actions(const document::DocumentInfo&) { return item_actions; }

void Source::change_item_title(document::DocumentInfo&, const std::string&) {}

std::size_t MetaSource::get_item_count() {
    // With three sub-sources of which one is invalid this gives 2, while the inherited get_items
    // still returns all three.
    return static_cast<std::size_t>(
        std::count_if(sources.begin(), sources.end(), [](const auto& source) { return source->is_valid(); }));
}

std::vector<ItemAction> MetaSource::get_item_actions(const document::DocumentInfo&) {
    throw RuntimeError("A group of sources has no item actions");
}

std::shared_ptr<const document::ImageIO> ItemContainerSource::cover_image() {
    // The initializer runs once, on the first call; a failed load is kept as null and is not tried
    // again.
    static const std::shared_ptr<const document::ImageIO> image = []() -> std::shared_ptr<const document::ImageIO> {
        auto loaded = document::ImageIO::from_filename(images_path("folder.png"));
        if (!loaded) return nullptr;
        return std::make_shared<const document::ImageIO>(std::move(*loaded));
    }();
    return image;
}

std::vector<std::shared_ptr<BookshelfProvider>> BookshelfProvider::get_providers() {
    std::vector<std::shared_ptr<BookshelfProvider>> out;
    // The loop runs over a copy, so a check or factory may itself register a class without locking
    // the non-recursive mutex twice.
    for (const auto& provider_class : registered_provider_classes()) {
        if (!provider_class.check || provider_class.check()) out.push_back(provider_class.make());
    }
    return out;
}

void register_provider_class(ProviderClass provider_class) {
    std::lock_guard lock(g_registry_mutex);
    auto& classes = registry();
    const auto found = std::find_if(classes.begin(), classes.end(),
                                    [&](const ProviderClass& c) { return c.name == provider_class.name; });
    if (found != classes.end()) *found = std::move(provider_class);
    else classes.push_back(std::move(provider_class));
}

std::vector<ProviderClass> registered_provider_classes() {
    std::lock_guard lock(g_registry_mutex);
    // The copy is made before the lock is released.
    return registry();
}

void clear_provider_classes_for_testing() {
    std::lock_guard lock(g_registry_mutex);
    registry().clear();
}

}  // namespace lexivore::bookshelf

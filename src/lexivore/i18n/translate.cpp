/*
 * Answers translations from one catalog shared by the whole process, and the source text when
 * there is no catalog or no entry. Lookups read an atomic pointer and take no lock; installing a
 * catalog first stores its ownership in a list and then publishes the pointer.
 */
#include "lexivore/i18n/translate.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "lexivore/i18n/catalog.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/logger.h"

namespace lexivore::i18n {

namespace {
std::atomic<const MessageCatalog*> g_catalog{nullptr};

// Every catalog ever installed, kept so that a lookup running on another thread during a
// language change never reads freed memory.
std::mutex g_keep_mutex;
std::vector<std::unique_ptr<const MessageCatalog>>& kept() {
    // Allocated and not deleted, so threads still translating during exit do not lose their
    // catalog to static destruction.
    static auto* all = new std::vector<std::unique_ptr<const MessageCatalog>>;
    return *all;
}
}  // namespace

std::string translate(std::string_view msgid) {
    // Loaded once into a local, so the test and the lookup use the same catalog even if another is
    // installed in between.
    if (const auto* catalog = g_catalog.load(std::memory_order_acquire)) {
        if (const std::string* t = catalog->find(msgid)) return *t;
    }
    return std::string(msgid);
}

std::string translate_plural(std::string_view singular, std::string_view plural, unsigned long n) {
    if (const auto* catalog = g_catalog.load(std::memory_order_acquire)) {
        if (const std::string* t = catalog->find_plural(singular, n)) return *t;
    }
    return std::string(n == 1 ? singular : plural);
}

void install_catalog(std::unique_ptr<const MessageCatalog> catalog) {
    // Taken before the move below empties the unique_ptr; a null argument leaves it null and so
    // switches translation off.
    const MessageCatalog* raw = catalog.get();
    if (catalog) {
        std::lock_guard lock(g_keep_mutex);
        kept().push_back(std::move(catalog));
    }
    g_catalog.store(raw, std::memory_order_release);
}

const MessageCatalog* installed_catalog() { return g_catalog.load(std::memory_order_acquire); }

namespace detail {
void log_bad_placeholders(std::string_view text, const char* error) {
    get_logger("i18n")->error("The placeholders of \"{}\" do not fit: {}", text, error);
}
}  // namespace detail

}  // namespace lexivore::i18n

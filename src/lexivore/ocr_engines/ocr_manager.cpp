/*
 * Keeps recognised pages in a least-recently-used cache and picks the engine to recognise with.
 * The cache pairs a list in order of use with an index of iterators into it, and both must change
 * together. Choosing an engine also drops the kept options and cached pages.
 */
#include "lexivore/ocr_engines/ocr_manager.h"

#include "lexivore/config/config_provider.h"

namespace lexivore::ocr_engines {

std::optional<std::u32string> PageCache::get(std::size_t page) {
    auto it = index_.find(page);
    if (it == index_.end()) return std::nullopt;
    // Splicing moves the node without copying the text, and the iterator held in the index stays
    // valid.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void PageCache::put(std::size_t page, std::u32string text) {
    if (auto it = index_.find(page); it != index_.end()) {
        it->second->second = std::move(text);
        order_.splice(order_.begin(), order_, it->second);
        return;
    }
    // Without this a capacity of zero would pass the next test and read the back of an empty list.
    if (capacity_ == 0) return;
    if (index_.size() >= capacity_) {
        // The index entry goes first, since its key is read from the node about to be popped. With
        // capacity 2, putting 1 and 2, getting 1 and putting 3 drops 2.
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(page, std::move(text));
    index_[page] = order_.begin();
}

void PageCache::clear() {
    order_.clear();
    index_.clear();
}

OcrEngineClass get_ocr_engine_by_name(std::string_view name) {
    for (OcrEngineClass engine : AVAILABLE_OCR_ENGINES()) {
        if (engine->name() == name) return engine;
    }
    return nullptr;
}

OcrEngineClass get_first_available_ocr_engine() {
    if (auto provider = config::conf()) {
        const auto name = config::get_or<std::string>(*provider, "ocr", "engine", std::string());
        // A configured name that no available engine bears falls through to the first available
        // one.
        if (auto engine = get_ocr_engine_by_name(name)) return engine;
    }
    const auto& available = AVAILABLE_OCR_ENGINES();
    return available.empty() ? nullptr : available.front();
}

void OCRManagerMixin::_init_ocr_engine() {
    current_ocr_engine = first_available_engine();
    init_saved_options();
}

void OCRManagerMixin::init_saved_options() {
    stored_options.reset();
    saved_scanned_pages.clear();
}

}  // namespace lexivore::ocr_engines

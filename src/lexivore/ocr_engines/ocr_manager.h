// What both OCR services share: the engine in use, the options kept until the document closes,
// and the pages already recognised.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lexivore/ocr_engines/base_ocr_engine.h"
#include "lexivore/ocr_engines/ocr_records.h"

namespace lexivore::ocr_engines {

inline constexpr std::size_t PAGE_CACHE_SIZE = 500;

// Recognised page texts by 0-based page index; when full, a new page drops the page used least
// recently (a lookup is a use).
class PageCache {
  public:
    explicit PageCache(std::size_t capacity = PAGE_CACHE_SIZE) : capacity_(capacity) {}
    std::optional<std::u32string> get(std::size_t page);
    void put(std::size_t page, std::u32string text);
    bool contains(std::size_t page) const { return index_.count(page) != 0; }
    std::size_t size() const { return index_.size(); }
    void clear();

  private:
    using Entry = std::pair<std::size_t, std::u32string>;
    std::size_t capacity_;
    std::list<Entry> order_;  // most recent first
    std::unordered_map<std::size_t, std::list<Entry>::iterator> index_;
};

// The available engine with that name, else nothing.
OcrEngineClass get_ocr_engine_by_name(std::string_view name);
// The available engine named by ocr.engine, else the first available one, else nothing.
OcrEngineClass get_first_available_ocr_engine();

class OCRManagerMixin {
  public:
    virtual ~OCRManagerMixin() = default;
    // Chooses the engine from the settings, then forgets what init_saved_options forgets.
    void _init_ocr_engine();
    // Forgets the kept options and empties the page cache.
    void init_saved_options();

    OcrEngineClass current_ocr_engine = nullptr;
    std::optional<OcrOptions> stored_options;
    PageCache saved_scanned_pages;

  protected:
    // Where _init_ocr_engine looks (tests put an engine of theirs here).
    virtual OcrEngineClass first_available_engine() const {
        return get_first_available_ocr_engine();
    }
};

}  // namespace lexivore::ocr_engines

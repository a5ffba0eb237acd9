/*
 * Splits text into sentences by running ICU break iterators over a UTF-16 copy and translating the
 * boundaries back into code-point indices of the caller's text. An iterator is built the first
 * time a thread meets a language and then reused, so a call has to load its own text before
 * walking the boundaries. The trimmed sentence strings are cut from the spans, so both results
 * rest on the same boundaries.
 */
#include "lexivore/structured_text/sentcut.h"

#include <memory>
#include <unordered_map>

#include <unicode/brkiter.h>
#include <unicode/filteredbrk.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lexivore/structured_text/string_builder.h"

namespace lexivore::structured_text::sentcut {

namespace {

// Break iterators are not thread-safe and costly to build: one per language per thread.
icu::BreakIterator& iterator_for(std::string_view lang) {
    // The key is the language string exactly as given. Since the iterator returned is shared state
    // of this thread, it must not be handed to another thread or kept across a later call that
    // loads different text.
    thread_local std::unordered_map<std::string, std::unique_ptr<icu::BreakIterator>> iterators;
    const std::string key(lang);
    auto& slot = iterators[key];
    if (slot) return *slot;

    const icu::Locale locale(key.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> plain(icu::BreakIterator::createSentenceInstance(locale, status));
    if (U_FAILURE(status) || !plain) {
        status = U_ZERO_ERROR;
        plain.reset(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
    }
    // ICU calls do nothing when handed a status that already holds a failure, so it is cleared
    // before each new attempt.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::FilteredBreakIteratorBuilder> builder(
        icu::FilteredBreakIteratorBuilder::createInstance(locale, status));
    if (U_SUCCESS(status) && builder) {
        UErrorCode wrap_status = U_ZERO_ERROR;
        // The builder adopts the plain iterator whatever the outcome.
        std::unique_ptr<icu::BreakIterator> filtered(builder->wrapIteratorWithFilter(plain.release(), wrap_status));
        if (U_SUCCESS(wrap_status) && filtered) {
            slot = std::move(filtered);
            return *slot;
        }
        status = U_ZERO_ERROR;
        // The release above left plain empty, so an unfiltered iterator has to be built again
        // before it can fill the slot.
        plain.reset(icu::BreakIterator::createSentenceInstance(locale, status));
    }
    slot = std::move(plain);
    return *slot;
}

}  // namespace

std::vector<TextRange> sentence_spans(std::string_view lang, std::u32string_view text) {
    std::vector<TextRange> spans;
    if (text.empty()) return spans;

    // UTF-16 for ICU, with the code-point index of every UTF-16 unit (and of the end).
    icu::UnicodeString utf16;
    // Characters above U+FFFF take two UTF-16 units, and both units map to the same index. For
    // U+1F600 followed by "a" the table is 0, 0, 1, 2, where the last entry stands for the end of
    // the text.
    std::vector<std::size_t> to_code_point;
    to_code_point.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Surrogates and out-of-range values become U+FFFD, one unit for one input element, so the
        // index table stays aligned with the original text.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        utf16.append(static_cast<UChar32>(c));
        while (to_code_point.size() < static_cast<std::size_t>(utf16.length())) to_code_point.push_back(i);
    }
    to_code_point.push_back(text.size());

    icu::BreakIterator& it = iterator_for(lang);
    it.setText(utf16);
    int32_t start = it.first();
    // Each boundary closes one span and opens the next, which leaves no gaps. "Hi. Yo." has
    // boundaries 0, 4 and 7 and gives the spans 0-4 and 4-7.
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next()) {
        spans.emplace_back(to_code_point[static_cast<std::size_t>(start)], to_code_point[static_cast<std::size_t>(end)]);
    }
    // Do not keep a pointer to the caller's text past this call.
    it.setText(icu::UnicodeString());
    return spans;
}

std::vector<std::u32string> segment(std::string_view lang, std::u32string_view text) {
    std::vector<std::u32string> sentences;
    for (const auto& span : sentence_spans(lang, text)) {
        const auto sentence = strip(span.as_slice(text));
        if (!sentence.empty()) sentences.emplace_back(sentence);
    }
    return sentences;
}

}  // namespace lexivore::structured_text::sentcut

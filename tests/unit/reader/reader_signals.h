// Records the reader's signals and the position changes its view sends, one line each.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "lexivore/document/base_document.h"
#include "lexivore/reader/reader.h"
#include "lexivore/signals.h"

namespace lexivore::testing {

// The handlers capture this, so a copy would not receive anything: the lines would still go to the
// original object. Keep connections_ declared after lines, because members are destroyed in
// reverse order and the connections then go before the vector they write to.
class ReaderSignals {
  public:
    std::vector<std::string> lines;

    ReaderSignals(const EBookReader& reader, const View& view) {
        connections_.add(
            signals::reader_book_loaded.connect([this] { lines.push_back("loaded"); }, &reader));
        connections_.add(signals::reader_book_unloaded.connect(
            [this] { lines.push_back("unloaded"); }, &reader));
        connections_.add(signals::reader_page_changed.connect(
            [this](const signals::ReaderPageChanged& p) {
                // A change to page 2 reads "page_changed(2)", or "page_changed(2, prev)" when the
                // signal carries a previous page.
                lines.push_back(
                    fmt::format("page_changed({}{})", p.current->index(), p.prev ? ", prev" : ""));
            },
            &reader));
        connections_.add(signals::reader_section_changed.connect(
            [this](const signals::ReaderSectionChanged& p) {
                lines.push_back("section_changed(" + p.active->title + ")");
            },
            &reader));
        connections_.add(signals::reading_position_change.connect(
            [this](const signals::ReadingPositionChange& p) {
                // An absent prefix prints as 'None' and an empty one as '', so tests can tell the
                // two apart.
                lines.push_back(fmt::format("location_change({}, '{}')", p.position,
                                            p.tts_speech_prefix.value_or("None")));
            },
            view.as_sender()));
    }
    // rfind with start 0 can match only at the beginning of the line, so a prefix found further
    // along is not counted.
    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& line : lines) n += line.rfind(prefix, 0) == 0;
        return n;
    }

  private:
    signals::ConnectionSet connections_;
};

}  // namespace lexivore::testing

// A reader over a three-page fake book with a fresh database and a recording view.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lexivore/annotation/annotator.h"
#include "support/fake_view.h"
#include "support/reader_fakes.h"
#include "unit/reader/database_fixture.h"

namespace lexivore::annotation::testing {

using namespace lexivore::testing;

// Pages of three lines each: "line one\nline two\nline three" with the page number in front.
inline FakeBookContent three_pages() {
    FakeBookContent content = paged_content(3, {Pager{0, 1}, Pager{2, 2}});
    content.metadata.title = "Novel";
    for (std::size_t i = 0; i < content.pages.size(); ++i) {
        content.pages[i].text = U"p" + std::u32string(1, static_cast<char32_t>(U'0' + i)) +
                                U" alpha beta gamma\nsecond line here\nthird line of text";
    }
    return content;
}

class AnnotationTest : public database::testing::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open(three_pages());
    }

    void open(FakeBookContent content, std::string path = "novel") {
        book = make_book(std::move(content), DocumentUri("fakebook", path));
        reader.set_document(book);
        view.clear_calls();
    }

    std::int64_t book_id() { return reader.get_or_create_current_book_record()->id; }

    // A stored record on a page, placed directly (no reader state needed).
    template <class A>
    A add(std::int64_t page, std::int64_t position, std::optional<std::int64_t> start = {},
          std::optional<std::int64_t> end = {}, std::string text = "", std::int64_t book = 0) {
        A a;
        a.book_id = book != 0 ? book : book_id();
        a.page_number = page;
        a.position = position;
        if constexpr (std::is_same_v<A, Note>) {
            a.content = text;
            a.start_pos = start;
            a.end_pos = end;
        } else if constexpr (std::is_same_v<A, Quote>) {
            a.content = text;
            a.start_pos = start.value_or(0);
            a.end_pos = end.value_or(0);
        } else {
            a.title = text;
        }
        database::add_annotation(a);
        return a;
    }

    FakeView view;
    EBookReader reader{view};
    std::shared_ptr<FakeBook> book;
};

}  // namespace lexivore::annotation::testing

// A long book met for the first time: the first page comes before the content hash, and the
// records, the stored position and the recent list follow it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "lexivore/reader/reader.h"
#include "support/fake_view.h"
#include "support/reader_fakes.h"

namespace lexivore {
namespace {

using namespace lexivore::testing;
using Position = std::pair<std::int64_t, std::int64_t>;

// Holds the hash's delivery until the test hands it over, as the GUI thread would.
class HeldHasher final : public ContentHasher {
  public:
    struct State {
        int starts = 0;
        int cancels = 0;
        Done done;
    };
    explicit HeldHasher(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void start(const document::BaseDocument&, Done done) override {
        ++state_->starts;
        state_->done = std::move(done);
    }
    void cancel() override {
        ++state_->cancels;
        state_->done = nullptr;
    }

  private:
    std::shared_ptr<State> state_;
};

class DeferredIdentityTest : public database::testing::DatabaseTest {
  protected:
    FakeView view;
    std::shared_ptr<HeldHasher::State> hasher = std::make_shared<HeldHasher::State>();

    std::unique_ptr<EBookReader> make_reader() {
        return std::make_unique<EBookReader>(view, nullptr, std::make_unique<HeldHasher>(hasher));
    }
    static std::shared_ptr<FakeBook> long_book(const std::string& path) {
        return make_book(paged_content(EBookReader::kDeferredHashFromPages + 4),
                         DocumentUri("fakebook", path));
    }
    // What the worker child would compute for the same pages.
    void deliver(const std::shared_ptr<FakeBook>& same_pages) {
        ASSERT_TRUE(hasher->done);
        auto done = std::move(hasher->done);
        hasher->done = nullptr;
        auto fresh = long_book(same_pages->uri().path);
        done(fresh->get_content_hash());
    }
    Position stored(std::int64_t id) const {
        const auto row = " FROM document_position_info WHERE id = " + std::to_string(id);
        return {std::stoll(scalar("SELECT last_page" + row)),
                std::stoll(scalar("SELECT last_position" + row))};
    }
};

TEST_F(DeferredIdentityTest, MovedBookFindsItsRecordByHashAndGoesBackUnlessTheReaderMoved) {
    struct Case {
        const char* name;
        bool reader_moves;
        Position expected;
    };
    for (const Case& c : {Case{"stays", false, {4, 6}}, Case{"moves", true, {2, 3}}}) {
        SetUp();
        std::int64_t record_id = 0;
        {
            auto first = make_reader();
            auto book = long_book("/books/old.book");
            first->set_document(book);
            deliver(book);
            ASSERT_TRUE(first->stored_document_info()) << c.name;
            record_id = first->stored_document_info()->id;
            first->go_to_page(4, 6);
            first->unload();
        }

        auto reader = make_reader();
        auto moved = long_book("/books/moved.book");
        int waiter_runs = 0;
        reader->set_document(moved);
        reader->when_identity_known([&] { ++waiter_runs; });
        // The first page is up before the hash is known.
        EXPECT_TRUE(reader->ready()) << c.name;
        EXPECT_EQ(reader->current_page(), 0) << c.name;
        EXPECT_TRUE(reader->identity_pending()) << c.name;
        EXPECT_FALSE(reader->stored_document_info()) << c.name;
        EXPECT_EQ(waiter_runs, 0) << c.name;
        if (c.reader_moves) reader->go_to_page(2, 3);

        view.clear_calls();
        deliver(moved);
        // Late, the caret moves but the focus stays where the reader may have put it.
        const auto carets = view.calls_to("set_insertion_point");
        EXPECT_EQ(carets, c.reader_moves ? std::vector<std::string>{}
                                         : std::vector<std::string>{"set_insertion_point(6, false)"})
            << c.name;
        EXPECT_FALSE(reader->identity_pending()) << c.name;
        EXPECT_EQ(waiter_runs, 1) << c.name;
        ASSERT_TRUE(reader->stored_document_info()) << c.name;
        EXPECT_EQ(reader->stored_document_info()->id, record_id) << c.name;
        EXPECT_EQ(reader->current_page(), c.expected.first) << c.name;
        EXPECT_EQ(static_cast<std::int64_t>(view.caret), c.expected.second) << c.name;
        EXPECT_TRUE(moved->content_hash_known()) << c.name;
        reader->flush_position_saves();
        EXPECT_EQ(stored(record_id), c.expected) << c.name;
        EXPECT_EQ(scalar("SELECT count(*) FROM book"), "1") << c.name;
        reader->when_identity_known([&] { ++waiter_runs; });
        EXPECT_EQ(waiter_runs, 2) << c.name;
        reader->unload();
    }
}

TEST_F(DeferredIdentityTest, ClosingBeforeTheHashCancelsItAndKnownBooksDoNotWait) {
    auto reader = make_reader();
    int waiter_runs = 0;
    reader->set_document(long_book("/books/closed.book"));
    reader->when_identity_known([&] { ++waiter_runs; });
    reader->unload();
    EXPECT_EQ(hasher->cancels, 1);
    EXPECT_FALSE(hasher->done);
    EXPECT_EQ(waiter_runs, 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM document_position_info"), "0");

    // A short book, and a long one already stored with its hash, are looked up at once.
    reader->set_document(make_book(paged_content(3), DocumentUri("fakebook", "/books/short.book")));
    EXPECT_FALSE(reader->identity_pending());
    EXPECT_TRUE(reader->stored_document_info());
    reader->unload();

    auto book = long_book("/books/stored.book");
    reader->set_document(book);
    deliver(book);
    reader->unload();
    const int starts = hasher->starts;
    reader->set_document(long_book("/books/stored.book"));
    EXPECT_EQ(hasher->starts, starts);
    EXPECT_FALSE(reader->identity_pending());
    EXPECT_TRUE(reader->stored_document_info());
    reader->unload();
}

}  // namespace
}  // namespace lexivore

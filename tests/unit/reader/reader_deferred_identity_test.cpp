// A long book met for the first time: the first page comes before the content hash, and the
// records, the stored position and the recent list follow it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
        // Hashes let go by a closed book, and what they give at the end of the program (none:
        // they do not end in time).
        std::vector<Done> finishing;
        std::optional<std::optional<std::string>> at_exit;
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
    bool finish(Done done) override {
        if (!state_->done) return false;
        state_->done = nullptr;
        state_->finishing.push_back(std::move(done));
        return true;
    }
    void finish_now(std::chrono::milliseconds) override {
        auto finishing = std::exchange(state_->finishing, {});
        if (!state_->at_exit) return;
        for (auto& done : finishing) done(*state_->at_exit);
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
    // The hash of the book closed `index`-th among those still waiting, from a fresh copy.
    void deliver_late(std::size_t index, const std::shared_ptr<FakeBook>& fresh_copy) {
        ASSERT_LT(index, hasher->finishing.size());
        auto done = std::move(hasher->finishing[index]);
        done(fresh_copy->get_content_hash());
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

// Closing, opening another book or quitting within the hash's second keeps the place reached.
TEST_F(DeferredIdentityTest, ABookClosedBeforeItsHashKeepsThePlaceReachedMeanwhile) {
    enum class Close { Unload, AnotherBook, Quit, QuitTooEarly };
    struct Case {
        const char* name;
        Close close;
        bool kept;
    };
    for (const Case& c :
         {Case{"unload", Close::Unload, true}, Case{"another book", Close::AnotherBook, true},
          Case{"quit", Close::Quit, true},
          Case{"quit before the hash ends", Close::QuitTooEarly, false}}) {
        SetUp();
        hasher = std::make_shared<HeldHasher::State>();
        auto book = long_book("/books/early.book");
        {
            auto reader = make_reader();
            reader->set_document(book);
            reader->go_to_page(5, 3);
            switch (c.close) {
                case Close::Unload:
                    reader->unload();
                    break;
                case Close::AnotherBook:
                    reader->set_document(
                        make_book(paged_content(3), DocumentUri("fakebook", "/books/short.book")));
                    break;
                case Close::Quit:
                    hasher->at_exit = long_book(book->uri().path)->get_content_hash();
                    break;
                case Close::QuitTooEarly:
                    break;
            }
            EXPECT_EQ(hasher->cancels, 0) << c.name;
            if (c.close == Close::Unload || c.close == Close::AnotherBook) {
                ASSERT_EQ(hasher->finishing.size(), 1u) << c.name;
                deliver_late(0, long_book(book->uri().path));
                EXPECT_FALSE(reader->identity_pending()) << c.name;
            }
        }
        EXPECT_EQ(scalar("SELECT count(*) FROM document_position_info WHERE uri LIKE "
                         "'%early.book%'"),
                  c.kept ? "1" : "0")
            << c.name;

        auto reader = make_reader();
        auto again = long_book("/books/early.book");
        reader->set_document(again);
        // Kept, the records are found by their URI at once.
        EXPECT_EQ(reader->identity_pending(), !c.kept) << c.name;
        if (reader->identity_pending()) deliver(again);
        const Position expected = c.kept ? Position{5, 3} : Position{0, 0};
        EXPECT_EQ(reader->current_page(), expected.first) << c.name;
        EXPECT_EQ(static_cast<std::int64_t>(view.caret), expected.second) << c.name;
        reader->unload();
    }
}

// A book reopened at once finds the place it left even when its new hash comes first, and
// the places of early closes are stored in the order they were left.
TEST_F(DeferredIdentityTest, AReopenedBookWaitsForTheHashOfItsEarlyClose) {
    auto reader = make_reader();
    auto book = long_book("/books/twice.book");
    reader->set_document(book);
    reader->go_to_page(6, 2);
    reader->unload();
    auto again = long_book("/books/twice.book");
    reader->set_document(again);
    deliver(again);
    EXPECT_TRUE(reader->identity_pending());
    EXPECT_EQ(reader->current_page(), 0);
    deliver_late(0, long_book(book->uri().path));
    EXPECT_FALSE(reader->identity_pending());
    EXPECT_EQ(reader->current_page(), 6);
    EXPECT_EQ(view.caret, 2u);
    const auto id = reader->stored_document_info()->id;
    reader->go_to_page(8, 1);
    reader->unload();
    EXPECT_EQ(stored(id), (Position{8, 1}));

    // Two early closes, the second one's hash already come: each keeps its place.
    hasher->finishing.clear();
    const auto book_of = [](const char* path, std::size_t pages) {
        return [=] {
            return make_book(paged_content(EBookReader::kDeferredHashFromPages + pages),
                             DocumentUri("fakebook", path));
        };
    };
    const auto first = book_of("/books/first.book", 6);
    const auto second = book_of("/books/second.book", 8);
    reader->set_document(first());
    reader->go_to_page(3, 3);
    reader->unload();
    reader->set_document(second());
    deliver(second());
    EXPECT_TRUE(reader->identity_pending());
    reader->go_to_page(9, 4);
    reader->unload();
    ASSERT_EQ(hasher->finishing.size(), 1u);
    EXPECT_EQ(scalar("SELECT count(*) FROM document_position_info"), "1");
    deliver_late(0, first());
    const auto id_of = [&](const char* name) {
        const std::string query = "SELECT id FROM document_position_info WHERE uri LIKE '%";
        return std::stoll(scalar(query + name + "%'"));
    };
    EXPECT_EQ(stored(id_of("first.book")), (Position{3, 3}));
    EXPECT_EQ(stored(id_of("second.book")), (Position{9, 4}));
}

}  // namespace
}  // namespace lexivore

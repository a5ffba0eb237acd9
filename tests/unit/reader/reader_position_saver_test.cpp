/*
 * Tests how reading positions travel from the reader to storage on a background writer. The
 * PositionSaver tests use a GatedWriter that blocks its first write, so that later saves pile up
 * at a known moment and coalescing can be counted. The reader tests then run against a real
 * database and check what a later opening finds. Order matters throughout: wait until the first
 * write has entered, queue more values, release, and only then flush and compare.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database_fixture.h"
#include "lexivore/database/documents.h"
#include "lexivore/reader/reader.h"
#include "lexivore/reader/reader_position_saver.h"
#include "support/fake_view.h"
#include "support/log_capture.h"
#include "support/reader_fakes.h"

namespace lexivore {
namespace {

using namespace lexivore::testing;

// A writer whose first write waits for `release()`; it records each value once written.
class GatedWriter {
  public:
    // The mutex is held from entry, but waiting on the condition variable gives it up, so
    // release() and wait_for_first_write() can still get in. Only the call that finds calls_ at 0
    // blocks; later ones pass straight through.
    void operator()(const PositionValue& value) {
        std::unique_lock lock(mutex_);
        if (calls_++ == 0) {
            first_entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        // The lock is dropped around the forwarded write so that a slow database call does not
        // block written() or release(). The value is recorded only after the forward returns, so
        // one that throws is not listed.
        if (forward_) {
            lock.unlock();
            forward_(value);
            lock.lock();
        }
        written_.push_back(value);
    }
    // Returns once the writer is inside its first call. Values saved after this cannot be merged
    // into that write, which makes the expected count exact.
    void wait_for_first_write() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return first_entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<PositionValue> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }
    // Takes no lock, so it must be called before the writer is handed to a saver.
    void forward_to(PositionSaver::Writer writer) { forward_ = std::move(writer); }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool first_entered_ = false;
    bool released_ = false;
    std::vector<PositionValue> written_;
    PositionSaver::Writer forward_;
};

// With value 0 held in the gate, values 1 to 100 replace one another while they wait, so 101 saves
// give two writes: 0 and 100.
TEST(PositionSaver, BurstCoalescesAndFlushWaitsForTheWriteInFlight) {
    auto gate = std::make_shared<GatedWriter>();
    PositionSaver saver([gate](const PositionValue& v) { (*gate)(v); });

    saver.save({1, 0, 0});
    gate->wait_for_first_write();
    for (int i = 1; i <= 100; ++i) saver.save({1, 0, i});
    // The flush comes while the first write is still in flight: it must not overtake it.
    std::thread closing([&] { saver.flush(); });
    gate->release();
    closing.join();

    EXPECT_EQ(gate->written(), (std::vector<PositionValue>{{1, 0, 0}, {1, 0, 100}}));
    EXPECT_EQ(saver.last_saved(), (PositionValue{1, 0, 100}));
    // Nothing is pending here, so a second flush must not write the last value again.
    saver.flush();
    EXPECT_EQ(gate->written().size(), 2u);
}

// The writer throws on its first call only. The value 1 is lost rather than retried: the second
// call asserts that it receives position 2.
TEST(PositionSaver, FailedBackgroundWriteIsLoggedAndDropped) {
    LogCapture log("reader");
    std::atomic<int> calls = 0;
    PositionSaver saver([&](const PositionValue& v) {
        if (calls++ == 0) throw RuntimeError("disk full");
        EXPECT_EQ(v.position, 2);
    });
    // The handler may run on the saver's thread, so the list it fills is guarded, and the test
    // takes the same lock to read it.
    std::mutex reported_mutex;
    std::vector<std::string> reported;
    saver.set_failure_handler([&](const std::exception& error) {
        std::lock_guard lock(reported_mutex);
        reported.emplace_back(error.what());
    });
    saver.save({1, 0, 1});
    while (calls.load() == 0) std::this_thread::yield();
    saver.flush();  // waits for the failing write; nothing is left waiting after it
    // last_saved() stays empty because it reflects writes that succeeded, not values handed in.
    EXPECT_FALSE(saver.last_saved());
    saver.save_now({1, 0, 2});
    EXPECT_EQ(saver.last_saved(), (PositionValue{1, 0, 2}));
    EXPECT_TRUE(log.contains("Failed to save current position"));
    // The failure reaches whoever tells the user, with its reason.
    std::lock_guard lock(reported_mutex);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("disk full"), std::string::npos) << reported[0];
}

class ReaderPositionTest : public database::testing::DatabaseTest {
  protected:
    FakeView view;

    std::shared_ptr<FakeBook> book(OpenerArgs args = {}) {
        return make_book(paged_content(8),
                         DocumentUri("fakebook", "/books/novel.book", std::move(args)));
    }
    // Reads the row from the database rather than the reader's own copy, so it shows what was
    // really committed. The reader must have a stored record, as the optional is dereferenced
    // unchecked.
    std::pair<std::int64_t, std::int64_t> stored(EBookReader& reader) const {
        const auto& info = *reader.stored_document_info();
        const auto id = std::to_string(info.id);
        return {std::stoll(scalar("SELECT last_page FROM document_position_info WHERE id = " + id)),
                std::stoll(
                    scalar("SELECT last_position FROM document_position_info WHERE id = " + id))};
    }
};

TEST_F(ReaderPositionTest, CaretBurstSavesTheNewestPositionAndUnloadCommitsLast) {
    auto gate = std::make_shared<GatedWriter>();
    // Each value passes the gate and then reaches the real database, so one run checks both the
    // number of writes and the stored row.
    gate->forward_to(
        [](const PositionValue& v) { database::save_position(v.record_id, v.page, v.position); });
    EBookReader reader(
        view, std::make_unique<PositionSaver>([gate](const PositionValue& v) { (*gate)(v); }));
    reader.set_document(book());
    ASSERT_TRUE(reader.stored_document_info());
    reader.go_to_page(3);

    view.caret = 1;
    reader.save_current_position();
    gate->wait_for_first_write();
    // These 49 carets arrive while the first write is held; only 50 survives, which gives two
    // writes in total and the stored pair 3, 50.
    for (std::size_t caret = 2; caret <= 50; ++caret) {
        view.caret = caret;
        reader.save_current_position();
    }
    gate->release();
    reader.flush_position_saves();
    EXPECT_EQ(gate->written().size(), 2u);
    EXPECT_EQ(stored(reader), (std::pair<std::int64_t, std::int64_t>{3, 50}));
    EXPECT_EQ(reader.stored_document_info()->get_last_position(),
              (std::pair<std::int64_t, std::int64_t>{3, 50}));

    view.caret = 7;
    reader.save_current_position();  // may still wait on the pool when unload comes
    // The id is taken before unload so that the row can still be found once the document is gone.
    const auto record_id = reader.stored_document_info()->id;
    reader.go_to_page(5, 2);
    reader.unload();
    // Caret 7 on page 3 may still be queued when unload runs. If that older write landed last, the
    // row would read 3,7 instead of 5,2.
    EXPECT_EQ(
        scalar("SELECT last_page || ',' || last_position FROM document_position_info WHERE id = " +
               std::to_string(record_id)),
        "5,2");
}

TEST_F(ReaderPositionTest, ReopeningGoesBackUnlessThePageOrPositionIsGiven) {
    struct Case {
        const char* name;
        OpenerArgs args;
        long long page;
        std::size_t caret;
    };
    DocumentUri elsewhere("fakebook", "/books/other.book");
    const std::vector<Case> cases = {
        {"no arguments", {}, 4, 6},
        // A reading mode or a fallback alone is no jump.
        {"reading mode", {{"reading_mode", "1"}}, 4, 6},
        {"fallback", {{"fallback_uri", elsewhere.to_uri_string()}}, 4, 6},
        {"page", {{"page", "2"}}, 2, 0},
        {"position", {{"position", "3"}}, 0, 3},
    };
    // The cases share one database and one book path, so each first sitting moves to page 4,
    // position 6 again before the second reader opens the book. A given page starts at caret 0,
    // and a given position alone starts on page 0: neither is mixed with the stored pair.
    for (const auto& c : cases) {
        {
            EBookReader first(view);
            first.set_document(book(c.args));
            first.go_to_page(4, 6);
            first.unload();
        }
        EBookReader again(view);
        again.set_document(book(c.args));
        EXPECT_EQ(again.current_page(), c.page) << c.name;
        EXPECT_EQ(view.caret, c.caret) << c.name;
        again.unload();
    }
}

// Before a document is set there is no record to create. Afterwards, asking to get or create must
// return the one already found, so the book table still holds a single row.
TEST_F(ReaderPositionTest, BookRecordIsTheOneSetDocumentFound) {
    EBookReader reader(view);
    EXPECT_FALSE(reader.get_or_create_current_book_record());
    reader.set_document(book());
    const auto found = reader.current_book_record();
    ASSERT_TRUE(found);
    EXPECT_EQ(reader.get_or_create_current_book_record()->id, found->id);
    EXPECT_EQ(scalar("SELECT count(*) FROM book"), "1");

    // Position records stay off when the URI asks so.
    reader.unload();
    auto unsaved = make_book(paged_content(2), unsaved_uri("/books/quiet.book"));
    reader.set_document(unsaved);
    EXPECT_FALSE(reader.stored_document_info());
    EXPECT_FALSE(reader.current_book_record());
    // The one row is that of the first book; the unsaved one added none.
    EXPECT_EQ(scalar("SELECT count(*) FROM document_position_info"), "1");
}

}  // namespace
}  // namespace lexivore

/*
 * Opens scripted documents through the ladder and compares the calls a fake view recorded, as text
 * and in order. A test puts an action under a path; the format's factory or the book's read runs
 * it, and whatever it throws reaches the ladder, which answers with a message, a question or a
 * reopening. Steps the ladder wants to run later are held in a queue the test drains, and slow
 * reads are held until the test finishes or drops them. The registered formats, the action maps
 * and the debug flag are shared by the whole process, so they are reset around the tests.
 */
#include "lexivore/reader/open_ladder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "lexivore/database/recents.h"
#include "lexivore/document/errors.h"
#include "lexivore/identity.h"
#include "support/fake_view.h"
#include "support/log_capture.h"
#include "support/reader_fakes.h"
#include "unit/reader/database_fixture.h"

namespace lexivore {
namespace {

using namespace lexivore::testing;
using Calls = std::vector<std::string>;
using Action = std::function<void(const DocumentUri&)>;

// What the book at a path does when built and when read; nothing listed: it reads.
std::map<std::string, Action>& on_create() {
    // Kept in a function so the map exists on first use. It outlives a single test, which is why
    // the set-up empties it.
    static std::map<std::string, Action> actions;
    return actions;
}
std::map<std::string, Action>& on_read() {
    static std::map<std::string, Action> actions;
    return actions;
}

// A book whose reading can be scripted by its path.
class ScriptedBook : public FakeBook {
  public:
    using FakeBook::FakeBook;
    void read() override {
        // The action runs before the real read, so one that throws leaves the book unread, and one
        // that returns lets the read go on. The lookup ignores the format: the same path under two
        // formats shares one action.
        if (const auto found = on_read().find(uri().path); found != on_read().end())
            found->second(uri());
        FakeBook::read();
    }
};

// Builds a format whose books follow the scripts. The capabilities decide whether the ladder reads
// on the spot or hands the read to the window.
FormatInfo scripted_format(std::string format, DocumentCapability capabilities) {
    FormatInfo info;
    info.format = std::move(format);
    info.capabilities = capabilities;
    info.factory = [](const DocumentUri& uri) -> std::shared_ptr<BaseDocument> {
        // An exception here leaves the factory before any book exists, which lets a test tell a
        // failure to build from a failure to read.
        if (const auto found = on_create().find(uri.path); found != on_create().end())
            found->second(uri);
        return std::make_shared<ScriptedBook>(uri, paged_content(1));
    };
    return info;
}

template <class E>
Action fail_with(const std::string& message = "broken") {
    // The message is copied into the action, since the action is stored and runs long after this
    // call has returned.
    return [message](const DocumentUri&) { throw E(message); };
}

// Calls are recorded as the method's name with its arguments in brackets, so this is the whole
// text of one message. Several tests share it.
const std::string kNotFound =
    "notify_user(Document not found, Could not open Document.\nThe document does not exist.)";

class OpenLadderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Formats left by other tests would take part in the lookups, so the registry is emptied
        // before the two known formats go in.
        clear_document_formats_for_testing();
        // The two formats differ only in ASYNC_READ, so a difference in how they open comes from
        // that capability.
        register_document_format(scripted_format("ladder", DocumentCapability::NULL_CAPABILITY));
        register_document_format(scripted_format("slowladder", DocumentCapability::ASYNC_READ));
        on_create().clear();
        on_read().clear();
        // A reopening goes through the same ladder, as the window's does.
        view.on_open_uri = [this](const DocumentUri& uri, std::function<void()> callback) {
            reopened.push_back(uri);
            ladder.open(uri, std::move(callback));
        };
    }
    void TearDown() override { clear_document_formats_for_testing(); }

    // Runs the steps the ladder left for after the queued events, as the window's loop would.
    void run_queued() {
        // Each step is moved out and removed before it runs, because it may queue further steps
        // and so shift the vector. The loop goes on until those have run as well.
        while (!queued.empty()) {
            auto step = std::move(queued.front());
            queued.erase(queued.begin());
            step();
        }
    }

    // The view and the queue are declared before the ladder that uses them, so they are built
    // first and destroyed last.
    FakeView view;
    std::vector<std::function<void()>> queued;
    std::vector<DocumentUri> reopened;
    // No background reader is given, so the documents of this fixture are read inside open().
    // Delayed steps stay in the queue until run_queued().
    OpenLadder ladder{view, {.read_in_background = {}, .later = [this](std::function<void()> step) {
                                 queued.push_back(std::move(step));
                             }}};
};

TEST_F(OpenLadderTest, EachKindOfFailureShowsItsMessageAfterTheQueuedEventsThenUnloads) {
    // One failure and the full list of calls it must lead to. An empty action means that stage is
    // not scripted.
    struct Case {
        std::string path;
        std::string format = "ladder";
        Action read;
        Action create;
        Calls calls;
        View::MessageIcon icon = View::MessageIcon::Error;
    };
    const Calls unload{"unloadCurrentEbook()"};
    // Puts the message first and the unload after it, the order expected wherever a document had
    // started to open.
    const auto then_unload = [&](std::string message) {
        Calls calls{std::move(message)};
        calls.insert(calls.end(), unload.begin(), unload.end());
        return calls;
    };
    const std::vector<Case> cases = {
        {"missing", "ladder", fail_with<DocumentIOError>(), {}, then_unload(kNotFound)},
        {"restricted",
         "ladder",
         fail_with<DocumentRestrictedError>(),
         {},
         then_unload("notify_user(Document Restricted, Could not open Document.\nThe document is "
                     "restricted by the "
                     "publisher.)")},
        {"rar",
         "ladder",
         fail_with<EncryptedArchiveNotSupportedError>(),
         {},
         then_unload("notify_user(Encrypted Archive, Could not open the archive.\nEncrypted RAR "
                     "archives are not "
                     "supported. Extract the document from the archive and open it directly.)")},
        {"empty",
         "ladder",
         fail_with<ArchiveContainsNoDocumentsError>(),
         {},
         then_unload("notify_user(Archive contains no documents, Lexivore cannot open this archive "
                     "file.\nThe "
                     "archive contains no documents.)")},
        // The file is there: a converter that fails on it is no missing document.
        {"latex",
         "ladder",
         fail_with<DocumentConversionError>("Pandoc ended with status 64"),
         {},
         then_unload("notify_user(Conversion Failed, Could not open Document.\nThe document "
                     "could not be converted into a form Lexivore can read.)")},
        {"damaged",
         "ladder",
         fail_with<ValueError>(),
         {},
         then_unload("notify_user(Error Opening Document, Could not open file\n.Either the file  "
                     "has been damaged "
                     "during download, or it has been corrupted in some other way.)")},
        {"converted",
         "ladder",
         [](const DocumentUri& uri) {
             // The book asks to be replaced by a document of a format nobody registered, so the
             // failure comes from resolving the second document and is shown as a warning, not an
             // error.
             throw ChangeDocument(uri, DocumentUri("nosuch", "x"), "converted");
         },
         {},
         then_unload("notify_user(Unsupported Document Format, The format of the given document is "
                     "not supported "
                     "by Lexivore.)"),
         View::MessageIcon::Warning},
        // A failure of building the document is not the reader's: it is an unknown error.
        {"odd",
         "ladder",
         {},
         [](const DocumentUri&) { throw std::runtime_error("odd"); },
         then_unload("notify_user(Error Openning Document, Could not open document.\nAn unknown "
                     "error occurred "
                     "while loading the file.)")},
        {"thrown",
         "ladder",
         {},
         [](const DocumentUri&) { throw 42; },
         then_unload("notify_user(Error Openning Document, Could not open document.\nAn unknown "
                     "error occurred "
                     "while loading the file.)")},
        // Nothing was opened, so nothing is unloaded.
        {"book",
         "nosuch",
         {},
         {},
         {"notify_user(Failed to open document, The document you are trying to open could not be "
          "opened in "
          "Lexivore.)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The paths differ from case to case, so actions left by earlier cases do not interfere.
        if (c.read) on_read()[c.path] = c.read;
        if (c.create) on_create()[c.path] = c.create;
        view.clear_calls();
        view.message_icons.clear();

        ladder.open(DocumentUri(c.format, c.path));
        // Nothing may be shown while open() is still running; the message and the unload appear
        // only once the queue is drained.
        EXPECT_EQ(view.calls, Calls{});
        run_queued();
        EXPECT_EQ(view.calls, c.calls);
        // The list has one entry, so this also checks that a failure shows a single message.
        EXPECT_EQ(view.message_icons, std::vector<View::MessageIcon>{c.icon});
    }
}

TEST_F(OpenLadderTest, PasswordIsAskedAgainAfterAWrongOneUntilRightOrCancelled) {
    on_read()["locked"] = [](const DocumentUri& uri) {
        // A missing key differs from "right" too, so the first attempt fails like a wrong password
        // does.
        if (uri.view_args.decryption_key != "right") throw DocumentEncryptedError();
    };
    // The answers the user gives in turn, where an empty one means the question was cancelled, and
    // the passwords the reopenings are expected to carry.
    struct Case {
        std::deque<std::optional<std::string>> passwords;
        Calls calls;
        std::vector<std::string> tried;
    };
    const std::string wrong =
        "notify_user(Incorrect Password, The password you provided is incorrect.\nPlease try again "
        "with the "
        "correct password.)";
    // This text is made from a URI without a key, yet it must match the reopenings that carry one.
    // The passwords are therefore checked through the reopened URIs further down.
    const std::string uri = DocumentUri("ladder", "locked").to_uri_string();
    const std::string opened = "load_document(" + uri + ", " + uri + ")";
    // In the first case the user is asked, "wrong" is tried through a reopening, the message
    // appears, and the second question leads to "right" and the load. The message about a wrong
    // password is missing from the second case because no password was tried before the cancel.
    const std::vector<Case> cases = {
        {{"wrong", "right"},
         {"get_password_from_user()", "open_uri(" + uri + ")", wrong, "get_password_from_user()",
          "open_uri(" + uri + ")", opened},
         {"wrong", "right"}},
        {{std::nullopt}, {"get_password_from_user()"}, {}},
        {{"wrong", std::nullopt},
         {"get_password_from_user()", "open_uri(" + uri + ")", wrong, "get_password_from_user()"},
         {"wrong"}},
    };
    for (const auto& c : cases) {
        view.clear_calls();
        view.password_answers = c.passwords;
        reopened.clear();

        ladder.open(DocumentUri("ladder", "locked"));
        run_queued();
        EXPECT_EQ(view.calls, c.calls);
        std::vector<std::string> tried;
        for (const auto& again : reopened) {
            tried.push_back(again.view_args.decryption_key.value_or("<none>"));
            // The mark stays "1" on the second reopening as well: it tells that a password was
            // tried and does not count up.
            EXPECT_EQ(again.view_args.n_attempts, "1");
        }
        EXPECT_EQ(tried, c.tried);
        // An answer left over would mean the user was asked fewer times than expected.
        EXPECT_TRUE(view.password_answers.empty());
    }
}

TEST_F(OpenLadderTest, AnArchiveWithSeveralDocumentsOpensTheMemberChosen) {
    on_read()["bundle.zip"] = [](const DocumentUri& uri) {
        // Only an archive URI without a member fails, so the reopening with the chosen member
        // loads normally.
        if (!uri.view_args.member) throw ArchiveContainsMultipleDocuments({"a.epub", "b.epub"});
    };
    const std::string choice =
        "get_choice_from_user(Multiple documents found, Documents, a.epub|b.epub)";
    const DocumentUri archive("ladder", "bundle.zip");

    // Answers are positions counted from zero, so 1 picks "b.epub".
    view.choice_answers = {1};
    ladder.open(archive);
    // Stops the test here if nothing was reopened, since the next line reads the first entry. The
    // reopening has already happened without draining the queue.
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0].view_args.member, "b.epub");
    EXPECT_EQ(view.calls, (Calls{choice, "open_uri(" + archive.to_uri_string() + ")",
                                 "load_document(" + archive.to_uri_string() + ", " +
                                     archive.to_uri_string() + ")"}));

    view.clear_calls();
    // Cancelling the choice ends the opening: no message, no unload and no reopening.
    view.choice_answers = {std::nullopt};
    ladder.open(archive);
    run_queued();
    EXPECT_EQ(view.calls, Calls{choice});
}

TEST_F(OpenLadderTest, SlowFormatsAreReadThroughTheWindowAndComeBackToTheLadder) {
    // Holds the three functions the ladder hands over for a slow read: the read itself, what to do
    // when it ends, and what to do when nobody waits for it any more.
    std::vector<std::tuple<OpenLadder::Read, OpenLadder::ReadDone, OpenLadder::ReadDropped>>
        waiting;
    // No function for later steps is given, so the messages are expected straight after the read
    // has finished, without a queue to drain.
    const OpenLadder slow(view, {.read_in_background =
                                     [&](OpenLadder::Read read, OpenLadder::ReadDone done,
                                         OpenLadder::ReadDropped dropped) {
                                         waiting.emplace_back(std::move(read), std::move(done),
                                                              std::move(dropped));
                                     },
                                 .later = {},
                                 .lists_changed = {}});
    // Plays the window's part: runs the waiting read and reports its result, or its exception with
    // an empty result.
    const auto finish = [&] {
        ASSERT_EQ(waiting.size(), 1u);
        // The functions are moved out and the list is emptied before anything runs, so a read
        // started by the finishing step would find the list free.
        auto [read, done, dropped] = std::move(waiting.front());
        waiting.clear();
        UriResolver::Result result;
        try {
            result = read();
        } catch (...) {
            // The exception is handed over as a pointer because the read may run on another thread
            // in the window; the ladder then answers it as it does a failed direct read.
            done({}, std::current_exception());
            return;
        }
        done(std::move(result), nullptr);
    };
    const DocumentUri book("slowladder", "book");
    int called_back = 0;
    slow.open(book, [&] { ++called_back; });
    // Until the read has finished, the view must not be touched.
    EXPECT_EQ(view.calls, Calls{});
    finish();
    EXPECT_EQ(view.calls,
              Calls{"load_document(" + book.to_uri_string() + ", " + book.to_uri_string() + ")"});
    EXPECT_EQ(called_back, 1);

    view.clear_calls();
    on_read()["gone"] = fail_with<DocumentIOError>();
    slow.open(DocumentUri("slowladder", "gone"), [&] { ++called_back; });
    finish();
    EXPECT_EQ(view.calls, (Calls{kNotFound, "unloadCurrentEbook()"}));
    // The count stays at 1 from the first opening: the callback is for success only.
    EXPECT_EQ(called_back, 1);

    // A fast format never waits.
    view.clear_calls();
    slow.open(DocumentUri("ladder", "book"));
    EXPECT_TRUE(waiting.empty());
    EXPECT_EQ(view.count("load_document"), 1u);

    // The user gave up waiting: nothing is shown, but a failure is still logged.
    view.clear_calls();
    LogCapture log("gui.book_viewer.loader");
    // The path still fails when read, but the read is never run here. The test calls the drop
    // function directly with each outcome.
    slow.open(DocumentUri("slowladder", "gone"));
    ASSERT_EQ(waiting.size(), 1u);
    auto& dropped = std::get<2>(waiting.front());
    // A null pointer says the abandoned read ended well, which is not worth a log entry.
    dropped(nullptr);
    EXPECT_FALSE(log.contains("given up"));
    // The outer error wraps the real cause. The log must show both, as the outer text alone does
    // not tell why the read failed.
    dropped(std::make_exception_ptr(ResourceDoesNotExist(
        "Failed to load document", std::make_exception_ptr(DocumentIOError("no such file")))));
    EXPECT_TRUE(log.contains("Failed to open document after the wait was given up")) << log.text();
    EXPECT_TRUE(log.contains("no such file")) << log.text();
    EXPECT_EQ(view.calls, Calls{});
}

TEST_F(OpenLadderTest, AFailureAfterTheReadIsAnsweredLikeAFailedRead) {
    // The reader's install fails (a page past the last one, a failed commit), in debug mode
    // too: one message, the unload, and nothing raised to the caller.
    const bool debug = app.debug;
    // The flag is global, so its old value is put back before the checks. EXPECT_NO_THROW does not
    // leave the test on failure, so the restoring line is still reached.
    app.debug = true;
    view.on_load_document = [] { throw PaginationError("Page 9 is out of range"); };
    int called_back = 0;
    EXPECT_NO_THROW(ladder.open(DocumentUri("ladder", "book"), [&] { ++called_back; }));
    run_queued();
    app.debug = debug;
    const std::string uri = DocumentUri("ladder", "book").to_uri_string();
    // The load is recorded although it threw, which shows the failure came after a successful
    // read.
    EXPECT_EQ(view.calls, (Calls{"load_document(" + uri + ", " + uri + ")",
                                 "notify_user(Error Openning Document, Could not open "
                                 "document.\nAn unknown error occurred while loading the file.)",
                                 "unloadCurrentEbook()"}));
    // The callback must not run when the load fails, or the caller would take the document for
    // opened.
    EXPECT_EQ(called_back, 0);

    // A read failure in debug mode is not raised again either.
    view.clear_calls();
    view.on_load_document = {};
    on_read()["damaged"] = fail_with<ValueError>();
    app.debug = true;
    EXPECT_NO_THROW(ladder.open(DocumentUri("ladder", "damaged")));
    app.debug = debug;
    run_queued();
    EXPECT_EQ(view.count("notify_user"), 1u);
}

// Uses a real test database, because removing a list entry is checked by reading the lists back.
class OpenLadderListsTest : public database::testing::DatabaseTest {
  protected:
    void SetUp() override {
        // The database is prepared first, then the formats. The action map is shared with the
        // other tests and has to be emptied here too.
        DatabaseTest::SetUp();
        clear_document_formats_for_testing();
        register_document_format(scripted_format("ladder", DocumentCapability::NULL_CAPABILITY));
        on_read().clear();
        on_read()["gone.txt"] = fail_with<DocumentIOError>();
    }
    void TearDown() override { clear_document_formats_for_testing(); }
};

TEST_F(OpenLadderListsTest, AMissingDocumentFromAListIsRemovedFromTheListsWhenTheUserSaysYes) {
    const std::string question =
        "get_confirmation_from_user(Remove from lists?, Failed to open document.\nWould you like "
        "to remove its "
        "entry from the 'recent documents' and 'pinned documents' lists?)";
    // The refusal runs first and leaves its entries in place. The second pass adds the same
    // document again and must still end with empty lists, so no duplicate may remain.
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        DocumentUri listed("ladder", "gone.txt");
        // The hash is given as already known to be absent, so listing the document does not try to
        // read the missing file.
        auto hash = database::ContentHash::known(std::nullopt);
        const database::DocumentIdentity identity{listed, "Gone", hash};
        database::add_to_recents(identity);
        database::pin(identity);
        // This mark tells the ladder that the document was chosen from a list, which is what
        // brings up the question.
        listed.view_args.from_list = true;
        FakeView view;
        view.confirmation_answers = {remove};
        std::vector<std::function<void()>> queued;
        int lists_rebuilt = 0;
        const OpenLadder ladder(
            view, {.read_in_background = {},
                   .later = [&](std::function<void()> step) { queued.push_back(step); },
                   .lists_changed = [&] { ++lists_rebuilt; }});

        ladder.open(listed);
        // Walks the queue once without removing steps, which holds only as long as no step queues
        // another.
        for (const auto& step : queued) step();
        // The question comes first: the message waits for the events queued before it.
        EXPECT_EQ(view.calls, (Calls{question, kNotFound, "unloadCurrentEbook()"}));
        EXPECT_EQ(database::get_recents().size(), remove ? 0u : 1u);
        EXPECT_EQ(database::get_pinned().size(), remove ? 0u : 1u);
        // The File menu's lists follow the database.
        EXPECT_EQ(lists_rebuilt, remove ? 1 : 0);
    }

    // Opened otherwise, the lists are not mentioned.
    FakeView view;
    // Neither the list mark nor any of the functions is given here, so no question is asked and
    // the message follows at once.
    OpenLadder(view).open(DocumentUri("ladder", "gone.txt"));
    EXPECT_EQ(view.calls, (Calls{kNotFound, "unloadCurrentEbook()"}));
}

}  // namespace
}  // namespace lexivore

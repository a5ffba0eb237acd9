/*
 * Pins down how a Signal behaves: which receivers a send reaches, what it returns and when a
 * connection ends. A receiver may take the sender, the payload, both or neither; send() returns
 * how many were called or, for a signal with a result type, their values. connect() gives a
 * Connection that ends with its scope, while connect_strong() gives an id that has to be
 * disconnected explicitly. Two tests use threads to check that sending may overlap with connecting
 * and disconnecting.
 */
#include "lexivore/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace lexivore::signals {
namespace {

struct Moved {
    int position = 0;
};

// Signals live for the whole process, so each test has its own.
constinit Signal<Moved> filtered{"test/filtered"};
constinit Signal<NoPayload> owned{"test/owned"};
constinit Signal<NoPayload> racing{"test/racing"};
constinit Signal<NoPayload> scoped{"test/scoped"};
constinit Signal<NoPayload, bool> answers{"test/answers"};
constinit Signal<NoPayload> failing{"test/failing"};
// The error policy is fixed per signal at construction; without this argument a receiver's
// exception leaves send().
constinit Signal<NoPayload> guarded{"test/guarded", ReceiverErrors::LogAndContinue};
constinit Signal<NoPayload> strong{"test/strong"};
constinit Signal<NoPayload> self_ending{"test/self_ending"};
constinit Signal<Moved> busy{"test/busy"};

TEST(Signals, SenderFilterSelectsReceivers) {
    // Only the addresses matter: a sender is compared by pointer, and the values are never read.
    int reader = 0, other = 0;
    std::vector<std::pair<std::string, int>> calls;
    auto from_reader = filtered.connect(
        [&](Sender s, const Moved& m) {
            EXPECT_EQ(s, &reader);
            calls.emplace_back("reader", m.position);
        },
        &reader);
    auto from_any = filtered.connect([&](const Moved&) {}, kAnySender);
    auto any_sender = filtered.connect([&](Sender) { calls.emplace_back("any", 0); });

    // The receiver bound to &reader is skipped, which leaves two. Only one of those records its
    // call, so the count is 2 but the list has one entry.
    EXPECT_EQ(filtered.send(&other, {7}), 2u);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>{{"any", 0}}));
    calls.clear();
    EXPECT_EQ(filtered.send(&reader, {3}), 3u);
    // Receivers run in the order they were connected, so "reader" comes before "any".
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>{{"reader", 3}, {"any", 0}}));
    calls.clear();
    // No sender reaches only the receivers of any sender.
    EXPECT_EQ(filtered.send(), 2u);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(Signals, NoReceiversIsNormal) {
    // Local to the test, so no other test can have connected a receiver to it.
    static constinit Signal<NoPayload> lonely{"test/lonely"};
    static constinit Signal<NoPayload, int> lonely_values{"test/lonely_values"};
    EXPECT_EQ(lonely.send(), 0u);
    EXPECT_TRUE(lonely_values.send().empty());
}

TEST(Signals, DestroyedOwnerIsNotCalled) {
    struct Owner {
        int* calls;
        Connection connection;
        // The receiver captures this, so an Owner must stay at one address, which the unique_ptr
        // below ensures. The connection is the last member and is therefore destroyed first,
        // before anything the receiver uses.
        explicit Owner(int* c) : calls(c), connection(owned.connect([this] { ++*calls; })) {}
    };
    int calls = 0;
    auto owner = std::make_unique<Owner>(&calls);
    owned.send();
    owner.reset();
    owned.send();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(owned.receiver_count(), 0u);
}

TEST(Signals, DisconnectWaitsForACallRunningOnAnotherThread) {
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    auto connection = racing.connect([&] {
        // Tells the main thread that the receiver is running; without that wait, disconnect()
        // could come first and there would be no call to wait for. A promise can be set only once,
        // so the last send would throw if the receiver were still connected.
        entered.set_value();
        // Keeps the call running long enough for disconnect() to meet it; had disconnect()
        // returned at once, finished would still be false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    std::thread sender([] { racing.send(); });
    entered.get_future().wait();
    connection.disconnect();
    // The owner may now be destroyed: its receiver is no longer running anywhere.
    EXPECT_TRUE(finished);
    sender.join();
    racing.send();
}

TEST(Signals, ScopedConnectionEndsOnException) {
    int calls = 0;
    try {
        // Stack unwinding destroys this connection before the catch block is entered.
        auto during = scoped.connect([&] { ++calls; });
        scoped.send();
        throw std::runtime_error("load failed");
    } catch (const std::runtime_error&) {
    }
    scoped.send();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(scoped.receiver_count(), 0u);
}

TEST(Signals, SendReturnsEveryReceiversValue) {
    const auto all_true = [](const std::vector<bool>& v) {
        return std::all_of(v.begin(), v.end(), [](bool b) { return b; });
    };
    // all_of is true for an empty list, so having no receivers counts as consent, while a single
    // false is enough to refuse.
    EXPECT_TRUE(all_true(answers.send()));  // no receivers: the page is turned
    auto yes = answers.connect([] { return true; });
    EXPECT_EQ(answers.send(), std::vector<bool>{true});
    auto no = answers.connect([](Sender) { return false; });
    auto values = answers.send();
    EXPECT_EQ(values.size(), 2u);
    EXPECT_FALSE(all_true(values));
}

TEST(Signals, ReceiverErrorReachesTheSender) {
    int later = 0;
    auto bad = failing.connect([] { throw std::logic_error("receiver broke"); });
    auto after = failing.connect([&] { ++later; });
    // The exception ends the send at once, so the receiver connected after the bad one is not
    // reached.
    EXPECT_THROW(failing.send(), std::logic_error);
    EXPECT_EQ(later, 0);

    // Where each receiver is wrapped, the error is logged and the others still run.
    auto bad2 = guarded.connect([] { throw std::logic_error("receiver broke"); });
    auto after2 = guarded.connect([&] { ++later; });
    EXPECT_NO_THROW(guarded.send());
    EXPECT_EQ(later, 1);
}

TEST(Signals, StrongConnectionLastsUntilDisconnected) {
    int calls = 0;
    ConnectionId id;
    {
        // The local pointer is gone before the first send, so only the copy inside the receiver
        // keeps the counter alive. Reaching 2 shows that the signal owns the receiver.
        auto counter = std::make_shared<int>(0);
        id = strong.connect_strong([counter, &calls] { calls = ++*counter; });
    }
    strong.send();
    strong.send();
    EXPECT_EQ(calls, 2);
    strong.disconnect(id);
    strong.disconnect(id);  // twice is harmless
    strong.send();
    EXPECT_EQ(calls, 2);
}

TEST(Signals, ReceiverMayDisconnectItself) {
    int calls = 0;
    Connection self;
    // The lambda refers to self, which is why it is declared first and assigned afterwards.
    // Disconnecting from inside the receiver must not wait for the running call, as it does from
    // another thread, or the send would never finish.
    self = self_ending.connect([&] {
        ++calls;
        self.disconnect();
    });
    self_ending.send();
    self_ending.send();
    EXPECT_EQ(calls, 1);
}

TEST(Signals, ConnectionSetDropsAll) {
    static constinit Signal<NoPayload> service_signal{"test/service"};
    int calls = 0;
    ConnectionSet set;
    // The set takes over the temporary Connection, which would otherwise end with this statement.
    set.add(service_signal.connect([&] { ++calls; }));
    set.add(service_signal.connect([&] { ++calls; }));
    set.clear();
    service_signal.send();
    EXPECT_EQ(calls, 0);
}

TEST(Signals, SendingAndConnectingFromManyThreads) {
    std::atomic<int> calls{0};
    auto permanent = busy.connect([&](const Moved& m) { calls += m.position; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Adds and drops a receiver on every pass, so the receiver list changes while
                // other threads are sending.
                auto transient = busy.connect([] {});
                busy.send(nullptr, {1});
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads each send 500 times with position 1, and no send may miss the permanent
    // receiver: 4 * 500 = 2000.
    EXPECT_EQ(calls, 2000);
    EXPECT_EQ(busy.receiver_count(), 1u);
}

TEST(Signals, TableIdsAreUniqueAndFound) {
    std::set<std::string_view> ids;
    // insert() reports false for an id already seen, and the failure message then names the
    // duplicate.
    for (const auto* s : all_signals()) EXPECT_TRUE(ids.insert(s->id()).second) << s->id();
    EXPECT_EQ(find_signal("tts/should-auto-navigate-to-next-page"),
              &should_auto_navigate_to_next_page);
    // The id and the variable name differ here; lookup goes by the id text alone.
    EXPECT_EQ(find_signal("caret/location_change"), &reading_position_change);
    EXPECT_EQ(find_signal("speech-engine.state-changed"), &speech_engine_state_changed);
    EXPECT_EQ(find_signal("app/unknown"), nullptr);
    // This count has to change whenever a signal is added to or removed from the table.
    EXPECT_EQ(ids.size(), 18u);
}

}  // namespace
}  // namespace lexivore::signals

// Named signals: the one process-wide namespace of publish-and-subscribe signals through which
// areas that must not know each other talk. Ids are "area/event" (three use a hyphen or a dot).
//
// A signal is declared once, at namespace scope, as a constinit variable named as in the system
// (`reader_page_changed`); its payload is a struct named after the variable in CapWords whose
// fields are the payload keywords, optional ones as std::optional, NoPayload when there is none.
// Senders are identities: a receiver's sender filter compares addresses, kAnySender matches all.
//
// Lifetimes: `connect` returns a Connection that disconnects when destroyed, so a receiver owned
// by an object ends with it (keep the Connection as the object's last member, or disconnect in
// its destructor). Once a Connection is gone its receiver is never called again, also from other
// threads: the disconnect waits for calls already running elsewhere. `connect_strong` is for
// stand-alone callables that live until `disconnect` or the end of the process.
//
// Sending is synchronous on the sending thread and safe from any thread, as is connecting. A
// receiver's exception reaches the sender and the remaining receivers are not called, except on
// signals declared with ReceiverErrors::LogAndContinue ("app/shuttingdown").
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lexivore::signals {

using Sender = const void*;
inline constexpr Sender kAnySender = nullptr;

struct NoPayload {};

enum class ReceiverErrors { Propagate, LogAndContinue };

using ConnectionId = std::uint64_t;

class SignalBase;

namespace detail {

// One receiver, shared by the signal's list and by the calls in flight.
class Slot {
public:
    Slot(ConnectionId id, Sender filter) : id_(id), filter_(filter) {}
    virtual ~Slot() = default;
    ConnectionId id() const { return id_; }
    bool accepts(Sender sender) const { return filter_ == kAnySender || filter_ == sender; }
    // Marks the slot dead, then waits for calls on other threads to end.
    void close();

private:
    friend class CallGuard;
    ConnectionId id_;
    Sender filter_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int in_flight_ = 0;
    bool alive_ = true;
};

// Counts one call in flight; false when the slot was closed before the call could start.
class CallGuard {
public:
    explicit CallGuard(Slot& slot);
    ~CallGuard();
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    explicit operator bool() const { return entered_; }

private:
    Slot& slot_;
    bool entered_;
};

void log_receiver_error(std::string_view id, std::exception_ptr error);

}  // namespace detail

// The untyped part of every signal: its id and its list of receivers.
class SignalBase {
public:
    constexpr explicit SignalBase(std::string_view id,
                                  ReceiverErrors errors = ReceiverErrors::Propagate)
        : id_(id), errors_(errors) {}
    SignalBase(const SignalBase&) = delete;
    SignalBase& operator=(const SignalBase&) = delete;

    std::string_view id() const { return id_; }
    // Removes a connection; unknown or already removed ids are ignored.
    void disconnect(ConnectionId id) const;
    std::size_t receiver_count() const;

protected:
    ConnectionId add(std::shared_ptr<detail::Slot> slot) const;
    ConnectionId next_id() const;
    std::vector<std::shared_ptr<detail::Slot>> receivers_for(Sender sender) const;
    ReceiverErrors errors() const { return errors_; }

private:
    struct Core;
    Core& core() const;

    std::string_view id_;
    ReceiverErrors errors_;
    // Made on first use and never freed, so a signal may be used during static destruction.
    mutable std::atomic<Core*> core_{nullptr};
};

// Removes its connection when destroyed (or at `disconnect`).
class [[nodiscard]] Connection {
public:
    Connection() = default;
    Connection(const SignalBase* signal, ConnectionId id) : signal_(signal), id_(id) {}
    Connection(Connection&& other) noexcept
        : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            signal_ = std::exchange(other.signal_, nullptr);
            id_ = other.id_;
        }
        return *this;
    }
    ~Connection() { disconnect(); }

    void disconnect() {
        if (signal_ != nullptr) std::exchange(signal_, nullptr)->disconnect(id_);
    }
    bool connected() const { return signal_ != nullptr; }

private:
    const SignalBase* signal_ = nullptr;
    ConnectionId id_ = 0;
};

// The connections of one owner, dropped together (a service whose registration failed).
class ConnectionSet {
public:
    void add(Connection connection) { connections_.push_back(std::move(connection)); }
    void clear() { connections_.clear(); }
    std::size_t size() const { return connections_.size(); }

private:
    std::vector<Connection> connections_;
};

template <class Payload, class Result = void>
class Signal : public SignalBase {
public:
    using Receiver = std::function<Result(Sender, const Payload&)>;
    // What `send` answers: the receivers' values, or for void signals how many were called.
    using SendResult = std::conditional_t<std::is_void_v<Result>, std::size_t, std::vector<Result>>;

    using SignalBase::SignalBase;

    // Receivers may take (sender, payload), (sender), (payload) or nothing.
    template <class F>
    Connection connect(F&& receiver, Sender sender_filter = kAnySender) const {
        return Connection(this, connect_strong(std::forward<F>(receiver), sender_filter));
    }

    template <class F>
    ConnectionId connect_strong(F&& receiver, Sender sender_filter = kAnySender) const {
        return add(std::make_shared<TypedSlot>(next_id(), sender_filter,
                                               adapt(std::forward<F>(receiver))));
    }

    SendResult send(Sender sender = kAnySender, const Payload& payload = {}) const {
        SendResult result{};
        for (const auto& slot : receivers_for(sender)) {
            detail::CallGuard guard(*slot);
            if (!guard) continue;
            auto& typed = static_cast<TypedSlot&>(*slot);
            if (errors() == ReceiverErrors::Propagate) {
                call(typed, sender, payload, result);
            } else {
                try {
                    call(typed, sender, payload, result);
                } catch (...) {
                    detail::log_receiver_error(id(), std::current_exception());
                }
            }
        }
        return result;
    }

private:
    struct TypedSlot : detail::Slot {
        TypedSlot(ConnectionId id, Sender filter, Receiver fn)
            : detail::Slot(id, filter), receiver(std::move(fn)) {}
        Receiver receiver;
    };

    static void call(TypedSlot& slot, Sender sender, const Payload& payload, SendResult& result) {
        if constexpr (std::is_void_v<Result>) {
            slot.receiver(sender, payload);
            ++result;
        } else {
            result.push_back(slot.receiver(sender, payload));
        }
    }

    template <class F>
    static Receiver adapt(F&& f) {
        using Fn = std::decay_t<F>;
        if constexpr (std::is_invocable_v<Fn&, Sender, const Payload&>) {
            return Receiver(std::forward<F>(f));
        } else if constexpr (std::is_invocable_v<Fn&, Sender>) {
            return [f = Fn(std::forward<F>(f))](Sender s, const Payload&) mutable -> Result {
                return static_cast<Result>(f(s));
            };
        } else if constexpr (std::is_invocable_v<Fn&, const Payload&>) {
            return [f = Fn(std::forward<F>(f))](Sender, const Payload& p) mutable -> Result {
                return static_cast<Result>(f(p));
            };
        } else {
            static_assert(std::is_invocable_v<Fn&>,
                          "a receiver takes (sender, payload), (sender), (payload) or nothing");
            return [f = Fn(std::forward<F>(f))](Sender, const Payload&) mutable -> Result {
                return static_cast<Result>(f());
            };
        }
    }
};

// ---------------------------------------------------------------------------------------------
// The signals of the program. All ids live here, in the one namespace, so that every sender and
// receiver is built against one list; the types of later areas appear only as pointers.

}  // namespace lexivore::signals

namespace lexivore::document {
class BasePage;
class Section;
}  // namespace lexivore::document
namespace lexivore::text_to_speech {
class TextToSpeechService;
}
namespace lexivore::speechdriver {
enum class SynthState : int;  // ready 0, busy 1, paused 2; defined with the engine contract
}

namespace lexivore::signals {

// Start-up and shutdown. "app/booting" and "app/starting" come before the GUI exists; the
// others have the application object (or, for "app/window_shown", the main window) as sender.
inline constinit Signal<NoPayload> app_booting{"app/booting"};
inline constinit Signal<NoPayload> app_starting{"app/starting"};
inline constinit Signal<NoPayload> app_started{"app/started"};
inline constinit Signal<NoPayload> app_window_shown{"app/window_shown"};
// May come twice; one failing receiver must not keep the others from shutting down.
inline constinit Signal<NoPayload> app_shuttingdown{"app/shuttingdown",
                                                    ReceiverErrors::LogAndContinue};

// The reader (sender: the EBookReader).
inline constinit Signal<NoPayload> reader_book_loaded{"reader/loaded"};
inline constinit Signal<NoPayload> reader_book_unloaded{"reader/unloaded"};
struct ReaderPageChanged {
    document::BasePage* current = nullptr;
    document::BasePage* prev = nullptr;  // always none
};
inline constinit Signal<ReaderPageChanged> reader_page_changed{"reader/page_changed"};
struct ReaderSectionChanged {
    document::Section* active = nullptr;
};
inline constinit Signal<ReaderSectionChanged> reader_section_changed{"reader/section_changed"};

// A settings page stored its section (sender: the page).
struct ConfigUpdated {
    std::string section;
};
inline constinit Signal<ConfigUpdated> config_updated{"config/updated"};

// A jump to a position of the page (sender: always the main window).
struct ReadingPositionChange {
    std::size_t position = 0;
    std::optional<std::string> tts_speech_prefix;
    std::optional<std::string> text_to_announce;
};
inline constinit Signal<ReadingPositionChange> reading_position_change{"caret/location_change"};

// The local server process is about to serve (sender: its root web application).
inline constinit Signal<NoPayload> local_server_booting{"local_server/booting"};

// Speech (sender: the main window).
struct SpeechEngineStateChanged {
    text_to_speech::TextToSpeechService* service = nullptr;
    speechdriver::SynthState state{};
};
inline constinit Signal<SpeechEngineStateChanged> speech_engine_state_changed{
    "speech-engine.state-changed"};
// Every receiver answers; the page is turned only when all answers are true (none: turned).
inline constinit Signal<NoPayload, bool> should_auto_navigate_to_next_page{
    "tts/should-auto-navigate-to-next-page"};
struct RestartSpeech {
    std::size_t start_speech_from = 0;
    std::optional<std::string> speech_prefix;
};
inline constinit Signal<RestartSpeech> restart_speech{"tts/restart-speech"};

// OCR of a page or an image file (sender: the main window).
inline constinit Signal<NoPayload> ocr_started{"ocr-started"};
struct OcrEnded {
    bool isfaulted = false;
};
inline constinit Signal<OcrEnded> ocr_ended{"ocr-ended"};

// Bookshelf providers after a change (sender: the provider); bookshelf window process only.
struct SourcesUpdated {
    std::optional<bool> update_sources;
    std::optional<bool> update_items;
};
inline constinit Signal<SourcesUpdated> sources_updated{"bookshelf/source_updated"};

// Every signal above, for look-up by id.
const std::vector<const SignalBase*>& all_signals();
const SignalBase* find_signal(std::string_view id);

}  // namespace lexivore::signals

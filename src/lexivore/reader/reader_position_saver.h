// The reading position's save: values taken on the GUI thread, written by one serial saver on
// the shared worker pool that keeps only the newest value still waiting. A burst of caret moves
// therefore costs at most the write in flight plus one more, and the values commit in the order
// they were taken, so an older position never overwrites a newer one.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace lexivore {

struct PositionValue {
    std::int64_t record_id = 0;
    std::int64_t page = 0;
    std::int64_t position = 0;
    friend bool operator==(const PositionValue&, const PositionValue&) = default;
};

class PositionSaver {
  public:
    // Writes one value, durable when it returns.
    using Writer = std::function<void(const PositionValue&)>;

    // No writer: the reader database's position save by record id.
    explicit PositionSaver(Writer writer = {});
    // Waits for the write in flight; what is still waiting is left to flush().
    ~PositionSaver();
    PositionSaver(const PositionSaver&) = delete;
    PositionSaver& operator=(const PositionSaver&) = delete;

    // Replaces the waiting value and makes sure a write is queued on the pool. Never blocks on
    // a write. A failed background write is logged and the value dropped.
    void save(const PositionValue& value);
    // Waits for the write in flight, then writes the waiting value on the calling thread. Call
    // it before any save of one's own that must come last (closing, restart, shutdown). Write
    // errors reach the caller.
    void flush();
    // A save that must come last: it replaces the waiting value and is written by flush().
    void save_now(const PositionValue& value);
    // The value written last, for the reader's copy of its record.
    std::optional<PositionValue> last_saved() const;

    // Called on the writing thread after each background write that failed (a full disk), once
    // it is logged; whoever tells the user decides how often.
    using FailureHandler = std::function<void(const std::exception&)>;
    void set_failure_handler(FailureHandler handler);

  private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace lexivore

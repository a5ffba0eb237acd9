// A cancellation flag that can be shared with another process. It is backed by an eventfd that
// is never read, so it stays readable once set; copies (and a child that inherited the
// descriptor) refer to the same flag.
#pragma once

#include <memory>

namespace lexivore {

class CancellationToken {
public:
    // A fresh, clear flag with its own eventfd (close-on-exec).
    CancellationToken();
    // The flag behind a descriptor this process inherited; the token takes ownership.
    static CancellationToken adopt_fd(int fd);

    void request_cancellation() const;
    bool is_cancellation_requested() const;
    // Clears the flag for the copies in this process. Only for the owner of a descriptor it
    // made, between two pieces of work (a persistent worker's requests): a child's own copies
    // keep what they saw.
    void reset() const;

    // The eventfd itself: readable once cancellation is requested (for poll).
    int fd() const;

private:
    struct State;
    explicit CancellationToken(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace lexivore

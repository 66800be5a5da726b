#pragma once

// A one-time event on the main thread that tasks can wait for: a waiting task resumes once it is
// opened, or at once with TaskCancelled when it is cancelled meanwhile.

#include <utility>
#include <vector>

#include "Brenlo/platform/Task.h"

namespace brenlo::speech {

class Latch {
public:
    bool open() const { return open_; }
    void release() {
        if (open_) return;
        open_ = true;
        // On a later turn: whoever opens the latch must not run the waiters inside that call.
        for (auto& waiter : std::exchange(waiting_, {})) detail::postToMain([waiter] { waiter.complete(); });
    }

    // Waits until the latch is open; without suspending when it is.
    auto wait() {
        return untilCompleted<void>([this](Completion<void>& opened) {
            if (open_) opened.complete();
            else waiting_.push_back(opened.completer());
        });
    }

private:
    bool open_ = false;
    std::vector<Completion<void>::Completer> waiting_;
};

}  // namespace brenlo::speech

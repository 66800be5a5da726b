#pragma once

// A one-time event on the main thread that tasks can wait for: a waiting task resumes once it is
// opened, or at once with TaskCancelled when it is cancelled meanwhile.

#include <memory>
#include <vector>

#include "Brenlo/platform/Task.h"

namespace brenlo::speech {

class Latch {
public:
    bool open() const { return open_; }
    void release() {
        if (open_) return;
        open_ = true;
        auto waiting = std::move(waiting_);
        for (auto& s : waiting) detail::postToMain([s] { s->resume(); });
    }

    class Wait {
    public:
        explicit Wait(Latch& latch) : latch_(latch) {}
        bool await_ready() const noexcept { return latch_.open_; }
        template <typename P>
        void await_suspend(std::coroutine_handle<P> h) {
            state_ = std::make_shared<detail::Suspension>();
            state_->capture(h);
            if (detail::resumeOnCancel(state_)) return;
            latch_.waiting_.push_back(state_);
        }
        void await_resume() const {
            if (state_ && state_->cancelled) throw TaskCancelled();
        }

    private:
        Latch& latch_;
        std::shared_ptr<detail::Suspension> state_;
    };
    Wait wait() { return Wait(*this); }

private:
    bool open_ = false;
    std::vector<std::shared_ptr<detail::Suspension>> waiting_;
};

}  // namespace brenlo::speech

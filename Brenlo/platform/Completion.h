#pragma once

// A one-shot completion: a task awaits it, a callback completes it once with a value or an
// exception. It is what every callback-shaped wait is made of (a GIO answer, a signal of a
// dialog, a timer, a reply of another object):
//
//     Completion<bool> answer;                 // or held in a field by its owner
//     start(answer.completer());               // the callback that will complete it
//     bool value = co_await answer;
//
// - `complete` resumes the waiter inside the call; a completion made before the await is kept
//   and the await takes it without suspending. Whatever comes after the first completion,
//   failure or cancellation is ignored, so the waiter resumes at most once.
// - A waiting task that is cancelled resumes on a later turn with `TaskCancelled`; the
//   completion is unhooked from it first (no longer `pending`), so a late answer finds nobody.
//   `onCancel` lets the owner hear of that cancel, to clear the field that holds the completion.
// - A completion destroyed while a task waits on it (its owner went away) resumes that task on
//   a later turn with `TaskCancelled`.
// - A `Completer` holds the completion weakly: a callback that outlives it completes nothing.
//
// Main thread only; one waiter at a time.

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <glib.h>

#include "Brenlo/platform/TaskControl.h"

namespace brenlo {

template <typename T = void>
class Completion;

namespace detail {

template <typename T>
struct CompletionState : std::enable_shared_from_this<CompletionState<T>> {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::variant<std::monostate, Stored, std::exception_ptr> result;
    // Nobody will take a result any more: the waiting task was cancelled or the completion went.
    bool abandoned = false;
    std::coroutine_handle<> waiter;
    std::shared_ptr<TaskControl> control;
    std::function<void()> onCancel;
    guint timer = 0;

    CompletionState() = default;
    CompletionState(const CompletionState&) = delete;
    CompletionState& operator=(const CompletionState&) = delete;
    ~CompletionState() { disarm(); }

    bool open() const { return result.index() == 0 && !abandoned; }
    void disarm() {
        if (guint source = std::exchange(timer, 0)) g_source_remove(source);
    }

    template <typename... V>
    bool complete(V&&... value) {
        if (!open()) return false;
        result.template emplace<1>(std::forward<V>(value)...);
        resumeNow();
        return true;
    }
    bool fail(std::exception_ptr error) {
        if (!open()) return false;
        result.template emplace<2>(std::move(error));
        resumeNow();
        return true;
    }
    void resumeNow() {
        disarm();
        onCancel = nullptr;
        auto handle = std::exchange(waiter, {});
        if (!handle) return;
        if (auto held = std::exchange(control, nullptr)) held->clearOnCancel();
        // The waiter may destroy whatever holds this state: nothing of it is touched after.
        handle.resume();
    }
    // The waiter resumes on a later turn and finds no result: `TaskCancelled`.
    void resumeLater() {
        if (!waiter) return;
        postToMain([self = this->shared_from_this()] {
            auto handle = std::exchange(self->waiter, {});
            if (!handle) return;
            if (auto held = std::exchange(self->control, nullptr)) held->clearOnCancel();
            handle.resume();
        });
    }
    // The waiting task was cancelled.
    void cancelled() {
        if (!open()) return;
        abandoned = true;
        disarm();
        resumeLater();
        if (auto hook = std::exchange(onCancel, nullptr)) hook();
    }
    // The owner went away.
    void dropped() {
        if (!open()) return;
        abandoned = true;
        disarm();
        onCancel = nullptr;
        resumeLater();
    }
};

}  // namespace detail

template <typename T>
class Completion {
    using State = detail::CompletionState<T>;

public:
    using Stored = typename State::Stored;

    Completion() : state_(std::make_shared<State>()) {}
    ~Completion() {
        if (state_) state_->dropped();
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    Completion(Completion&& other) noexcept : state_(std::move(other.state_)) {}
    Completion& operator=(Completion&& other) noexcept {
        if (this != &other) {
            auto old = std::exchange(state_, std::move(other.state_));
            if (old) old->dropped();
        }
        return *this;
    }

    // Not yet completed, failed, cancelled or dropped: a completion now would reach the waiter.
    bool pending() const { return state_ && state_->open(); }
    // A task is suspended on it.
    bool awaited() const { return state_ && state_->waiter; }

    // Completes with `value` (nothing for `Completion<void>`), resuming the waiter inside this
    // call. False, and nothing happens, when it is no longer pending.
    template <typename... V>
    bool complete(V&&... value) {
        auto state = state_;
        return state && state->complete(std::forward<V>(value)...);
    }
    // Completes with `error`, which the await rethrows.
    bool fail(std::exception_ptr error) {
        auto state = state_;
        return state && state->fail(std::move(error));
    }

    // Runs `hook` inside the cancel of the task waiting on it, before that task resumes: the
    // place to clear a field that holds this completion (destroying it there is fine). Not run
    // when the completion completes or goes away first.
    void onCancel(std::function<void()> hook) {
        if (state_) state_->onCancel = std::move(hook);
    }

    // Completes with `value` once `after` has passed on the main loop, unless something
    // completes it first (zero: at the next turn). Replaces an earlier expiry.
    template <typename... V>
    void expireAfter(std::chrono::milliseconds after, V&&... value) {
        if (!pending()) return;
        state_->disarm();
        struct Expiry {
            std::weak_ptr<State> state;
            Stored value;
        };
        auto* expiry = new Expiry{state_, Stored(std::forward<V>(value)...)};
        auto fire = [](gpointer data) -> gboolean {
            auto* e = static_cast<Expiry*>(data);
            if (auto state = e->state.lock()) {
                state->timer = 0;
                if constexpr (std::is_void_v<T>) state->complete();
                else state->complete(std::move(e->value));
            }
            return G_SOURCE_REMOVE;
        };
        auto release = [](gpointer data) { delete static_cast<Expiry*>(data); };
        // A turn of the loop comes before the window's next redraw: a window that animates while
        // it draws slowly would otherwise hold the waiter back for good.
        state_->timer = after.count() <= 0
                            ? g_idle_add_full(G_PRIORITY_DEFAULT, fire, expiry, release)
                            : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(after.count()), fire, expiry,
                                                 release);
    }

    // Completes the completion it was made from while that exists and is pending; copies share
    // it. Callable, so it goes where a `std::function<void(T)>` callback goes.
    class Completer {
    public:
        Completer() = default;
        template <typename... V>
        bool complete(V&&... value) const {
            auto state = state_.lock();
            return state && state->complete(std::forward<V>(value)...);
        }
        bool fail(std::exception_ptr error) const {
            auto state = state_.lock();
            return state && state->fail(std::move(error));
        }
        bool pending() const {
            auto state = state_.lock();
            return state && state->open();
        }
        template <typename... V>
        void operator()(V&&... value) const {
            complete(std::forward<V>(value)...);
        }

    private:
        friend class Completion;
        explicit Completer(std::weak_ptr<State> state) : state_(std::move(state)) {}
        std::weak_ptr<State> state_;
    };
    Completer completer() const { return Completer(state_); }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        bool await_ready() const noexcept { return state_->result.index() != 0; }
        template <typename P>
        void await_suspend(std::coroutine_handle<P> handle) {
            auto& state = *state_;
            state.waiter = handle;
            if (state.abandoned) return state.resumeLater();
            if constexpr (detail::HasTaskControl<P>) {
                auto control = handle.promise().control;
                if (control->cancelled()) return state.cancelled();
                state.control = control;
                control->onCancel([weak = std::weak_ptr<State>(state_)] {
                    if (auto s = weak.lock()) s->cancelled();
                });
            }
        }
        T await_resume() {
            auto& result = state_->result;
            if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
            if (result.index() == 0) throw TaskCancelled();
            if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(result));
        }

    private:
        std::shared_ptr<State> state_;
    };
    Awaiter operator co_await() const { return Awaiter(state_); }

private:
    std::shared_ptr<State> state_;
};

// Awaits a completion that `start` sets going: `start(completion)` runs once the awaiting task
// has suspended, unless that task is cancelled already, and arms what completes it (a callback,
// a signal, a timer). It may complete it at once.
//
//     bool confirmed = co_await untilCompleted<bool>([&](Completion<bool>& answer) {
//         connectResponse(dialog, answer.completer());
//     });
template <typename T, typename Start>
class UntilCompleted {
public:
    explicit UntilCompleted(Start start) : start_(std::move(start)) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        bool cancelled = false;
        if constexpr (detail::HasTaskControl<P>) cancelled = handle.promise().control->cancelled();
        if (!cancelled) start_(completion_);
        awaiting_.emplace(completion_.operator co_await());
        if (awaiting_->await_ready()) return false;
        awaiting_->await_suspend(handle);
        return true;
    }
    T await_resume() { return awaiting_->await_resume(); }

private:
    Start start_;
    Completion<T> completion_;
    std::optional<typename Completion<T>::Awaiter> awaiting_;
};

template <typename T, typename Start>
UntilCompleted<T, Start> untilCompleted(Start start) {
    return UntilCompleted<T, Start>(std::move(start));
}

}  // namespace brenlo

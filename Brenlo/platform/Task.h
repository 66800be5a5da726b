#pragma once

// Coroutines that run on the GLib main context.
//
// A `Task<T>` starts running as soon as it is created and runs on the thread that created it (the
// main thread) until its first suspension; every awaitable below resumes it on the main context.
// Dropping the `Task` handle does not stop the work: like a detached task it runs to its end, and
// an exception other than `TaskCancelled` that it ends with and no awaiter took is logged.
// `cancel()` is cooperative: the awaitable the task is suspended in (a timer, a worker hand-off, a
// GIO call, another task) finishes early and `co_await` throws `TaskCancelled`; a task that is
// not suspended sees the cancellation at its next `co_await` of `checkCancellation()` or when it
// next suspends.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <gio/gio.h>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Completion.h"
#include "Brenlo/platform/TaskControl.h"

namespace brenlo {

namespace detail {

template <typename T>
struct TaskState {
    std::shared_ptr<TaskControl> control = std::make_shared<TaskControl>();
    std::variant<std::monostate, T, std::exception_ptr> result;
    bool done = false;
    // An awaiter took the exception.
    bool observed = false;
    std::vector<std::coroutine_handle<>> waiters;
    ~TaskState() {
        if (result.index() == 2 && !observed) reportUnawaited(std::get<2>(result));
    }
};

template <>
struct TaskState<void> {
    std::shared_ptr<TaskControl> control = std::make_shared<TaskControl>();
    std::variant<std::monostate, std::monostate, std::exception_ptr> result;
    bool done = false;
    bool observed = false;
    std::vector<std::coroutine_handle<>> waiters;
    ~TaskState() {
        if (result.index() == 2 && !observed) reportUnawaited(std::get<2>(result));
    }
};

}  // namespace detail

template <typename T = void>
class Task;

namespace detail {

template <typename T>
struct FinalAwaiter {
    std::shared_ptr<TaskState<T>> state;
    bool await_ready() noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> self) noexcept {
        // The frame is done; free it before waking the waiters, which may run for long.
        auto keep = state;
        self.destroy();
        keep->done = true;
        auto waiters = std::move(keep->waiters);
        for (auto waiter : waiters) waiter.resume();
    }
    void await_resume() noexcept {}
};

template <typename T>
struct PromiseCommon : PromiseBase {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
    PromiseCommon() { control = state->control; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    FinalAwaiter<T> final_suspend() noexcept { return {state}; }
    void unhandled_exception() noexcept { state->result.template emplace<2>(std::current_exception()); }
};

template <typename T>
struct Promise : PromiseCommon<T> {
    Task<T> get_return_object();
    template <typename U>
    void return_value(U&& value) {
        this->state->result.template emplace<1>(std::forward<U>(value));
    }
};

template <>
struct Promise<void> : PromiseCommon<void> {
    Task<void> get_return_object();
    void return_void() { this->state->result.template emplace<1>(); }
};

}  // namespace detail

template <typename T>
class Task {
public:
    using promise_type = detail::Promise<T>;

    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    bool valid() const { return state_ != nullptr; }
    bool done() const { return state_ && state_->done; }
    bool cancelled() const { return state_ && state_->control->cancelled(); }
    void cancel() const {
        if (state_ && !state_->done) state_->control->cancel();
    }

    // Awaiting a task waits for its end, passes its value or exception on, and cancels it when
    // the awaiting task is cancelled meanwhile.
    struct Awaiter {
        std::shared_ptr<detail::TaskState<T>> state;
        std::shared_ptr<detail::TaskControl> outer;
        bool outerCancelled = false;
        bool await_ready() const noexcept { return state->done; }
        template <typename P>
        void await_suspend(std::coroutine_handle<P> h) {
            state->waiters.push_back(h);
            if constexpr (detail::HasTaskControl<P>) {
                outer = h.promise().control;
                auto inner = state->control;
                if (outer->cancelled()) inner->cancel();
                else outer->onCancel([inner] { inner->cancel(); });
            }
        }
        T await_resume() {
            if (outer) outer->clearOnCancel();
            if (state->result.index() == 2) {
                state->observed = true;
                std::rethrow_exception(std::get<2>(state->result));
            }
            if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(state->result));
        }
    };
    Awaiter operator co_await() const { return Awaiter{state_, nullptr}; }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() {
    return Task<T>(this->state);
}
inline Task<void> Promise<void>::get_return_object() { return Task<void>(this->state); }
}  // namespace detail

// A task kept in a field: assigning a new one cancels the one it replaces, and so does
// destroying the slot.
class TaskSlot {
public:
    TaskSlot() = default;
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;
    ~TaskSlot() { cancel(); }

    TaskSlot& operator=(Task<void> task) {
        auto old = std::exchange(task_, std::move(task));
        old.cancel();
        return *this;
    }
    void cancel() {
        task_.cancel();
        task_ = Task<void>();
    }
    bool running() const { return task_.valid() && !task_.done(); }
    const Task<void>& task() const { return task_; }

private:
    Task<void> task_;
};

// ---- awaitables --------------------------------------------------------------------------------

namespace detail {

// Shared plumbing: remembers the suspended handle and the task's control, and resumes exactly once.
struct Suspension {
    std::coroutine_handle<> handle;
    std::shared_ptr<TaskControl> control;
    bool resumed = false;
    bool cancelled = false;

    template <typename P>
    void capture(std::coroutine_handle<P> h) {
        handle = h;
        if constexpr (HasTaskControl<P>) control = h.promise().control;
    }
    void resume() {
        if (resumed) return;
        resumed = true;
        if (control) control->clearOnCancel();
        handle.resume();
    }
};

// Makes a cancel of `s`'s task resume it on the main context with `cancelled` set. True when the
// task was cancelled already: the resumption is posted and the wait should not start.
template <typename S>
bool resumeOnCancel(const std::shared_ptr<S>& s) {
    if (!s->control) return false;
    if (s->control->cancelled()) {
        s->cancelled = true;
        postToMain([s] { s->resume(); });
        return true;
    }
    s->control->onCancel([s] {
        s->cancelled = true;
        postToMain([s] { s->resume(); });
    });
    return false;
}

}  // namespace detail

// Throws `TaskCancelled` when the awaiting task has been cancelled; otherwise does nothing.
struct CheckCancellation {
    bool cancelled = false;
    bool await_ready() const noexcept { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        if constexpr (detail::HasTaskControl<P>) cancelled = h.promise().control->cancelled();
        return false;
    }
    void await_resume() const {
        if (cancelled) throw TaskCancelled();
    }
};
inline CheckCancellation checkCancellation() { return {}; }

// True when the awaiting task has been cancelled; never throws.
struct IsCancelled {
    bool cancelled = false;
    bool await_ready() const noexcept { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        if constexpr (detail::HasTaskControl<P>) cancelled = h.promise().control->cancelled();
        return false;
    }
    bool await_resume() const noexcept { return cancelled; }
};
inline IsCancelled isCancelled() { return {}; }

// The GCancellable of the awaiting task, for GIO calls made by hand.
struct CurrentCancellable {
    GCancellable* cancellable = nullptr;
    bool await_ready() const noexcept { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        if constexpr (detail::HasTaskControl<P>) cancellable = h.promise().control->cancellable();
        return false;
    }
    GCancellable* await_resume() const noexcept { return cancellable; }
};
inline CurrentCancellable currentCancellable() { return {}; }

// Waits `milliseconds` on the main loop's own time, or until a deadline on an injectable clock,
// whose time a test moves by hand (see SleepUntil.h). Cancelling the waiting task ends the wait
// at once with `TaskCancelled`, and the timer or the clock's wake-up with it.
class Sleep {
public:
    explicit Sleep(unsigned milliseconds) : ms_(milliseconds) {}
    Sleep(Clock::Monotonic deadline, Clock& clock) : deadline_(deadline), clock_(&clock) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        bool cancelled = false;
        if constexpr (detail::HasTaskControl<P>) cancelled = h.promise().control->cancelled();
        if (!cancelled) arm();
        awaiting_.emplace(woken_.operator co_await());
        awaiting_->await_suspend(h);
    }
    void await_resume() { awaiting_->await_resume(); }

private:
    void arm();
    unsigned ms_ = 0;
    Clock::Monotonic deadline_{};
    Clock* clock_ = nullptr;
    Completion<void> woken_;
    std::optional<Completion<void>::Awaiter> awaiting_;
};
inline Sleep sleepFor(unsigned milliseconds) { return Sleep(milliseconds); }

// Gives the main context one turn (an idle callback at the default priority) before going on.
inline Sleep nextTurn() { return Sleep(0); }

// Runs `work` on a worker thread and resumes on the main context with its result (or its
// exception). Cancellation resumes at once with `TaskCancelled`; the worker's result is dropped.
template <typename Fn>
class OnWorker {
public:
    using Result = std::invoke_result_t<Fn>;
    explicit OnWorker(Fn fn) : fn_(std::move(fn)) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto s = std::make_shared<State>();
        s->capture(h);
        state_ = s;
        if (detail::resumeOnCancel(s)) return;
        startWorker([s, fn = std::move(fn_)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    fn();
                    s->value.template emplace<1>();
                } else {
                    s->value.template emplace<1>(fn());
                }
            } catch (...) {
                s->value.template emplace<2>(std::current_exception());
            }
            detail::postToMain([s] { s->resume(); });
        });
    }
    Result await_resume() {
        if (state_->cancelled) throw TaskCancelled();
        if (state_->value.index() == 2) std::rethrow_exception(std::get<2>(state_->value));
        if constexpr (!std::is_void_v<Result>) return std::move(std::get<1>(state_->value));
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    struct State : detail::Suspension {
        std::variant<std::monostate, Stored, std::exception_ptr> value;
    };
    static void startWorker(std::function<void()> job);
    Fn fn_;
    std::shared_ptr<State> state_;
};

namespace detail {
// Runs `job` on the shared pool of worker threads.
void runOnWorker(std::function<void()> job);
}  // namespace detail

template <typename Fn>
void OnWorker<Fn>::startWorker(std::function<void()> job) {
    detail::runOnWorker(std::move(job));
}

template <typename Fn>
OnWorker<Fn> onWorker(Fn fn) {
    return OnWorker<Fn>(std::move(fn));
}

// An owned reference to a GAsyncResult and the object that produced it, for the `_finish` call.
struct AsyncResult {
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;
    AsyncResult() = default;
    AsyncResult(GObject* s, GAsyncResult* r)
        : source(s ? G_OBJECT(g_object_ref(s)) : nullptr), result(r ? G_ASYNC_RESULT(g_object_ref(r)) : nullptr) {}
    AsyncResult(const AsyncResult&) = delete;
    AsyncResult& operator=(const AsyncResult&) = delete;
    AsyncResult(AsyncResult&& o) noexcept : source(std::exchange(o.source, nullptr)), result(std::exchange(o.result, nullptr)) {}
    AsyncResult& operator=(AsyncResult&& o) noexcept {
        std::swap(source, o.source);
        std::swap(result, o.result);
        return *this;
    }
    ~AsyncResult() {
        if (source) g_object_unref(source);
        if (result) g_object_unref(result);
    }
};

// Starts a GIO-style asynchronous call and resumes when its callback runs. `start` receives the
// task's GCancellable, the callback and its user data, and must pass all three to the call:
//
//     AsyncResult r = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
//         webkit_web_view_evaluate_javascript(view, js, -1, nullptr, nullptr, c, cb, d);
//     });
//     JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, r.result, &error);
//
// Cancelling the task cancels the GCancellable; the call then finishes with its cancelled error,
// which the `_finish` call reports. Nothing here throws on cancellation, so the caller always
// finishes the call.
template <typename Start>
class GioCall {
public:
    explicit GioCall(Start start) : start_(std::move(start)) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto* s = new State();
        s->capture(h);
        state_ = s;
        GCancellable* cancellable = s->control ? s->control->cancellable() : nullptr;
        start_(cancellable, &GioCall::ready, s);
    }
    AsyncResult await_resume() {
        AsyncResult r = std::move(state_->out);
        delete state_;
        return r;
    }

private:
    struct State : detail::Suspension {
        AsyncResult out;
    };
    static void ready(GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        s->out = AsyncResult(source, result);
        s->resume();
    }
    Start start_;
    State* state_ = nullptr;
};

template <typename Start>
GioCall<Start> gioCall(Start start) {
    return GioCall<Start>(std::move(start));
}

// Starts `task` detached; used where a fire-and-forget coroutine is clearer than a slot.
inline void detach(Task<void>) {}

}  // namespace brenlo

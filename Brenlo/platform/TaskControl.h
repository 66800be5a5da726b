#pragma once

// What a task shares with the awaitables it is suspended in: its cancellation, and the hand-off
// to the main context every resumption goes through. Task.h builds tasks on it; Completion.h the
// one-shot completions that callbacks finish.

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

#include <gio/gio.h>

namespace brenlo {

// Thrown out of a `co_await` when the awaiting task was cancelled.
struct TaskCancelled : std::exception {
    const char* what() const noexcept override { return "Task cancelled"; }
};

namespace detail {

// What every task shares with the awaitables it is suspended in: its cancellation.
class TaskControl {
public:
    TaskControl();
    ~TaskControl();
    TaskControl(const TaskControl&) = delete;
    TaskControl& operator=(const TaskControl&) = delete;

    bool cancelled() const { return cancelled_; }
    void cancel();
    // A GCancellable cancelled with the task; valid for the task's life.
    GCancellable* cancellable() const { return cancellable_; }
    // Called once, on the main thread, when the task is cancelled while suspended. Replaces any
    // earlier handler; cleared with `clearOnCancel()` when the awaitable resumes.
    void onCancel(std::function<void()> handler) { onCancel_ = std::move(handler); }
    void clearOnCancel() { onCancel_ = nullptr; }

private:
    bool cancelled_ = false;
    GCancellable* cancellable_;
    std::function<void()> onCancel_;
};

// Runs `fn` on the main context at a later turn (never at once, even on the main thread); safe
// from any thread.
void postToMain(std::function<void()> fn);

// Logs the failure of a task that nobody awaited (a cancellation excepted): with no awaiter to
// rethrow it, it would otherwise vanish without a trace.
void reportUnawaited(const std::exception_ptr& error) noexcept;

// Awaitables reach the control of the task they suspend through its promise.
struct PromiseBase {
    std::shared_ptr<TaskControl> control;
};

template <typename Promise>
concept HasTaskControl = std::is_base_of_v<PromiseBase, Promise>;

}  // namespace detail

}  // namespace brenlo

#pragma once

// Helpers that turn the GLib main loop from a test.

#include <functional>

#include "Brenlo/platform/Task.h"

namespace brenlo::testing {

// Runs the default main context until `done` holds or `timeoutMs` pass; returns whether it held.
// The bound is for what never comes: a busy machine may take many seconds to map a first window
// or start a web process.
bool runUntil(const std::function<bool()>& done, unsigned timeoutMs = 30000);

// Runs the default main context until it is quiet: everything already posted to it has run, and
// each window on screen has drawn a frame begun after the call, so the layout, allocation and
// drawing the last change asked for are done. It does not wait for timers not yet due or for
// another process's answer: wait for what they bring with runUntil. A window that draws no frame
// for seconds is not waited for further; `timeoutMs` bounds the whole call.
void settle(unsigned timeoutMs = 20000);

// Runs the main context until `task` ends (or the time-out passes) and returns its value,
// rethrowing its exception. Fails the test when it does not end in time.
template <typename T>
T runTask(const Task<T>& task, unsigned timeoutMs = 30000);

bool taskEnded(bool done, unsigned timeoutMs);

template <typename T>
T runTask(const Task<T>& task, unsigned timeoutMs) {
    // Await it from a small coroutine so that the value or exception comes out the normal way.
    struct Out {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto out = std::make_shared<Out>();
    [](Task<T> t, std::shared_ptr<Out> o) -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                o->value = true;
            } else {
                o->value = co_await t;
            }
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(task, out);
    if (!taskEnded(runUntil([&] { return out->done; }, timeoutMs), timeoutMs)) throw std::runtime_error("task did not end");
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

}  // namespace brenlo::testing

#include "Brenlo/platform/Task.h"

#include <glib.h>

#include "Brenlo/platform/Guarded.h"

namespace brenlo::detail {

TaskControl::TaskControl() : cancellable_(g_cancellable_new()) {}

TaskControl::~TaskControl() { g_object_unref(cancellable_); }

void TaskControl::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    g_cancellable_cancel(cancellable_);
    if (auto handler = std::exchange(onCancel_, nullptr)) handler();
}

void postToMain(std::function<void()> fn) {
    // Always a later turn of the main loop, also when called on the main thread: a resumption
    // must never run inside the code that caused it (a cancel, a slot assignment).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void reportUnawaited(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        // Cancelling a task nobody waits for is how such a task is stopped.
    } catch (...) {
        logException("A task failed with nobody awaiting it", error);
    }
}

namespace {

GThreadPool* workerPool() {
    static GThreadPool* pool = g_thread_pool_new(
        [](gpointer data, gpointer) {
            auto* job = static_cast<std::function<void()>*>(data);
            (*job)();
            delete job;
        },
        nullptr, 16, FALSE, nullptr);
    return pool;
}

}  // namespace

void runOnWorker(std::function<void()> job) {
    g_thread_pool_push(workerPool(), new std::function<void()>(std::move(job)), nullptr);
}

}  // namespace brenlo::detail

namespace brenlo {

void Sleep::arm() {
    if (!clock_) return woken_.expireAfter(std::chrono::milliseconds(ms_));
    Clock* clock = clock_;
    std::uint64_t wake = clock->wakeAt(deadline_, woken_.completer());
    woken_.onCancel([clock, wake] { clock->cancelWake(wake); });
}

}  // namespace brenlo

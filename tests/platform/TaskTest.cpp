/*
 * Drives coroutine tasks on the main loop and checks their life from start to end. A task runs at
 * once up to its first suspension and goes on in later turns of the loop, which runTask, runUntil
 * and settle provide. Its value or exception goes to the awaiter, and cancelling a sleep or a
 * worker wait raises TaskCancelled there. TaskSlot holds one task and cancels it when it is
 * replaced or the slot is destroyed. A failure that nobody awaits ends up in the log.
 */
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Brenlo/platform/Task.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;
using brenlo::testing::LogCapture;
using brenlo::testing::settle;
using brenlo::testing::runTask;
using brenlo::testing::runUntil;

namespace {

Task<int> answerLater(unsigned ms, int value) {
    co_await sleepFor(ms);
    co_return value;
}

Task<void> failLater() {
    co_await nextTurn();
    throw std::runtime_error("broken");
}

Task<void> failAtOnce() {
    throw std::runtime_error("broken");
    // Never reached, but it makes this function a coroutine: without it the exception would leave
    // the call itself instead of being kept in the task.
    co_return;
}

}  // namespace

TEST(Task, RunsEagerlyUntilItsFirstSuspension) {
    int steps = 0;
    // The lambda takes its state as parameters: captures would live in the lambda object, which is
    // gone after this statement, while parameters are kept in the coroutine frame. The references
    // point at locals of the test, which outlive the task's run.
    auto task = [](int& s) -> Task<void> {
        s = 1;
        co_await nextTurn();
        s = 2;
    }(steps);
    EXPECT_EQ(steps, 1);
    EXPECT_FALSE(task.done());
    runTask(task);
    EXPECT_EQ(steps, 2);
    EXPECT_TRUE(task.done());
}

TEST(Task, PassesValuesAndExceptionsToItsAwaiter) {
    auto sum = []() -> Task<int> {
        int a = co_await answerLater(5, 20);
        int b = co_await answerLater(1, 22);
        co_return a + b;
    }();
    EXPECT_EQ(runTask(sum), 42);
    EXPECT_THROW(runTask(failLater()), std::runtime_error);
}

TEST(Task, CancellingEndsASleepAtOnceWithTaskCancelled) {
    bool sawCancel = false, ranOn = false;
    auto task = [](bool& cancel, bool& on) -> Task<void> {
        try {
            co_await sleepFor(60000);
            on = true;
        } catch (const TaskCancelled&) {
            cancel = true;
        }
    }(sawCancel, ranOn);
    task.cancel();
    ASSERT_TRUE(runUntil([&] { return task.done(); }, 2000));
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(ranOn);
}

TEST(Task, CancellationReachesTheTaskItAwaits) {
    auto inner = answerLater(60000, 1);
    // The outer task gets a copy of the handle, so inner can still be asked here whether the
    // cancellation reached it.
    auto outer = [](Task<int> t) -> Task<int> { co_return co_await t; }(inner);
    outer.cancel();
    ASSERT_TRUE(runUntil([&] { return outer.done(); }, 2000));
    EXPECT_TRUE(inner.cancelled());
    EXPECT_THROW(runTask(outer), TaskCancelled);
}

TEST(Task, WorkerHandOffRunsElsewhereAndResumesOnTheMainThread) {
    auto mainThread = std::this_thread::get_id();
    auto task = [](std::thread::id home) -> Task<bool> {
        auto workerThread = co_await onWorker([] { return std::this_thread::get_id(); });
        bool elsewhere = workerThread != home;
        // Read after the co_await, so this is the thread on which the task was resumed.
        bool back = std::this_thread::get_id() == home;
        co_return elsewhere && back;
    }(mainThread);
    EXPECT_TRUE(runTask(task));
}

TEST(Task, WorkerExceptionsReachTheAwaiter) {
    auto task = []() -> Task<int> { co_return co_await onWorker([]() -> int { throw std::logic_error("no"); }); }();
    EXPECT_THROW(runTask(task), std::logic_error);
}

TEST(Task, CancelledWorkerHandOffDropsTheLateResult) {
    std::atomic<bool> release{false};
    bool sawCancel = false;
    auto task = [](std::atomic<bool>& r, bool& c) -> Task<void> {
        try {
            co_await onWorker([&r] {
                while (!r) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 1;
            });
        } catch (const TaskCancelled&) {
            c = true;
        }
    }(release, sawCancel);
    // The worker still loops, as release is false, so the task can end here only through the
    // cancellation.
    task.cancel();
    ASSERT_TRUE(runUntil([&] { return task.done(); }, 2000));
    EXPECT_TRUE(sawCancel);
    // The worker holds a reference to release, and only this store lets its loop end.
    release = true;
    settle();
}

TEST(Task, GioCallResumesWithTheResultAndIsCancellable) {
    // A real GIO call: read a file asynchronously.
    GFile* file = g_file_new_for_path("/proc/self/status");
    auto read = [](GFile* f) -> Task<bool> {
        AsyncResult r = co_await gioCall([f](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            g_file_load_contents_async(f, c, cb, d);
        });
        char* contents = nullptr;
        gsize length = 0;
        // After a cancellation GIO still calls back and this call returns false, so the task ends
        // with the value false rather than with TaskCancelled.
        gboolean ok = g_file_load_contents_finish(f, r.result, &contents, &length, nullptr, nullptr);
        g_free(contents);
        co_return ok && length > 0;
    };
    EXPECT_TRUE(runTask(read(file)));

    auto cancelled = read(file);
    cancelled.cancel();
    EXPECT_FALSE(runTask(cancelled));
    // The tasks hold the bare pointer without a reference of their own, so the test keeps its
    // reference until both have ended.
    g_object_unref(file);
}

TEST(TaskSlot, ReplacingCancelsTheEarlierTask) {
    TaskSlot slot;
    int finished = 0;
    auto make = [](int& f) -> Task<void> {
        co_await sleepFor(30);
        ++f;
    };
    slot = make(finished);
    // Copies the handle, because after the next assignment the slot refers to the second task.
    auto first = slot.task();
    slot = make(finished);
    EXPECT_TRUE(first.cancelled());
    EXPECT_TRUE(slot.running());
    ASSERT_TRUE(runUntil([&] { return !slot.running(); }, 2000));
    EXPECT_EQ(finished, 1);
}

TEST(TaskSlot, DestroyingTheSlotCancelsItsTask) {
    Task<void> kept;
    {
        TaskSlot slot;
        slot = []() -> Task<void> { co_await sleepFor(60000); }();
        kept = slot.task();
    }
    EXPECT_TRUE(kept.cancelled());
    EXPECT_TRUE(runUntil([&] { return kept.done(); }, 2000));
}

TEST(Task, CancellingOnTheMainThreadResumesOnALaterTurn) {
    bool resumed = false;
    auto task = [](bool& r) -> Task<void> {
        try {
            co_await sleepFor(60000);
        } catch (const TaskCancelled&) {
        }
        r = true;
    }(resumed);
    task.cancel();
    // The task must not run inside cancel(): whoever cancels may still be using what it frees.
    EXPECT_FALSE(resumed);
    ASSERT_TRUE(runUntil([&] { return resumed; }, 2000));
}

TEST(Task, AFailureNobodyAwaitsIsLoggedOnceAndOnlyThen) {
    const std::string failed = "A task failed with nobody awaiting it: std::runtime_error: broken";
    struct Case {
        std::string what;
        // Starts the task and lets it end; a handle it keeps is dropped at the end of the case.
        std::function<void(Task<void>& handle)> run;
        // How many times the failure is logged while the handle is still held, and below that the
        // total once it has been dropped: 0 then 1 means that the report waits for the handle to
        // go.
        int whileKept;
        int afterwards;
    };
    const std::vector<Case> cases = {
        {"dropped at once, failing later",
         [](Task<void>&) {
             detach(failLater());
             settle();
         },
         1, 1},
        {"failed before its first wait, dropped", [](Task<void>&) { detach(failAtOnce()); }, 1, 1},
        {"kept unawaited until its handle goes",
         [](Task<void>& handle) {
             // The task has failed by the end of settle, but its handle could still be awaited, so
             // nothing is logged yet.
             handle = failLater();
             settle();
         },
         0, 1},
        {"awaited", [](Task<void>&) { EXPECT_THROW(runTask(failLater()), std::runtime_error); }, 0, 0},
        {"failed first and awaited later",
         [](Task<void>& handle) {
             handle = failLater();
             settle();
             EXPECT_THROW(runTask(handle), std::runtime_error);
         },
         0, 0},
        {"cancelled with nobody awaiting",
         [](Task<void>&) {
             auto sleeping = []() -> Task<void> { co_await sleepFor(60000); }();
             sleeping.cancel();
             settle();
         },
         0, 0},
    };
    for (const auto& c : cases) {
        LogCapture log;
        {
            Task<void> handle;
            c.run(handle);
            EXPECT_EQ(log.count(failed), c.whileKept) << c.what;
        }
        settle();
        EXPECT_EQ(log.count(failed), c.afterwards) << c.what;
        EXPECT_EQ(log.messages().size(), static_cast<size_t>(c.afterwards)) << c.what << ": nothing else logged";
    }
}

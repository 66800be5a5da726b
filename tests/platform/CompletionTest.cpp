/*
 * Checks a one-time result that a coroutine awaits and other code completes, fails, cancels or
 * lets expire. Most tests start await(), which records in an Outcome how the wait ended, then act
 * on the completion and look at the record. Completing resumes the waiter inside the call, whereas
 * cancelling or destroying resumes it later from the main loop. Those tests therefore check first
 * that nothing has run yet, and then run the loop.
 */
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/platform/Completion.h"
#include "Brenlo/platform/Task.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;
using brenlo::testing::runTask;
using brenlo::testing::runUntil;
using brenlo::testing::settle;

namespace {

// What one await of a completion ended with.
struct Outcome {
    std::optional<int> value;
    bool cancelled = false;
    std::string failure;
    // Set last, after any of the three endings, so it tells a finished wait from one still
    // suspended.
    bool done = false;
};

// Both parameters are references held by the coroutine frame, so the Outcome must outlive the
// wait. The completion may go earlier, which ends the wait with TaskCancelled.
Task<void> await(Completion<int>& completion, Outcome& out) {
    try {
        out.value = co_await completion;
    } catch (const TaskCancelled&) {
        out.cancelled = true;
    } catch (const std::exception& e) {
        out.failure = e.what();
    }
    out.done = true;
}

// An owner that keeps the completion its task waits on in a field, as a review keeps the answer
// its caller waits for: `resolve` takes it out before completing it, and a cancel clears it.
struct Owner {
    std::optional<Completion<int>> pending;
    Task<int> confirm() {
        pending.emplace();
        // The callback holds `this`, so an Owner must stay at its address while a wait is pending.
        pending->onCancel([this] { pending.reset(); });
        co_return co_await *pending;
    }
    bool resolve(int value) {
        if (!pending) return false;
        // Completing runs the waiter inside the call, and that code may start another confirm().
        // Moving the completion out and clearing the field first keeps such a new wait from being
        // wiped afterwards.
        auto answer = std::move(*pending);
        pending.reset();
        return answer.complete(value);
    }
};

}  // namespace

TEST(Completion, CompletedAfterTheAwaitResumesTheWaiterInsideTheCall) {
    Completion<int> completion;
    Outcome out;
    auto task = await(completion, out);
    settle();
    EXPECT_FALSE(out.done);
    EXPECT_TRUE(completion.awaited());
    EXPECT_TRUE(completion.complete(7));
    EXPECT_TRUE(out.done) << "the waiter runs inside complete()";
    EXPECT_EQ(out.value, 7);
    EXPECT_FALSE(completion.pending());
    EXPECT_FALSE(completion.complete(8)) << "a second completion is ignored";
    EXPECT_FALSE(completion.fail(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_EQ(out.value, 7);
}

TEST(Completion, CompletedBeforeTheAwaitIsTakenWithoutSuspending) {
    Completion<int> completion;
    EXPECT_TRUE(completion.completer().complete(3));
    Outcome out;
    auto task = await(completion, out);
    // No loop has run here: the task starts as soon as it is called, finds the result and runs to
    // its end.
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.value, 3);
}

TEST(Completion, AFailureIsRethrownByTheAwait) {
    // The failure is tried both before the await and while it is suspended, and both must reach
    // the waiter alike.
    for (bool before : {true, false}) {
        Completion<int> completion;
        Outcome out;
        if (before) completion.fail(std::make_exception_ptr(std::runtime_error("broken")));
        auto task = await(completion, out);
        if (!before) completion.fail(std::make_exception_ptr(std::runtime_error("broken")));
        EXPECT_TRUE(out.done) << before;
        EXPECT_EQ(out.failure, "broken") << before;
        EXPECT_FALSE(out.value) << before;
    }
}

TEST(Completion, ACancelledWaiterResumesLaterWithTaskCancelledAndALateCompletionFindsNobody) {
    Completion<int> completion;
    // A completer is a separate handle, taken before the cancel, that stands for an answer
    // arriving too late.
    auto late = completion.completer();
    Outcome out;
    bool heard = false;
    completion.onCancel([&] { heard = true; });
    auto task = await(completion, out);
    task.cancel();
    EXPECT_TRUE(heard) << "the owner hears of the cancel inside it";
    EXPECT_FALSE(out.done) << "never inside cancel()";
    EXPECT_FALSE(completion.pending()) << "unhooked at once";
    EXPECT_FALSE(late.complete(5)) << "an answer before the waiter resumed reaches nobody";
    ASSERT_TRUE(runUntil([&] { return out.done; }, 2000));
    EXPECT_TRUE(out.cancelled);
    EXPECT_FALSE(out.value);
    EXPECT_FALSE(late.complete(6));
}

TEST(Completion, ALateCompletionAfterTheWaitersFrameIsGoneDoesNothing) {
    std::optional<Completion<int>::Completer> late;
    {
        Outcome out;
        // The lambda takes its state as parameters because it is a temporary. Captures would be
        // destroyed with it while the coroutine is suspended, but parameters live in the frame.
        auto task = [](std::optional<Completion<int>::Completer>& keep, Outcome& o) -> Task<void> {
            // The completion lives in the coroutine frame and goes with it, while `late` outlives
            // both. The handle must notice that instead of reaching into freed memory.
            Completion<int> answer;
            keep = answer.completer();
            try {
                o.value = co_await answer;
            } catch (const TaskCancelled&) {
                o.cancelled = true;
            }
            o.done = true;
        }(late, out);
        task.cancel();
        ASSERT_TRUE(runUntil([&] { return task.done(); }, 2000));
        EXPECT_TRUE(out.cancelled);
    }
    EXPECT_FALSE(late->pending());
    EXPECT_FALSE(late->complete(1));
}

TEST(Completion, ATaskCancelledBeforeItAwaitsNeverWaits) {
    Completion<int> completion;
    Outcome out;
    bool heard = false;
    completion.onCancel([&] { heard = true; });
    auto task = [](Completion<int>& c, Outcome& o) -> Task<void> {
        // Goes on after its cancel, as a task that cleans up does.
        try {
            // The cancel ends this minute-long sleep early, well within the 2-second limit below.
            // Swallowing the exception lets the task reach its next await already cancelled.
            co_await sleepFor(60000);
        } catch (const TaskCancelled&) {
        }
        try {
            o.value = co_await c;
        } catch (const TaskCancelled&) {
            o.cancelled = true;
        }
        o.done = true;
    }(completion, out);
    task.cancel();
    ASSERT_TRUE(runUntil([&] { return out.done; }, 2000));
    EXPECT_TRUE(out.cancelled);
    // The callback is heard although the completion was not being awaited when the cancel came.
    EXPECT_TRUE(heard);
    EXPECT_FALSE(completion.pending());
    EXPECT_FALSE(completion.complete(1));
}

TEST(Completion, DestroyingTheOwnerResumesItsWaiterWithTaskCancelled) {
    Outcome out;
    // Task and Outcome are declared outside the block because the waiter resumes after the
    // completion is gone and still writes its record.
    Task<void> task;
    Completion<int>::Completer late;
    {
        auto owner = std::make_unique<Completion<int>>();
        late = owner->completer();
        task = await(*owner, out);
        owner.reset();
        EXPECT_FALSE(out.done) << "never inside the destruction";
    }
    ASSERT_TRUE(runUntil([&] { return out.done; }, 2000));
    EXPECT_TRUE(out.cancelled);
    EXPECT_FALSE(late.complete(1));
}

TEST(Completion, AnOwnerTakesItOutBeforeResolvingAndACancelClearsIt) {
    Owner owner;
    auto first = owner.confirm();
    ASSERT_TRUE(owner.pending);
    EXPECT_TRUE(owner.resolve(4));
    EXPECT_FALSE(owner.pending);
    // The answer was delivered inside resolve(); the finished task keeps its value until it is
    // read.
    EXPECT_EQ(runTask(first), 4);
    EXPECT_FALSE(owner.resolve(5)) << "nothing shown any more";

    auto second = owner.confirm();
    second.cancel();
    EXPECT_FALSE(owner.pending) << "the cancel cleared the field";
    EXPECT_FALSE(owner.resolve(6));
    EXPECT_THROW(runTask(second), TaskCancelled);

    // A new wait begun before the cancelled one resumed is not touched by it.
    auto third = owner.confirm();
    // Refilling the field destroys the completion that `third` waits on. Its late TaskCancelled
    // must not clear the field, which now belongs to `fourth`, so resolve(9) still finds a wait.
    auto fourth = owner.confirm();
    EXPECT_TRUE(owner.pending);
    settle();
    EXPECT_THROW(runTask(third), TaskCancelled) << "replacing the field drops the earlier wait";
    EXPECT_TRUE(owner.resolve(9));
    EXPECT_EQ(runTask(fourth), 9);
}

TEST(Completion, AnExpiryCompletesUnlessSomethingCameFirst) {
    Completion<std::optional<int>> expiring;
    // Expiry delivers an ordinary value, here an empty optional, so the caller can tell it from an
    // answer without an exception.
    expiring.expireAfter(std::chrono::milliseconds(10), std::nullopt);
    auto waited = [](Completion<std::optional<int>>& c) -> Task<std::optional<int>> { co_return co_await c; }(expiring);
    EXPECT_EQ(runTask(waited), std::nullopt);

    Completion<std::optional<int>> answered;
    answered.expireAfter(std::chrono::milliseconds(20), std::nullopt);
    auto first = [](Completion<std::optional<int>>& c) -> Task<std::optional<int>> { co_return co_await c; }(answered);
    answered.complete(2);
    EXPECT_EQ(runTask(first), 2);
    // The expiry's timer went with the answer: nothing fires into the finished wait.
    settle();
}

TEST(Completion, UntilCompletedStartsOnlyForATaskNotCancelled) {
    int started = 0;
    auto wait = [](int& s) -> Task<int> {
        co_return co_await untilCompleted<int>([&s](Completion<int>& answer) {
            ++s;
            // The zero delay still goes through a timer, so the result comes after the start
            // function has returned. The next case completes inside it instead.
            answer.expireAfter(std::chrono::milliseconds(0), 11);
        });
    };
    EXPECT_EQ(runTask(wait(started)), 11);
    EXPECT_EQ(started, 1);

    auto at = [](int& s) -> Task<int> {
        co_await nextTurn();
        co_return co_await untilCompleted<int>([&s](Completion<int>& answer) {
            ++s;
            answer.complete(12);
        });
    };
    EXPECT_EQ(runTask(at(started)), 12) << "completed inside the start, taken without suspending";
    auto afterCancel = [](int& s) -> Task<int> {
        try {
            co_await sleepFor(60000);
        } catch (const TaskCancelled&) {
        }
        co_return co_await untilCompleted<int>([&s](Completion<int>& answer) {
            ++s;
            answer.complete(13);
        });
    };
    auto cancelled = afterCancel(started);
    cancelled.cancel();
    EXPECT_THROW(runTask(cancelled), TaskCancelled);
    // The two earlier waits each counted one start. A third would mean that work began for a task
    // that could no longer take its result.
    EXPECT_EQ(started, 2) << "a cancelled task starts nothing";
}

/*
 * Runs callables through guarded and checks both outcomes: a normal return comes back in silence,
 * while an exception gives the fallback and one log line of name, type and text.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/platform/Guarded.h"
#include "tests/support/LogCapture.h"

using brenlo::guarded;
using brenlo::testing::LogCapture;

namespace {

struct NotAStandardException {};

}  // namespace

TEST(Guarded, PassesTheResultOnWhenNothingIsThrown) {
    LogCapture log;
    EXPECT_EQ(guarded("answer", -1, [] { return 42; }), 42);
    int runs = 0;
    guarded("run", [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.messages().empty());
}

TEST(Guarded, LogsWhatWasThrownWithItsTypeAndGivesTheFallback) {
    LogCapture log;
    EXPECT_EQ(guarded("decide-policy", false, []() -> bool { throw std::runtime_error("no delegate"); }), false);
    guarded("load-changed", [] { throw std::out_of_range("index 7"); });
    // The result type is spelled out because a bare nullptr does not say const char*.
    EXPECT_EQ(guarded<const char*>("create", nullptr, []() -> const char* { throw NotAStandardException(); }), nullptr);
    ASSERT_EQ(log.messages().size(), 3u);
    EXPECT_EQ(log.messages()[0], "decide-policy: std::runtime_error: no delegate");
    EXPECT_EQ(log.messages()[1], "load-changed: std::out_of_range: index 7");
    // A type outside std::exception has no what(), so the line ends after the type name.
    EXPECT_EQ(log.messages()[2], "create: (anonymous namespace)::NotAStandardException");
}

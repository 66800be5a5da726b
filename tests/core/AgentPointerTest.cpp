#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "tests/support/MainLoop.h"

namespace brenlo {
namespace {

using testing::settle;

// The pointer's expiry runs on the session's clock; a clock of the test's own moves it.
class TabPointer : public ::testing::Test {
protected:
    ManualClock clock;
    std::shared_ptr<Tab> tab;

    void SetUp() override {
        Clock::use(&clock);
        tab = std::make_shared<Tab>(true);
        tab->adopt(std::make_unique<AgentPointer>(*tab));
    }
    void TearDown() override {
        tab.reset();
        Clock::use(nullptr);
    }

    // Moves the clock on and lets what came due run.
    void after(double seconds) {
        clock.advance(seconds);
        brenlo::testing::settle();
    }
    bool shown() const { return AgentPointer::of(*tab).cursor.get().has_value(); }
};

const AgentPoint first{0.25, 0.5, "click", "Bench"};
const AgentPoint second{0.75, 0.5, "fill", "Bench"};

TEST_F(TabPointer, APointShowsForTwoAndAHalfSeconds) {
    int changes = 0;
    auto watching = AgentPointer::of(*tab).cursor.observe([&] { ++changes; });
    AgentPointer::of(*tab).show(first);
    EXPECT_EQ(AgentPointer::of(*tab).cursor.get(), first);
    after(2.4);
    EXPECT_TRUE(shown());
    after(0.1);
    EXPECT_FALSE(shown());
    EXPECT_EQ(changes, 2);
    watching.disconnect();
}

TEST_F(TabPointer, ANewerPointRestartsTheTime) {
    AgentPointer::of(*tab).show(first);
    after(2);
    AgentPointer::of(*tab).show(second);
    EXPECT_EQ(AgentPointer::of(*tab).cursor.get(), second);
    after(0.6);
    EXPECT_TRUE(shown()) << "the first point's time is over, the second's is not";
    after(1.8);
    EXPECT_TRUE(shown());
    after(0.1);
    EXPECT_FALSE(shown()) << "2.5 seconds after the second point";
}

TEST_F(TabPointer, NoneHidesAtOnce) {
    AgentPointer::of(*tab).show(first);
    AgentPointer::of(*tab).show(std::nullopt);
    EXPECT_FALSE(shown());
    // The cancelled expiry does nothing later, not even to a pointer shown after it.
    after(1);
    AgentPointer::of(*tab).show(second);
    after(2);
    EXPECT_TRUE(shown());
}

TEST_F(TabPointer, TheTabShowsAndHidesItsPointer) {
    tab->showPointer(first);
    EXPECT_EQ(AgentPointer::of(*tab).cursor.get(), first);
    tab->showPointer(std::nullopt);
    EXPECT_FALSE(shown());
    // A tab without the pointer composed in shows nothing and does not fail.
    Tab bare(true);
    bare.showPointer(first);
    EXPECT_EQ(AgentPointer::find(bare), nullptr);
}

TEST_F(TabPointer, ATabGoneBeforeItsExpiryLeavesNothingBehind) {
    AgentPointer::of(*tab).show(first);
    tab.reset();
    after(3);
    SUCCEED();
}

}  // namespace
}  // namespace brenlo

/*
 * Checks how the Delegate quits and what it tells the user after launch. A quit request first
 * switches agent access off and is granted at once if the agent storage has nothing pending.
 * Otherwise it is refused, and the Delegate ends the application itself when the storage is done
 * or a time limit passes. Notices are put into a window from the main loop, so the tests let the
 * loop run with settle() or runUntil() before they look.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/app/Composition.h"
#include "Brenlo/app/Delegate.h"
#include "Brenlo/platform/UUID.h"
#include "tests/core/SessionFixture.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;
using brenlo::testing::settle;
using brenlo::testing::runUntil;
using brenlo::testing::SessionTest;
using Reply = Delegate::TerminateReply;

namespace {

// Stands in for the end of the application: the callback from terminate() counts its calls and
// notes whether the storage was still pending at each. The callback holds a pointer to the
// fixture, so a delegate must not outlive it; as a local of the test body it does not.
class QuitSequence : public SessionTest {
protected:
    QuitSequence() { compose(session); }
    int terminations = 0;
    std::vector<bool> pendingAtTermination;
    std::function<void()> terminate() {
        return [this] {
            ++terminations;
            // The state is read inside the callback because it can change soon after, as it does
            // when the limit ends the drain.
            pendingAtTermination.push_back(session.agents->storage.pending());
        };
    }
};

TEST_F(QuitSequence, NothingPendingTerminatesOnTheFirstRequest) {
    Delegate delegate(session, terminate());
    auto window = registered();
    session.enabled = true;
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow);
    EXPECT_FALSE(session.enabled.get()) << "agent access goes off first";
    EXPECT_FALSE(delegate.preparingToQuit());
    brenlo::testing::settle();
    // A granted request needs no callback, which would end the application a second time. The loop
    // runs first so that a late call would be counted.
    EXPECT_EQ(terminations, 0);
}

TEST_F(QuitSequence, PendingAgentDataDrainsRefusesFurtherRequestsThenTerminatesByItself) {
    Delegate delegate(session, terminate());
    auto window = registered();
    auto agentTab = window->newTab(std::nullopt, TabKind::agent, Select::yes);
    auto personal = window->tabs.get().front();
    // This leaves the agent tab as the only one, so the drain has to close the last tab of a
    // window that must stay open.
    window->close(personal, ClosedBy::program);
    ASSERT_EQ(window->tabs.get(), std::vector<Browser::TabRef>{agentTab});
    session.agents->storage.active = true;
    // The removal gives the storage pending work; without it the first request would be granted at
    // once.
    session.agents->storage.remove(newUUID());

    struct Step {
        const char* when;
        Reply expected;
    };
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateCancel);
    EXPECT_TRUE(delegate.preparingToQuit());
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateCancel) << "a second quit during the drain is refused";
    EXPECT_EQ(terminations, 0);

    ASSERT_TRUE(runUntil([&] { return terminations > 0; }, 5000));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(pendingAtTermination, std::vector<bool>{false}) << "the store finished its cleanup first";
    EXPECT_TRUE(delegate.readyToQuit());
    // Once the drain is over, a request is let through and does not start another drain.
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow);

    // The agent tab was closed without the user-close rule: the window stays with a blank tab.
    ASSERT_EQ(window->tabs.get().size(), 1u);
    EXPECT_FALSE(window->tabs.get().front()->agent);
    EXPECT_FALSE(window->closed());
    EXPECT_FALSE(session.agents->storage.active.get());
    brenlo::testing::settle();
    EXPECT_EQ(terminations, 1);
}

// A drain that does not end in time must not leave the browser unquittable.
TEST_F(QuitSequence, ADrainThatOutlastsItsLimitStillTerminates) {
    // The third argument limits the drain, here to less time than the removal takes, which the
    // recorded true below confirms.
    Delegate delegate(session, terminate(), 10);
    session.agents->storage.remove(newUUID());
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateCancel);
    ASSERT_TRUE(runUntil([&] { return terminations > 0; }, 5000));
    EXPECT_EQ(pendingAtTermination, std::vector<bool>{true}) << "ended by the limit, not by the drain";
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::terminateNow);
    // The removal goes on after the limit. Waiting for it shows that its end does not call the
    // callback a second time.
    ASSERT_TRUE(runUntil([&] { return !session.agents->storage.pending(); }, 5000));
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitSequence, UpdateFailedNoticeReachesTheActiveWindow) {
    Delegate delegate(session, terminate());
    auto window = registered();
    delegate.applicationDidFinishLaunching({"brenlo", "--brenlo-update-failed"});
    EXPECT_FALSE(window->message.get()) << "shown from the main loop, after the current event";
    brenlo::testing::settle();
    EXPECT_EQ(window->message.get(), std::optional<std::string>(Delegate::updateFailedNotice));
}

// At launch no window is active yet when the notice runs; it must not be lost.
TEST_F(QuitSequence, UpdateFailedNoticeWaitsForTheFirstWindow) {
    Delegate delegate(session, terminate());
    delegate.applicationDidFinishLaunching({"brenlo", "--brenlo-update-failed"});
    brenlo::testing::settle();
    // The notice is held until a window registers and goes to that one only, so the second window
    // finds nothing waiting.
    auto first = registered();
    auto second = registered();
    EXPECT_EQ(first->message.get(), std::optional<std::string>("The update could not launch. Your previous version was restored."));
    EXPECT_FALSE(second->message.get()) << "shown once";
}

TEST_F(QuitSequence, NoNoticeWithoutTheFlag) {
    Delegate delegate(session, terminate());
    // The flag counts only directly after the program name; behind another argument it is ignored.
    for (auto arguments : {std::vector<std::string>{"brenlo"}, std::vector<std::string>{"brenlo", "x", "--brenlo-update-failed"}}) {
        delegate.applicationDidFinishLaunching(arguments);
        brenlo::testing::settle();
    }
    // The window is registered only now, since a notice that was wrongly kept would appear in the
    // first window.
    EXPECT_FALSE(registered()->message.get());
}

// A folder in the place of the settings file: every write from now on fails, for root too.
class BlockedSettings {
public:
    explicit BlockedSettings(Defaults& defaults) : defaults_(defaults) {
        // The file has to go first, because a folder cannot be created at a path that a file
        // occupies. remove does not mind if there is no file yet.
        std::filesystem::remove(defaults.file());
        std::filesystem::create_directories(defaults.file());
    }
    ~BlockedSettings() {
        // The folder is empty, so remove can delete it. This must come before the two changes
        // below, which write the settings again and can succeed only once the path is free.
        std::filesystem::remove(defaults_.file());
        defaults_.remove("blocked");
        defaults_.set("unblocked", true);
    }

private:
    Defaults& defaults_;
};

TEST_F(QuitSequence, SettingsThatCannotBeSavedAreToldOnce) {
    Delegate delegate(session, terminate());
    auto window = registered();
    delegate.applicationDidFinishLaunching({"brenlo"});
    BlockedSettings blocked(session.defaults());
    session.setBookmarks({});
    EXPECT_FALSE(window->message.get()) << "told from the main loop, not inside the change";
    brenlo::testing::settle();
    EXPECT_EQ(window->message.get(), std::optional<std::string>(Delegate::settingsNotSavedNotice));
    // The message is cleared by hand so that a second notice would show. Two more changes then
    // fail to save, and neither may bring it back.
    window->message = std::nullopt;
    session.defaults().set("blocked", 1);
    options([](Options& o) { o.windowHome = !o.windowHome; });
    brenlo::testing::settle();
    EXPECT_FALSE(window->message.get()) << "once, not at every change";
}

// A store that could not be read at the start says so before any window exists.
TEST_F(QuitSequence, SettingsThatCannotBeSavedAtLaunchAreToldInTheFirstWindow) {
    Delegate delegate(session, terminate());
    BlockedSettings blocked(session.defaults());
    session.defaults().set("blocked", 1);
    // Saving already fails before launch is reported, so a delegate that only waited from then on
    // for saveFailing to change would miss it.
    ASSERT_TRUE(session.defaults().saveFailing.get());
    delegate.applicationDidFinishLaunching({"brenlo"});
    brenlo::testing::settle();
    auto first = registered();
    EXPECT_EQ(first->message.get(), std::optional<std::string>(Delegate::settingsNotSavedNotice));
}

}  // namespace

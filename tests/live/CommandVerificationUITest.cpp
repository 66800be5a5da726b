// The on-device check of a spoken command in a Fast call with browser control, in a real window:
// the clip the call page hands over is transcribed by pocketsphinx, and only a clip heard as
// the command the live words began confirms it and plans the command with the clip's version.

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/CommandVerification.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSource.h"
#include "Brenlo/platform/Clock.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SpokenAudio.h"
#include "tests/support/TestHome.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::FakeCallPage;
using brenlo::testing::runUntil;
using brenlo::testing::settle;
using Phase = LiveCall::Phase;

namespace {

// The recogniser's clip comes as raw bytes, while the page hands over floats; a remainder shorter
// than one float is dropped.
std::vector<float> spokenSamples(const std::string& words) {
    auto bytes = brenlo::testing::spokenClip(words);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Each test starts in a talking call on a fake page, with "click the save" as the live words so
// far. It sets the clip the page will give, runs verify() and looks at what the control confirmed
// and what the page was asked.
class CommandVerificationTest : public brenlo::testing::BrowserWindowsTest {
protected:
    void SetUp() override {
        BrowserWindowsTest::SetUp();
        LivePreferences& prefs = *session.livePreferences;
        prefs.source = LiveSource::device;
        prefs.setSelected("device-key");
        prefs.browserControl = true;
        prefs.fast = false;
        window = openWindow();
        browser = window->browser();
        // The manual clock is in place before the call starts, so the call runs on it from its
        // beginning.
        Clock::use(&clock);
        page = brenlo::testing::talkOnFakePage(call());
        ASSERT_EQ(call().phase.get(), Phase::talking);
        call().speed.fast = true;
        control().input(5000);
        control().phrase = "click the save";
    }
    // SetUp can stop early, so browser and page are tested before use. The recogniser override and
    // the clock are global and must be undone here: the clock is a member of this fixture and
    // would otherwise be pointed to after its end.
    void TearDown() override {
        CommandVerification::use(std::nullopt);
        if (browser && browser->live) browser->live->dismiss();
        if (page) page->post("closed", {{"reason", "close_requested"}});
        Clock::use(nullptr);
        browser.reset();
        BrowserWindowsTest::TearDown();
    }

    LiveCall& call() const { return *browser->live; }
    LiveControl& control() const { return browser->live->control; }
    // Runs the check for the newest turn on the selected tab's page and waits for its end.
    void verify() {
        auto tab = browser->current().get();
        // The scope pins the check to the control's present generation and to the tab and document
        // now selected.
        LiveControl::Scope scope{control().generation(), tab->id, tab->documentID, std::nullopt, ""};
        // Without this check, a turn that could not run at all would look like a clip that was
        // turned down.
        ASSERT_TRUE(control().canRun(control().turns.back(), call()));
        control().verification =
            CommandVerification::run(control(), call(), control().turns.back(), scope, call().weakPeer().lock());
        // Running out of time here ends only this helper; the test body carries on with its own
        // expectations.
        ASSERT_TRUE(runUntil([&] { return !control().verification.running(); }, 60000));
    }

    ManualClock clock;
    BrowserWindow* window = nullptr;
    std::shared_ptr<Browser> browser;
    std::shared_ptr<FakeCallPage::Script> page;
};

TEST_F(CommandVerificationTest, AClipHeardAsTheCommandConfirmsItAndAsksForQuietWithItsVersion) {
    page->clipAnswer = CallPage::CommandClip{4, spokenSamples("click the save button")};
    verify();
    EXPECT_EQ(page->count("commandClip"), 1);
    ASSERT_TRUE(control().confirmed);
    // The confirmed text is the full sentence heard in the clip, longer than the live words,
    // paired with the clip's version 4.
    EXPECT_EQ(*control().confirmed, std::make_pair(std::string("click the save button"), 4));
    // A confirmed command does not wait for a pause in the caller's words.
    ASSERT_TRUE(runUntil([&] { return !page->quiets.empty(); }, 10000));
    EXPECT_EQ(page->quiets, std::vector<int>{4});
}

TEST_F(CommandVerificationTest, WithoutAClipOrAVersionNothingIsConfirmed) {
    // The second answer holds the right words but version 0, so its missing version is the only
    // reason to refuse it.
    for (std::optional<CallPage::CommandClip> answer :
         {std::optional<CallPage::CommandClip>(),
          std::optional<CallPage::CommandClip>({0, spokenSamples("click the save button")})}) {
        page->clipAnswer = answer;
        // The page's log spans both rounds, so each round is counted from where the last one
        // ended.
        const int asked = page->count("commandClip");
        verify();
        EXPECT_EQ(page->count("commandClip"), asked + 1);
        EXPECT_FALSE(control().confirmed);
    }
    // Pending work gets its turn first; a late request for quiet would then show up.
    settle();
    EXPECT_TRUE(page->quiets.empty());
}

TEST_F(CommandVerificationTest, WhereEnglishIsNotRecognisedNoClipIsFetched) {
    page->clipAnswer = CallPage::CommandClip{2, spokenSamples("click the save button")};
    // First the installed model with French as the only language, then a model folder that does
    // not exist. Either must end the check before the page is asked, although a good clip is
    // ready.
    CommandVerification::use(CommandVerification::Recogniser{LiveSpeech::Model::installed(),
                                                             std::vector<std::string>{"fr_FR.UTF-8", "fr"}});
    verify();
    CommandVerification::use(CommandVerification::Recogniser{
        {(brenlo::testing::TestHome::current().root() / "no-model").string()}, std::nullopt});
    verify();
    // Zero after both rounds, as nothing resets the log between them.
    EXPECT_EQ(page->count("commandClip"), 0);
    EXPECT_FALSE(control().confirmed);
}

}  // namespace

// The Live panel in a browser window: what it shows in each phase of a call, how its options
// reach a running call, the search correction, the way to Settings when a key is missing, and a
// whole call against the stand-in provider as a user makes it.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/LiveKeyRequest.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveSpeaker.h"
#include "Brenlo/live/LiveKeychain.h"
#include "Brenlo/live/LivePanelModel.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/settings/SettingsWindow.h"
#include "agentwire/BrenloError.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/RealtimePeer.h"
#include "tests/support/RealtimeStandIn.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestKeyring.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::FakeCallPage;
using brenlo::testing::findNamed;
using brenlo::testing::settle;
using brenlo::testing::runTask;
using brenlo::testing::runUntil;
using Model = LivePanelModel;
using Phase = LiveCall::Phase;

namespace {

const std::string resultsPage = "https://www.youtube.com/results?search_query=lofi+girl";

class LivePanelTest : public brenlo::testing::BrowserWindowsTest {
protected:
    void SetUp() override {
        BrowserWindowsTest::SetUp();
        LivePreferences& prefs = *session.livePreferences;
        prefs.source = LiveSource::device;
        prefs.setSelected("device-key");
        prefs.browserControl = false;
        prefs.fast = false;
        prefs.timing = std::string("medium");
        prefs.volume = 1.0;
        prefs.hasManualKey = false;
        server.page("/a", "<html><head><title>A</title></head><body><p>Page A</p></body></html>");
        server.page("/b", "<html><head><title>B</title></head><body><p>Page B</p></body></html>");
        window = openWindow();
        browser = window->browser();
    }
    void TearDown() override {
        browser.reset();
        BrowserWindowsTest::TearDown();
    }

    GtkWidget* root() const { return GTK_WIDGET(window->gobj()); }
    GtkWidget* named(const std::string& name) const { return findNamed(root(), name); }
    // Shown on screen: the widget and every widget around it are visible.
    bool shows(const std::string& name) const {
        GtkWidget* widget = named(name);
        return widget && gtk_widget_is_drawable(widget);
    }
    bool enabled(const std::string& name) const {
        GtkWidget* widget = named(name);
        return widget && gtk_widget_is_sensitive(widget);
    }
    void press(const std::string& name) {
        GtkWidget* widget = named(name);
        ASSERT_TRUE(widget) << name;
        ASSERT_TRUE(gtk_widget_is_drawable(widget)) << name << " is not on screen";
        ASSERT_TRUE(gtk_widget_is_sensitive(widget)) << name << " is disabled";
        // A button's own activation clicks only after its pressed look has shown.
        if (GTK_IS_BUTTON(widget))
            g_signal_emit_by_name(widget, "clicked");
        else
            gtk_widget_activate(widget);
    }
    // A label on screen in the panel shows exactly `text`.
    bool panelSays(const std::string& text) const {
        std::function<bool(GtkWidget*)> find = [&](GtkWidget* w) {
            if (!gtk_widget_get_visible(w)) return false;
            if (GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w))) return true;
            for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
                if (find(c)) return true;
            return false;
        };
        GtkWidget* panel = named("live-panel");
        return panel && gtk_widget_is_drawable(panel) && find(panel);
    }
    std::string entryText() const { return gtk_editable_get_text(GTK_EDITABLE(named("live-message"))); }
    // The return key in the message field.
    void enter() { g_signal_emit_by_name(named("live-message"), "activate"); }
    void type(const std::string& text) { gtk_editable_set_text(GTK_EDITABLE(named("live-message")), text.c_str()); }
    LiveCall& call() const { return *browser->live; }
    void openPanel() {
        if (!browser->showLive.get()) browser->toggleLive();
        ASSERT_TRUE(runUntil([&] { return shows("live-start") || shows("live-controls"); }));
    }

    // Calls of this window get a page that plays nothing.
    std::shared_ptr<FakeCallPage::Script> fakePages() {
        return brenlo::testing::routeToFakePage(call());
    }
    // A call that talks on the fake page: set up to its offer, then the page says it started.
    std::shared_ptr<FakeCallPage::Script> talkingCall(bool video = false) {
        auto script = brenlo::testing::talkOnFakePage(call(), video);
        return script;
    }

    brenlo::testing::TestServer server;
    BrowserWindow* window = nullptr;
    std::shared_ptr<Browser> browser;
};

TEST_F(LivePanelTest, IdleShowsTheSetupAndTheOptionsEditThePreferences) {
    openPanel();
    settle();
    for (const char* name : {"live-setup", "live-settings", "live-browser-control", "live-fast", "live-timing",
                             "live-pricing", "live-start"})
        EXPECT_TRUE(shows(name)) << name;
    for (const char* name : {"live-timer", "live-cancel", "live-talking", "live-captions", "live-copy"})
        EXPECT_FALSE(shows(name)) << name;
    EXPECT_STREQ(gtk_widget_get_tooltip_text(named("live-close")), Model::closeIdleHelp);
    EXPECT_TRUE(panelSays(Model::title));
    EXPECT_TRUE(panelSays(Model::introTitle));
    EXPECT_TRUE(panelSays(Model::billingTitle));
    EXPECT_TRUE(panelSays(Model::browserControlCaption));
    EXPECT_FALSE(panelSays(Model::reviewCaption)) << "shown only with Browser Control on";

    LivePreferences& prefs = *session.livePreferences;
    gtk_widget_activate(named("live-browser-control"));
    EXPECT_TRUE(runUntil([&] { return prefs.browserControl.get(); }));
    settle();
    EXPECT_TRUE(shows("live-panel") && panelSays(Model::reviewCaption));
    press("live-timing-high");
    EXPECT_EQ(prefs.timing.get(), "high");
    gtk_widget_activate(named("live-fast"));
    EXPECT_TRUE(runUntil([&] { return prefs.fast.get(); }));
    settle();
    EXPECT_FALSE(shows("live-timing")) << "fast mode has no reply timing";
    EXPECT_TRUE(panelSays(Model::fastControlCaption));

    // An agent tab is never controlled.
    browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    settle();
    EXPECT_FALSE(enabled("live-browser-control"));
    EXPECT_TRUE(panelSays(Model::agentTabCaption));

    // The pricing page opens as the current personal tab.
    size_t tabs = browser->tabs.get().size();
    press("live-pricing");
    ASSERT_EQ(browser->tabs.get().size(), tabs + 1);
    EXPECT_FALSE(browser->current().get()->agent);
    EXPECT_EQ(browser->current().get()->url.get(), Model::pricingPage());

    // Closing the panel hides it.
    press("live-close");
    EXPECT_TRUE(runUntil([&] { return !browser->showLive.get() && !named("live-panel"); }));
}

// Each watched option does exactly its row's effect on a running call, and nothing when the
// panel first shows.
TEST_F(LivePanelTest, OptionChangesReachARunningCall) {
    LivePreferences& prefs = *session.livePreferences;
    prefs.browserControl = true;
    auto page = talkingCall();
    ASSERT_TRUE(call().control.requested.get());
    prefs.volume = 0.5;
    auto before = page->calls;
    openPanel();
    settle();
    EXPECT_EQ(page->calls, before) << "nothing at first display";
    EXPECT_FALSE(call().control.paused().get());

    prefs.volume = 0.25;
    ASSERT_FALSE(page->volumes.empty());
    EXPECT_EQ(page->volumes.back(), 0.25);
    before.push_back("setVolume");
    EXPECT_EQ(page->calls, before);

    // Speed changes go to the call's speed state, which asks the provider with its own events.
    prefs.fast = true;
    prefs.priority = true;
    ASSERT_TRUE(runUntil([&] { return page->count("update") > 0; }));
    settle();
    EXPECT_TRUE(call().speed.changing.get());
    for (std::size_t i = before.size(); i < page->calls.size(); ++i) EXPECT_EQ(page->calls[i], "update") << i;
    ASSERT_FALSE(page->updates.empty());
    EXPECT_EQ(page->updates.front()["event_id"].get<std::string>().rfind("pace_", 0), 0u) << page->updates.front();
    before = page->calls;

    EXPECT_FALSE(call().control.paused().get());
    prefs.browserControl = false;
    EXPECT_TRUE(call().control.paused().get()) << "turning Browser Control off pauses control at once";
    // Pausing stops the page's local listening; nothing else reaches the page.
    before.push_back("observeSpeech");
    EXPECT_EQ(page->calls, before);
    EXPECT_EQ(page->observed.back(), false);
    EXPECT_EQ(call().phase.get(), Phase::talking);
}

TEST_F(LivePanelTest, AKeyStoredOrChosenClearsTheNoticeOfAStartThatNeededOne) {
    LivePreferences& prefs = *session.livePreferences;
    openPanel();
    prefs.setSelected("");
    // Without a chosen key the start fails at once, says why and opens Settings on the Live pane.
    press("live-start");
    EXPECT_EQ(call().phase.get(), Phase::idle);
    EXPECT_TRUE(call().needsSettings.get());
    EXPECT_EQ(call().notice.get(), std::string(LiveCall::chooseKeyMessage));
    EXPECT_EQ(session.settingsPane.get(), SettingsPane::live);
    ASSERT_TRUE(runUntil([] { return SettingsWindow::shown() != nullptr; }));
    settle();
    EXPECT_TRUE(panelSays(LiveCall::chooseKeyMessage));

    prefs.setSelected("device-key");
    EXPECT_FALSE(call().notice.get());

    // A key stored by hand clears it too.
    prefs.source = LiveSource::server;
    press("live-start");
    ASSERT_EQ(call().notice.get(), std::string(LiveCall::chooseKeyMessage)) << "no key is chosen for this source";
    prefs.hasManualKey = true;
    EXPECT_FALSE(call().notice.get());

    // A notice without the need for settings stays.
    call().needsSettings = false;
    call().notice = std::string("Call ended.");
    prefs.hasManualKey = false;
    prefs.hasManualKey = true;
    prefs.setSelected("server-key");
    EXPECT_EQ(call().notice.get(), std::string("Call ended."));
}

TEST_F(LivePanelTest, ControlsFollowThePhasesOfACall) {
    openPanel();
    auto page = fakePages();
    press("live-start");
    // The key is read from the keyring before the call leaves idle.
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::connecting; }));
    settle();
    EXPECT_TRUE(shows("live-cancel"));
    EXPECT_FALSE(shows("live-start"));
    EXPECT_FALSE(shows("live-setup"));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(named("live-close")), Model::closeCallHelp);
    press("live-cancel");
    EXPECT_EQ(call().phase.get(), Phase::idle) << "Cancel ends a connecting call";

    page = talkingCall(true);
    settle();
    EXPECT_TRUE(shows("live-timer"));
    EXPECT_TRUE(shows("live-hint"));
    EXPECT_TRUE(panelSays(Model::listeningHint));
    EXPECT_TRUE(shows("live-share"));
    EXPECT_FALSE(enabled("live-share")) << "no tab can be shared yet";
    EXPECT_TRUE(panelSays(Model::cannotShareCaption));
    EXPECT_FALSE(enabled("live-send")) << "nothing typed";
    type(std::string(401, 'x'));
    settle();
    EXPECT_TRUE(shows("live-too-long"));
    EXPECT_FALSE(enabled("live-send"));
    enter();
    EXPECT_TRUE(page->texts.empty()) << "the return key sends nothing too long";
    EXPECT_EQ(entryText(), std::string(401, 'x'));

    // While a review waits, the captions, the message row and the share controls give way.
    call().append("Which one?", false, 0, 500);
    call().control.review = LiveControl::Review{"review-id", "example.com", "Submit “Pay”", "This sends the form to the website."};
    settle();
    EXPECT_FALSE(shows("live-captions"));
    EXPECT_FALSE(shows("live-message"));
    EXPECT_FALSE(shows("live-share"));
    EXPECT_TRUE(shows("live-mute"));
    EXPECT_TRUE(shows("live-end"));
    call().control.review = std::nullopt;
    settle();
    EXPECT_TRUE(shows("live-captions"));
    EXPECT_FALSE(shows("live-hint")) << "the hint shows until the first caption";

    press("live-mute");
    EXPECT_TRUE(runUntil([&] { return page->mutes.size() == 1; }));
    EXPECT_TRUE(runUntil([&] { return call().muted.get(); }));
    settle();
    EXPECT_TRUE(panelSays(Model::unmuteLabel));

    press("live-end");
    EXPECT_EQ(call().phase.get(), Phase::closing);
    // The fake page closes only when told, so the closing panel can be seen — until the call's own
    // closing deadline, which a slow machine's settle and screenshot can outlast: look first.
    EXPECT_TRUE(shows("live-closing"));
    EXPECT_FALSE(shows("live-cancel")) << "no cancel while closing";
    EXPECT_TRUE(shows("live-timer")) << "the timer keeps counting while closing";
    settle();
    EXPECT_FALSE(saveScreenshot(*Glib::wrap(named("live-panel")), "live-panel-closing").empty());
    page->post("closed", {{"reason", "close_requested"}});
    settle();
    EXPECT_TRUE(shows("live-start"));
    EXPECT_TRUE(panelSays(Model::lastCallTitle));
    EXPECT_TRUE(panelSays("Which one?"));
    EXPECT_FALSE(shows("live-timer"));

    // The copy button copies the captions.
    press("live-copy");
    EXPECT_EQ(clipboardText(), "ROR-Odad  Which one?");

    // The close button dismisses the call and clears the captions.
    press("live-close");
    EXPECT_TRUE(runUntil([&] { return !browser->showLive.get(); }));
    EXPECT_TRUE(call().captions->empty());
}

TEST_F(LivePanelTest, SearchCorrectionEndsWhenTheCurrentTabLeavesItsPage) {
    session.livePreferences->browserControl = true;
    openPanel();
    auto tab = browser->current().get();
    showPage(tab, server.url("/a"));
    auto page = talkingCall();
    settle();
    EXPECT_FALSE(shows("live-correction")) << "not on a results page";
    // The tab's address as a results page of the video site shows it (no internet here).
    tab->url = resultsPage;
    settle();
    ASSERT_TRUE(shows("live-correction"));
    press("live-correction");
    settle();
    EXPECT_EQ(entryText(), "lofi girl");
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(named("live-message"))), Model::searchPlaceholder);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(named("live-correction"))), Model::cancelCorrectionLink);

    // A navigation of the current tab leaves correction mode and empties the field.
    showPage(tab, server.url("/b"));
    settle();
    EXPECT_EQ(entryText(), "");
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(named("live-message"))), Model::messagePlaceholder);

    // So does a switch to a tab with another address.
    tab->url = resultsPage;
    settle();
    press("live-correction");
    EXPECT_EQ(entryText(), "lofi girl");
    auto other = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    settle();
    EXPECT_EQ(entryText(), "");

    // Sending a correction when no search can run says so, and the field empties anyway. The
    // switch of tabs paused control; the caller resumes it.
    browser->setCurrent(tab);
    EXPECT_TRUE(call().control.paused().get());
    call().control.begin();
    settle();
    press("live-correction");
    type("lofi girl beats");
    enter();
    EXPECT_EQ(entryText(), "");
    EXPECT_EQ(call().notice.get(), std::string(LiveCall::searchNotUpdatedMessage));
    EXPECT_TRUE(page->texts.empty());
}

Task<std::optional<std::string>> pairingAnswers(std::optional<std::string> answer) { co_return answer; }
Task<std::optional<std::string>> pairingFails(std::string sentence) {
    throw BrenloError(sentence);
    co_return std::nullopt;
}

// A key that Lockwyn holds: the call hands its offer and settings to the session's pairing and
// applies the answer that comes back, or ends with the pairing's sentence.
TEST_F(LivePanelTest, AKeyHeldByLockwynOpensTheSessionThroughThePairing) {
    LivePreferences& prefs = *session.livePreferences;
    prefs.source = LiveSource::server;
    prefs.setSelected("credentials/1");
    prefs.timing = std::string("low");
    prefs.browserControl = true;
    prefs.fast = true;
    std::vector<LiveKeyRequest> asked;
    std::function<Task<std::optional<std::string>>()> reply = [] {
        return pairingAnswers(brenlo::testing::sessionAnswer());
    };
    session.services.openLiveSession = [&](LiveKeyRequest request) {
        asked.push_back(std::move(request));
        return reply();
    };
    auto run = [&] {
        auto page = fakePages();
        call().start();
        EXPECT_TRUE(runUntil([&] { return static_cast<bool>(page->pendingOffer); }));
        page->giveOffer();
        EXPECT_TRUE(runUntil([&] {
            return call().phase.get() == Phase::idle ||
                   std::find(page->calls.begin(), page->calls.end(), "answer") != page->calls.end();
        }));
        return page;
    };

    auto page = run();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (LiveKeyRequest{"https://api.openai.com", "credentials/1", false,
                                        brenlo::testing::sessionOffer(), "low", true, true, false}));
    EXPECT_EQ(call().phase.get(), Phase::connecting) << call().notice.get().value_or("");
    page->post("started", {{"video", false}});
    EXPECT_EQ(call().phase.get(), Phase::talking);
    call().end();
    page->post("closed", {{"reason", "close_requested"}});
    ASSERT_EQ(call().phase.get(), Phase::idle);

    // A key kept on this computer says so; an answer without the provider's is an old Lockwyn.
    prefs.source = LiveSource::device;
    reply = [] { return pairingAnswers(std::nullopt); };
    run();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].deviceKeys);
    EXPECT_EQ(asked[1].account, "device-key");
    EXPECT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }));
    EXPECT_EQ(call().notice.get(), std::string(LiveCall::updateLockwynMessage));

    // The pairing's own sentence ends the set-up unchanged.
    reply = [] { return pairingFails("Lockwyn is locked."); };
    run();
    EXPECT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }));
    EXPECT_EQ(call().notice.get(), std::string("Lockwyn is locked."));
    EXPECT_FALSE(call().holdsKey());
}

const std::string providerKey = "sk-proj-live-panel-test-0123456789";

// A whole call against the stand-in provider: a real engine on loopback, with the key in a
// keyring of the test's own.
class LivePanelCallTest : public LivePanelTest {
protected:
    static void SetUpTestSuite() {
        // The keyring's bus must be the process's session bus before the application uses it.
        static brenlo::testing::TestKeyring keyring;
        keyring.start("login password");
        LivePanelTest::SetUpTestSuite();
    }
    void SetUp() override {
        LivePanelTest::SetUp();
        runTask(LiveKeychain::save(providerKey));
        standIn.acceptKey(providerKey);
        standIn.answerBy([this](const std::string& offer, std::function<void(std::string)> done) {
            peer = std::make_unique<brenlo::testing::RealtimePeer>();
            peer->answer(offer, std::move(done));
        });
        session.livePreferences->source = LiveSource::manual;
        call().route({[] {
                          return std::make_unique<GstCallEngine>(
                              GstCallEngine::TestSetup{"audiotestsrc is-live=true wave=sine", {"127.0.0.1"}});
                      },
                      {standIn.endpoint(), brenlo::testing::TestCertificates::shared().trust(), 5,
                       std::chrono::milliseconds(10000)},
                      // Replies play into a sink of the test's, not the machine's speakers.
                      [] { return std::make_unique<LiveSpeaker>(LiveSpeaker::TestSink{"fakesink sync=true", {}}); }});
    }
    void TearDown() override {
        LivePanelTest::TearDown();
        // Let stopping pipelines finish before the next test or the exit.
        settle();
        EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(5)));
    }
    // A picture of the panel as it is drawn now, kept with the test's artefacts.
    void shoot(const std::string& name) {
        Gtk::Widget& panel = *Glib::wrap(named("live-panel"));
        EXPECT_EQ(panel.get_width(), 308) << name;
        EXPECT_FALSE(saveScreenshot(panel, name).empty()) << name;
    }
    bool captioned(const std::string& text, bool caller) const {
        for (const LiveCaption& caption : call().captions.get())
            if (caption.caller == caller && caption.text == text) return true;
        return false;
    }

    brenlo::testing::RealtimeStandIn standIn;
    std::unique_ptr<brenlo::testing::RealtimePeer> peer;
};

TEST_F(LivePanelCallTest, AUserTalksTypesMutesAndEndsACall) {
    openPanel();
    settle();
    shoot("live-panel-idle");

    press("live-start");
    // The typed key is read from the keyring first.
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::connecting; }));
    ASSERT_TRUE(runUntil([&] { return shows("live-cancel"); }));
    // The progress indicator turns while the call sets up; the set-up goes on meanwhile.
    settle();
    shoot("live-panel-connecting");
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::talking; }, 20000))
        << call().notice.get().value_or("");
    settle();
    EXPECT_TRUE(shows("live-timer"));
    EXPECT_TRUE(shows("live-share")) << "the stand-in takes video";

    // The stand-in greets as the call starts; the model's words become a caption in place of
    // the listening hint.
    ASSERT_TRUE(runUntil([&] { return !call().captions->empty(); }, 5000));
    peer->send(R"({"type":"session.output_transcript.delta","delta":" What would you like to know?","start":500,"end":1200})");
    ASSERT_TRUE(runUntil([&] { return captioned("Hello. What would you like to know?", false); }, 5000));
    settle();
    EXPECT_TRUE(panelSays(Model::liveCaptionsTitle));
    EXPECT_TRUE(panelSays("Hello. What would you like to know?"));
    EXPECT_FALSE(shows("live-hint"));

    // A typed message goes to the provider and shows between line breaks once it went.
    const std::string typed = "What is on this page?";
    type(typed);
    EXPECT_TRUE(enabled("live-send"));
    enter();
    EXPECT_EQ(entryText(), "") << "the field empties at once";
    ASSERT_TRUE(runUntil([&] { return captioned("\n" + typed + "\n", true); }, 5000));
    EXPECT_TRUE(runUntil(
        [&] {
            for (const std::string& text : peer->received())
                if (text.find(typed) != std::string::npos &&
                    text.find(GstCallEngine::textEvent) != std::string::npos)
                    return true;
            return false;
        },
        5000));
    settle();
    shoot("live-panel-talking");

    press("live-mute");
    ASSERT_TRUE(runUntil([&] { return call().muted.get(); }, 5000));
    settle();
    EXPECT_TRUE(panelSays(Model::unmuteLabel));
    press("live-mute");
    ASSERT_TRUE(runUntil([&] { return !call().muted.get(); }, 5000));

    press("live-end");
    EXPECT_NE(call().phase.get(), Phase::talking);
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }, 5000));
    EXPECT_EQ(call().notice.get(), std::string(LiveCall::endedMessage));
    settle();
    EXPECT_TRUE(shows("live-start")) << "a new call can start";
    EXPECT_TRUE(panelSays(Model::lastCallTitle));
    EXPECT_TRUE(panelSays("Hello. What would you like to know?"));
    EXPECT_TRUE(panelSays(LiveCall::endedMessage));
    shoot("live-panel-last-call");
}

// Without a stored key the start finds out only once it has looked in the keyring, and then
// sends the user to Settings all the same.
TEST_F(LivePanelCallTest, AStartWithoutAStoredKeyOpensSettingsOnTheLivePane) {
    runTask(LiveKeychain::remove());
    openPanel();
    press("live-start");
    ASSERT_TRUE(runUntil([&] { return call().needsSettings.get(); }, 10000)) << call().notice.get().value_or("");
    EXPECT_EQ(call().phase.get(), Phase::idle);
    EXPECT_EQ(call().notice.get(), std::string(LiveCall::addKeyMessage));
    EXPECT_EQ(session.settingsPane.get(), SettingsPane::live);
    EXPECT_TRUE(runUntil([] { return SettingsWindow::shown() != nullptr; }));
    EXPECT_TRUE(standIn.received().empty());
    settle();
    EXPECT_TRUE(panelSays(LiveCall::addKeyMessage));
    EXPECT_TRUE(shows("live-start"));
}

// Assistive technologies name every control of the panel, and the keyboard reaches each.
class LivePanelAccessibility : public LivePanelTest {
protected:
    static void SetUpTestSuite() {
        // GTK's own backend for tests keeps what widgets tell assistive technologies.
        setenv("GTK_A11Y", "test", 1);
        LivePanelTest::SetUpTestSuite();
    }
    void checkControls(const char* phase) {
        std::vector<GtkWidget*> controls;
        std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
            if (!gtk_widget_is_drawable(w)) return;
            if (GTK_IS_BUTTON(w) || GTK_IS_SWITCH(w) || GTK_IS_ENTRY(w)) controls.push_back(w);
            for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) walk(c);
        };
        walk(named("live-panel"));
        ASSERT_FALSE(controls.empty());
        for (GtkWidget* control : controls) {
            std::string what = std::string(phase) + " " + gtk_widget_get_name(control);
            bool own = gtk_test_accessible_has_property(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_PROPERTY_LABEL);
            bool labelled =
                gtk_test_accessible_has_relation(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
            bool text = GTK_IS_BUTTON(control) && gtk_button_get_label(GTK_BUTTON(control));
            EXPECT_TRUE(own || labelled || text) << what << " has no name";
            // A field takes the focus in its text.
            GtkWidget* focused =
                GTK_IS_ENTRY(control) ? GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(control))) : control;
            EXPECT_TRUE(gtk_widget_get_focusable(focused)) << what << " cannot take the keyboard focus";
            // A button showing only a symbol is read out by its tooltip's words.
            if (const char* tooltip = gtk_widget_get_tooltip_text(control); tooltip && own) {
                char* wrong =
                    gtk_test_accessible_check_property(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_PROPERTY_LABEL, tooltip);
                EXPECT_EQ(wrong, nullptr) << what << ": " << (wrong ? wrong : "");
                g_free(wrong);
            }
        }
    }
};

TEST_F(LivePanelAccessibility, EveryControlIsNamedAndFocusable) {
    openPanel();
    settle();
    checkControls("idle");
    auto page = talkingCall(true);
    call().append("Hello.", false, 0, 100);
    settle();
    checkControls("talking");
}

}  // namespace

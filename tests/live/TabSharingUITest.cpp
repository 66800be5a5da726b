// Tab sharing in real browser windows: which tabs may be shared, the frame loop on a page of the
// test's own HTTPS server with a manual clock, and a shared page reaching the stand-in provider as
// video that it decodes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Capture.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveKeychain.h"
#include "Brenlo/live/LivePanelModel.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSpeaker.h"
#include "Brenlo/live/ShareFrame.h"
#include "Brenlo/platform/Clock.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/RealtimePeer.h"
#include "tests/support/RealtimeStandIn.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestKeyring.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::FakeCallPage;
using brenlo::testing::findNamed;
using brenlo::testing::runTask;
using brenlo::testing::runUntil;
using brenlo::testing::settle;
using Model = LivePanelModel;
using Phase = LiveCall::Phase;

namespace {

// The colour the solid page is painted in, and a page in it.
constexpr int solidRed = 200, solidGreen = 60, solidBlue = 30;
const std::string solidPage =
    "<!DOCTYPE html><html><head><title>Solid</title><style>html,body{margin:0;height:100%;"
    "background:rgb(200,60,30)}</style></head><body></body></html>";

std::string titled(const std::string& title, const std::string& body = "") {
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// The size of a JPEG image; none when it does not decode.
std::optional<std::pair<int, int>> jpegSize(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    if (!loader) return std::nullopt;
    bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    std::optional<std::pair<int, int>> size;
    if (written && closed && pixbuf) size = std::make_pair(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    g_object_unref(loader);
    return size;
}

// The size a shared frame of `web` comes at on a screen of scale 1: the width rule, never wider
// than the view, and the view's aspect ratio.
std::pair<int, int> expectedFrame(WebKitWebView* web) {
    const int width = gtk_widget_get_width(GTK_WIDGET(web));
    const int height = gtk_widget_get_height(GTK_WIDGET(web));
    const int pixels = int(std::floor(Capture::points(ShareFrame::width(width, height), 1, width)));
    return {pixels, std::max(1, int(std::lround(double(height) * pixels / width)))};
}

std::string artifact(const std::string& name) {
    const char* dir = std::getenv("BRENLO_ARTIFACTS");
    return std::string(dir ? dir : ".") + "/" + name;
}

class TabSharingTest : public brenlo::testing::BrowserWindowsTest {
protected:
    void SetUp() override {
        BrowserWindowsTest::SetUp();
        // The pages use the test authority's certificate, which the system does not trust.
        webkit_network_session_allow_tls_certificate_for_host(WebsiteDataStore::personal(), certificate.get(),
                                                              "127.0.0.1");
        secure.page("/solid", solidPage);
        secure.page("/other", titled("Other", "<p>Other page</p>"));
        secure.page("/link", titled("Link", "<a id=\"next\" href=\"/other\">Next</a>"));
        plain.page("/solid", solidPage);
        LivePreferences& prefs = *session.livePreferences;
        prefs.source = LiveSource::device;
        prefs.setSelected("device-key");
        prefs.browserControl = false;
        prefs.fast = false;
        prefs.timing = std::string("medium");
        prefs.volume = 1.0;
        window = openWide();
        browser = window->browser();
    }
    void TearDown() override {
        Clock::use(nullptr);
        browser.reset();
        BrowserWindowsTest::TearDown();
    }

    // A browser window as wide as the screen, so that the width rule scales its frames down.
    static BrowserWindow* openWide() {
        auto* wide =
            new BrowserWindow(currentSession(), std::nullopt, [](const std::optional<std::string>& t) { openWindow(t); });
        wide->set_hide_on_close(true);
        wide->set_show_menubar(false);
        wide->set_default_size(1600, 1000);
        wide->signal_hide().connect([wide] { Glib::signal_idle().connect_once([wide] { delete wide; }); });
        application()->add_window(*wide);
        wide->present();
        EXPECT_TRUE(runUntil([&] { return wide->browser()->window() && wide->is_active(); }));
        return wide;
    }

    LiveCall& call() const { return *browser->live; }

    // Loads `url` into `tab` and waits until it shows the page, laid out.
    static void show(const std::shared_ptr<Tab>& tab, const std::string& url) {
        tab->load(url);
        ASSERT_TRUE(runUntil([&] { return !tab->loading(); }, 30000)) << url;
        ASSERT_FALSE(tab->failure.get()) << tab->failure.get().value_or("");
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_width(GTK_WIDGET(tab->web.get().get())) > 0; }));
    }
    // The current tab of the window, on the solid HTTPS page.
    std::shared_ptr<Tab> solidTab() {
        auto tab = browser->current().get();
        show(tab, secure.url("/solid"));
        return tab;
    }

    // A talking call on a fake page: set up to its offer, then the page says it started.
    std::shared_ptr<FakeCallPage::Script> talkingCall(bool video = true) {
        return brenlo::testing::talkOnFakePage(call(), video);
    }

    GObjectPtr<GTlsCertificate> certificate = brenlo::testing::TestCertificates::shared().server();
    brenlo::testing::TestServer secure{certificate.get()};
    brenlo::testing::TestServer plain;
    BrowserWindow* window = nullptr;
    std::shared_ptr<Browser> browser;
};

// Only the current personal tab of the key window, on a loaded HTTPS page without a failure, is
// shared; every other tab is refused, and so is every tab while the call takes no video.
TEST_F(TabSharingTest, OnlyTheKeyWindowsCurrentLoadedHTTPSPageIsShared) {
    auto script = talkingCall();
    // Holds the stalled page's requests until the end of the test.
    std::vector<SoupServerMessage*> stalled;
    secure.handle("/stall", [&](SoupServerMessage* message) {
        soup_server_message_pause(message);
        stalled.push_back(message);
    });

    struct Case {
        const char* name;
        std::function<std::shared_ptr<Tab>()> tab;
        bool shareable;
        // canShare holds, yet the window is not the key window, so share starts nothing.
        bool notKey = false;
    };
    const std::vector<Case> cases = {
        {"a loaded HTTPS page", [&] { return solidTab(); }, true},
        {"an agent tab",
         [&] {
             auto tab = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
             tab->load(plain.url("/solid"));
             EXPECT_TRUE(runUntil([&] { return !tab->loading(); }, 30000));
             return tab;
         },
         false},
        {"a tab with a load failure",
         [&] {
             auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
             tab->load("https://127.0.0.1:" + std::to_string(brenlo::testing::TestServer::refusedPort()) + "/");
             EXPECT_TRUE(runUntil([&] { return tab->failure.get().has_value(); }, 30000));
             return tab;
         },
         false},
        {"a loading tab",
         [&] {
             auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
             tab->load(secure.url("/stall"));
             EXPECT_TRUE(runUntil([&] { return !stalled.empty() && tab->loading(); }, 30000));
             return tab;
         },
         false},
        {"an http page",
         [&] {
             auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
             show(tab, plain.url("/solid"));
             return tab;
         },
         false},
        {"a background tab",
         [&] {
             auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
             show(tab, secure.url("/solid"));
             browser->newTab(std::nullopt, TabKind::personal, Select::yes);
             return tab;
         },
         false},
        {"the current tab of a window that is not key",
         [&] {
             auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
             show(tab, secure.url("/solid"));
             openWindow();
             EXPECT_FALSE(window->is_active());
             return tab;
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window->is_active()) makeKey(*window);
        auto tab = c.tab();
        ASSERT_TRUE(tab);
        EXPECT_EQ(call().canShare(tab.get()), c.shareable);
        call().share(tab.get());
        const bool runs = c.shareable && !c.notKey;
        EXPECT_EQ(call().shareID().has_value(), runs);
        EXPECT_EQ(call().sharedTab(), runs ? tab : nullptr);
        EXPECT_EQ(call().sharedHost.get(), runs ? std::optional<std::string>("127.0.0.1") : std::nullopt);
        call().stopSharing();
    }

    // Without video, or with the call not talking, nothing can be shared.
    makeKey(*window);
    auto tab = solidTab();
    ASSERT_TRUE(call().canShare(tab.get()));
    call().video = false;
    EXPECT_FALSE(call().canShare(tab.get()));
    call().video = true;
    call().end();
    EXPECT_FALSE(call().canShare(tab.get())) << "closing";
    script->post("closed", {{"reason", "close_requested"}});
    EXPECT_FALSE(call().canShare(tab.get())) << "idle";

    for (SoupServerMessage* message : stalled) {
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_unpause(message);
    }
}

// The loop on a manual clock: one frame at a time, a pause between the answer and the next
// snapshot, frames of the width rule; a second share changes nothing and a different tab's
// stop leaves the run alone.
TEST_F(TabSharingTest, FramesComeOneAtATimeWithAPauseBetween) {
    auto script = talkingCall();
    script->holdFrames = true;
    auto tab = solidTab();
    ManualClock clock;
    Clock::use(&clock);

    call().share(tab.get());
    ASSERT_TRUE(call().shareID());
    const std::string run = *call().shareID();
    EXPECT_EQ(call().sharedHost.get(), std::optional<std::string>("127.0.0.1"));
    ASSERT_TRUE(runUntil([&] { return script->frames.size() == 1; }, 20000));
    ASSERT_EQ(script->shares, std::vector<std::string>{run});
    EXPECT_EQ(script->frames[0].first, run);
    EXPECT_EQ(jpegSize(script->frames[0].second), expectedFrame(tab->web.get().get()));

    // While a frame waits for its answer, no other one goes, whatever the clock does.
    call().share(tab.get());
    EXPECT_EQ(call().shareID(), run) << "a second share changes nothing";
    call().stopSharing(browser->newTab(std::nullopt, TabKind::personal, Select::no).get());
    EXPECT_EQ(call().shareID(), run) << "another tab's stop leaves the run alone";
    clock.advance(5);
    settle();
    EXPECT_EQ(script->frames.size(), 1u);

    // The next snapshot waits for the pause after the answer.
    script->answerFrame(true);
    settle();
    clock.advance(LiveCall::framePause / 2);
    settle();
    EXPECT_EQ(script->frames.size(), 1u) << "the pause is not over";
    clock.advance(LiveCall::framePause);
    ASSERT_TRUE(runUntil([&] { return script->frames.size() == 2; }, 20000));
    script->answerFrame(true);
    settle();
    clock.advance(LiveCall::framePause);
    ASSERT_TRUE(runUntil([&] { return script->frames.size() == 3; }, 20000));
    EXPECT_EQ(script->overlaps, 0);
    EXPECT_EQ(script->shares.size(), 1u);
    EXPECT_FALSE(call().notice.get());

    // The user stops it: the page hears so, and a late answer starts nothing.
    call().stopSharing();
    EXPECT_FALSE(call().shareID());
    EXPECT_FALSE(call().sharedHost.get());
    EXPECT_EQ(script->count("endShare"), 1);
    script->answerFrame(true);
    settle();
    clock.advance(LiveCall::framePause * 3);
    settle();
    EXPECT_EQ(script->frames.size(), 3u);
    EXPECT_FALSE(call().notice.get());
}

// A new page in the shared tab, another tab or another window ends the run at once, without a
// notice, and the page hears of the end.
TEST_F(TabSharingTest, LeavingThePageTheTabOrTheWindowEndsTheRunSilently) {
    auto script = talkingCall();
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<Tab>&)> leave;
    };
    const std::vector<Case> cases = {
        {"following a link",
         [&](const std::shared_ptr<Tab>& tab) {
             evaluate(tab->web.get().get(), "document.getElementById('next').click(); 1");
         }},
        {"switching tabs", [&](const std::shared_ptr<Tab>&) {
             browser->newTab(std::nullopt, TabKind::personal, Select::yes);
         }},
        {"switching windows", [&](const std::shared_ptr<Tab>&) { openWindow(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window->is_active()) makeKey(*window);
        auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
        show(tab, secure.url("/link"));
        const size_t frames = script->frames.size();
        const int ends = script->count("endShare");
        call().share(tab.get());
        ASSERT_TRUE(call().shareID());
        ASSERT_TRUE(runUntil([&] { return script->frames.size() > frames; }, 20000));
        c.leave(tab);
        ASSERT_TRUE(runUntil([&] { return !call().shareID(); }, 20000));
        EXPECT_FALSE(call().sharedHost.get());
        EXPECT_FALSE(call().sharedTab());
        EXPECT_FALSE(call().notice.get());
        EXPECT_EQ(script->count("endShare"), ends + 1);
    }
}

// A run or a frame the page refuses or leaves unanswered ends the run with the notice, and the
// call goes on; after the call finishes no frame goes out.
TEST_F(TabSharingTest, FailuresEndTheRunWithTheNoticeAndFinishingEndsItQuietly) {
    struct Case {
        const char* name;
        std::optional<bool> shareAnswer, frameAnswer;
    };
    for (const Case& c : std::vector<Case>{{"the run refused", false, true},
                                           {"no answer to the run", std::nullopt, true},
                                           {"a frame refused", true, false},
                                           {"no answer to a frame", true, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        auto script = talkingCall();
        script->shareAnswer = c.shareAnswer;
        script->frameAnswer = c.frameAnswer;
        auto tab = solidTab();
        call().share(tab.get());
        ASSERT_TRUE(runUntil([&] { return !call().shareID(); }, 20000));
        EXPECT_EQ(call().notice.get(), std::optional<std::string>(LiveCall::sharingStoppedMessage));
        EXPECT_FALSE(call().sharedHost.get());
        EXPECT_EQ(script->count("endShare"), 1);
        EXPECT_EQ(call().phase.get(), Phase::talking) << "the call goes on";
        call().end();
        script->post("closed", {{"reason", "close_requested"}});
        ASSERT_EQ(call().phase.get(), Phase::idle);
    }

    // A frame in flight when the call finishes is the last one.
    auto script = talkingCall();
    script->holdFrames = true;
    auto tab = solidTab();
    ManualClock clock;
    Clock::use(&clock);
    call().share(tab.get());
    ASSERT_TRUE(runUntil([&] { return script->frames.size() == 1; }, 20000));
    script->post("failed", {{"reason", "connection"}});
    EXPECT_EQ(call().phase.get(), Phase::idle);
    EXPECT_FALSE(call().shareID());
    EXPECT_FALSE(call().sharedHost.get());
    EXPECT_EQ(call().notice.get(), std::optional<std::string>(LiveCall::connectionLostMessage))
        << "the call's own ending, not the sharing notice";
    script->answerFrame(true);
    settle();
    clock.advance(LiveCall::framePause * 3);
    settle();
    EXPECT_EQ(script->frames.size(), 1u);
}

// Calls of a real engine against the stand-in provider, with the key in a keyring of the test's
// own.
class TabSharingCallTest : public TabSharingTest {
protected:
    static constexpr const char* providerKey = "sk-proj-tab-sharing-0123456789";
    static void SetUpTestSuite() {
        // The keyring's bus must be the process's session bus before the application uses it.
        static brenlo::testing::TestKeyring keyring;
        keyring.start("login password");
        TabSharingTest::SetUpTestSuite();
    }
    void SetUp() override {
        TabSharingTest::SetUp();
        runTask(LiveKeychain::save(providerKey));
        standIn.acceptKey(providerKey);
        standIn.answerBy([this](const std::string& offer, std::function<void(std::string)> done) {
            peer = std::make_unique<brenlo::testing::RealtimePeer>(peerOptions);
            peer->answer(offer, std::move(done));
        });
        session.livePreferences->source = LiveSource::manual;
        call().route({[] {
                          return std::make_unique<GstCallEngine>(
                              GstCallEngine::TestSetup{"audiotestsrc is-live=true wave=sine", {"127.0.0.1"}});
                      },
                      {standIn.endpoint(), brenlo::testing::TestCertificates::shared().trust(), 5,
                       std::chrono::milliseconds(10000)},
                      [] { return std::make_unique<LiveSpeaker>(LiveSpeaker::TestSink{"fakesink sync=true", {}}); }});
    }
    void TearDown() override {
        TabSharingTest::TearDown();
        settle();
        EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(5)));
    }

    GtkWidget* named(const std::string& name) const { return findNamed(GTK_WIDGET(window->gobj()), name); }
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
        ASSERT_TRUE(widget && gtk_widget_is_drawable(widget) && gtk_widget_is_sensitive(widget)) << name;
        g_signal_emit_by_name(widget, "clicked");
    }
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
    // Opens the panel and starts a call from it, as a user does.
    void talk() {
        if (!browser->showLive.get()) browser->toggleLive();
        ASSERT_TRUE(runUntil([&] { return shows("live-start"); }));
        press("live-start");
        ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::talking; }, 30000))
            << call().notice.get().value_or("");
        settle();
    }
    // What the tab shows now, as WebKit draws it, in the test artefacts.
    static void savePage(const Tab& tab, const std::string& name) {
        struct Shot {
            std::string path;
            bool done = false;
        } shot{artifact(name), false};
        webkit_web_view_get_snapshot(
            tab.web.get().get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* shot = static_cast<Shot*>(data);
                if (GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                    gdk_texture_save_to_png(texture, shot->path.c_str());
                    g_object_unref(texture);
                }
                shot->done = true;
            },
            &shot);
        ASSERT_TRUE(runUntil([&] { return shot.done; }));
    }

    brenlo::testing::RealtimePeer::Options peerOptions;
    brenlo::testing::RealtimeStandIn standIn;
    std::unique_ptr<brenlo::testing::RealtimePeer> peer;
};

// The user shares the solid page from the panel: the stand-in decodes video of the page's colour
// at the size of the width rule, a few frames a second, until the user stops sharing.
TEST_F(TabSharingCallTest, ASharedPageReachesTheProviderAsVideo) {
    auto tab = solidTab();
    ASSERT_NO_FATAL_FAILURE(talk());
    ASSERT_TRUE(call().video.get()) << "the stand-in takes video";
    ASSERT_TRUE(runUntil([&] { return enabled("live-share"); }));
    EXPECT_TRUE(panelSays(Model::shareCaption));
    press("live-share");
    ASSERT_TRUE(call().shareID());
    settle();
    EXPECT_TRUE(shows("live-stop-sharing"));
    EXPECT_TRUE(panelSays("127.0.0.1"));

    ASSERT_TRUE(runUntil([&] { return peer->pictures().size() >= 5; }, 30000)) << call().notice.get().value_or("");
    auto pictures = peer->pictures();
    const auto expected = expectedFrame(tab->web.get().get());
    const auto& last = pictures.back();
    EXPECT_EQ(std::make_pair(last.width, last.height), expected);
    EXPECT_NEAR(last.red, solidRed, 10);
    EXPECT_NEAR(last.green, solidGreen, 10);
    EXPECT_NEAR(last.blue, solidBlue, 10);
    EXPECT_TRUE(peer->savePicture(artifact("tab-sharing-received.png")));
    savePage(*tab, "tab-sharing-page.png");
    const double span = std::chrono::duration<double>(pictures.back().at - pictures.front().at).count();
    const double rate = (pictures.size() - 1) / std::max(span, 1e-3);
    RecordProperty("framesPerSecond", std::to_string(rate));
    std::printf("stand-in decoded %zu frames of %dx%d at %.2f frames/s\n", pictures.size(), last.width, last.height,
                rate);
    EXPECT_FALSE(call().notice.get());

    press("live-stop-sharing");
    EXPECT_FALSE(call().shareID());
    settle();
    EXPECT_TRUE(shows("live-share"));
    press("live-end");
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }, 10000));
}

// A provider that declines video leaves a voice-only call: nothing offers sharing, and a share
// asked for all the same starts nothing.
TEST_F(TabSharingCallTest, AnAnswerWithoutVideoLeavesAVoiceOnlyCall) {
    peerOptions.video = false;
    auto tab = solidTab();
    ASSERT_NO_FATAL_FAILURE(talk());
    EXPECT_FALSE(call().video.get());
    EXPECT_TRUE(panelSays(Model::voiceOnlyCaption));
    EXPECT_FALSE(shows("live-share"));
    call().share(tab.get());
    EXPECT_FALSE(call().shareID());
    press("live-end");
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }, 10000));
}

}  // namespace

// The video-site search Live runs itself, in a real window: the caller's words wait for a pause,
// the search runs in the controlled tab (or beside the page the caller looks at), the model's calls
// for the turn are answered with what the browser did, and an open request opens the one channel
// the results page names. The site is "https://www.youtube.com" as the browser sees it, served by
// a local HTTPS server behind a loopback proxy, so nothing here reaches the internet. Time is a
// manual clock.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/LiveKeyRequest.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSpeaker.h"
#include "Brenlo/live/LiveYouTube.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Completion.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/RealtimePeer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TunnelProxy.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::FakeCallPage;
using brenlo::testing::RealtimePeer;
using brenlo::testing::runUntil;
using brenlo::testing::settle;
using json = nlohmann::json;
using Phase = LiveCall::Phase;

namespace {

const json searched = {{"handledLocally", true}, {"completed", "search"}, {"message", LiveControl::searchedMessage}};
const json superseded = {{"failure", LiveControl::supersededSearchMessage}};
const std::string lofiResults = "https://www.youtube.com/results?search_query=lofi%20girl";
const std::string lofiChannel = "https://www.youtube.com/@lofigirl";

// The manual clock, counting the channel lookup's polls as they are armed: a poll is over once
// the lookup sleeps towards the next one.
class PollingClock final : public Clock {
public:
    Monotonic monotonic() const override { return inner_.monotonic(); }
    Wall wall() const override { return inner_.wall(); }
    std::uint64_t wakeAt(Monotonic deadline, std::function<void()> wake) override {
        if (deadline - monotonic() == std::chrono::duration_cast<Monotonic>(LiveControl::channelPoll)) ++polls_;
        return inner_.wakeAt(deadline, std::move(wake));
    }
    void cancelWake(std::uint64_t wake) override { inner_.cancelWake(wake); }
    void advance(double seconds) { inner_.advance(seconds); }
    int polls() const { return polls_; }

private:
    ManualClock inner_;
    int polls_ = 0;
};

// A results page of the site as its markup stands: channel results, videos with their channel's
// name, and the things that must not count.
std::string resultsPage(const std::string& items) {
    return R"(<!DOCTYPE html><html><head><title>lofi girl - YouTube</title><style>
body { font: 15px sans-serif; margin: 24px; } ytd-channel-renderer, ytd-video-renderer, ytd-ad-slot-renderer,
ytd-channel-name { display: block; margin: 8px 0; } a { color: #065fd4; }
</style></head><body><h1>Results</h1><div id="contents">)" +
           items + "</div></body></html>";
}

const std::string theChannel =
    R"(<ytd-channel-renderer><a href="/@lofigirl"><yt-formatted-string id="text">Lofi  Girl</yt-formatted-string></a></ytd-channel-renderer>)";

// Every one of these names the channel, and none of them may count.
const std::string decoys =
    // An advertisement.
    R"(<ytd-ad-slot-renderer><ytd-channel-renderer><a href="/@lofiads"><span id="text">lofi girl</span></a></ytd-channel-renderer></ytd-ad-slot-renderer>)"
    // A renderer the page hid, laid out all the same.
    R"(<ytd-channel-renderer hidden style="display: block"><a href="/@lofihidden">Lofi Girl</a></ytd-channel-renderer>)"
    R"(<div aria-hidden="true"><ytd-channel-renderer><a href="/@lofiaria">Lofi Girl</a></ytd-channel-renderer></div>)"
    // A link that is not shown.
    R"(<ytd-channel-renderer><a href="/@lofiinvisible" style="visibility: hidden">Lofi Girl</a></ytd-channel-renderer>)"
    // Links elsewhere, or with more than a channel path.
    R"(<ytd-video-renderer><ytd-channel-name><a href="https://m.youtube.com/@lofimobile">Lofi Girl</a></ytd-channel-name></ytd-video-renderer>)"
    R"(<ytd-video-renderer><ytd-channel-name><a href="https://elsewhere.example/@lofigirl">Lofi Girl</a></ytd-channel-name></ytd-video-renderer>)"
    R"(<ytd-video-renderer><ytd-channel-name><a href="/@lofiquery?si=1">Lofi Girl</a></ytd-channel-name></ytd-video-renderer>)"
    R"(<ytd-video-renderer><ytd-channel-name><a href="/watch?v=1">Lofi Girl</a></ytd-channel-name></ytd-video-renderer>)"
    // Another name.
    R"(<ytd-channel-renderer><a href="/@lofiboy"><span id="text">Lofi Boy</span></a></ytd-channel-renderer>)";

const std::string channelPage = R"(<!DOCTYPE html><html><head><title>Lofi Girl - YouTube</title><style>
body { font: 16px sans-serif; margin: 0; background: #fff; color: #0f0f0f; }
.banner { height: 140px; background: linear-gradient(90deg, #6b4fbb, #e9a23b); }
.head { display: flex; gap: 20px; align-items: center; padding: 20px 40px; }
.avatar { width: 96px; height: 96px; border-radius: 50%; background: #e9a23b; }
h1 { margin: 0; font-size: 32px; } .handle { color: #606060; }
.videos { display: flex; gap: 16px; padding: 0 40px; } .video { width: 220px; height: 124px; background: #ddd; }
</style></head><body><div class="banner"></div><div class="head"><div class="avatar"></div><div>
<h1 id="channel-name">Lofi Girl</h1><div class="handle">@lofigirl</div></div></div>
<div class="videos"><div class="video"></div><div class="video"></div><div class="video"></div></div></body></html>)";

// A window whose personal tabs see the video site, served here.
class VideoSiteTest : public brenlo::testing::BrowserWindowsTest {
protected:
    GObjectPtr<GTlsCertificate> certificate =
        brenlo::testing::TestCertificates::shared().server(LiveYouTube::mainHost());
    brenlo::testing::TestServer site{certificate.get()};
    brenlo::testing::TunnelProxy proxy{LiveYouTube::mainHost(), site.port()};
    brenlo::testing::TestServer server;
    BrowserWindow* window = nullptr;
    std::shared_ptr<Browser> browser;
    std::string results = resultsPage("");

    void SetUp() override {
        BrowserWindowsTest::SetUp();
        // The personal tabs reach the site through the proxy only, and trust its certificate for
        // that host alone; the local test server is reached directly.
        WebKitNetworkSession* network = WebsiteDataStore::personal();
        const char* direct[] = {"127.0.0.1", "localhost", nullptr};
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.url().c_str(), direct);
        webkit_network_session_set_proxy_settings(network, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
        webkit_network_proxy_settings_free(settings);
        webkit_network_session_allow_tls_certificate_for_host(network, certificate.get(),
                                                              LiveYouTube::mainHost().c_str());
        site.handle("/results", [this](SoupServerMessage* message) {
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, results.data(),
                                             results.size());
        });
        site.page("/@lofigirl", channelPage);
        server.page("/a", "<html><head><title>A</title></head><body>Page A</body></html>");

        LivePreferences& prefs = *session.livePreferences;
        prefs.source = LiveSource::device;
        prefs.setSelected("device-key");
        prefs.browserControl = true;
        prefs.fast = false;
        prefs.priority = false;
        window = openWindow();
        browser = window->browser();
        if (!browser->showLive.get()) browser->toggleLive();
    }
    void TearDown() override {
        browser.reset();
        BrowserWindowsTest::TearDown();
        webkit_network_session_set_proxy_settings(WebsiteDataStore::personal(), WEBKIT_NETWORK_PROXY_MODE_DEFAULT,
                                                  nullptr);
    }

    LiveCall& call() const { return *browser->live; }
    LiveControl& control() const { return browser->live->control; }
    std::shared_ptr<Tab> current() const { return browser->current().get(); }

    static std::optional<std::string> address(const Tab& tab) {
        WebKitWebView* view = tab.web.get().get();
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri ? std::optional<std::string>(uri) : std::nullopt;
    }
    // Waits until `tab` shows `url`, loaded.
    static bool shows(const std::shared_ptr<Tab>& tab, const std::string& url) {
        return runUntil([&] { return !tab->loading() && address(*tab) == url; }, 20000);
    }
    // Waits until the window shows the channel page as it is drawn, and keeps a picture of it.
    void pictureTheChannel(const std::shared_ptr<Tab>& tab, const std::string& name) {
        auto* web = tab->web.get().get();
        EXPECT_EQ(evaluate(web, "document.getElementById('channel-name').textContent"), "Lofi Girl");
        // Two animation frames after the load, the page has reached the screen.
        evaluate(web,
                 "requestAnimationFrame(() => requestAnimationFrame(() => document.body.dataset.painted = 'yes')); 1");
        EXPECT_TRUE(runUntil([&] { return evaluate(web, "document.body.dataset.painted || ''") == "yes"; }, 10000));
        // The window shows the channel's banner where the results were.
        EXPECT_TRUE(runUntil(
            [&] {
                settle();
                Picture drawn = render(*window);
                return drawn.width > 200 && drawn.height > 160 && drawn.rgb(200, 160) != 0xFFFFFF;
            },
            10000));
        EXPECT_FALSE(saveScreenshot(*window, name).empty());
    }
};

// Calls on a page that plays nothing, and time on a manual clock.
class LiveSearchTest : public VideoSiteTest {
protected:
    PollingClock clock;
    std::shared_ptr<FakeCallPage::Script> page;

    void SetUp() override {
        VideoSiteTest::SetUp();
        Clock::use(&clock);
        page = talking();
        control().input(0);
    }
    void TearDown() override {
        if (browser && browser->live) browser->live->dismiss();
        if (page) page->post("closed", {{"reason", "close_requested"}});
        EXPECT_EQ(LiveCall::active(), nullptr);
        Clock::use(nullptr);
        VideoSiteTest::TearDown();
    }

    std::shared_ptr<FakeCallPage::Script> talking() {
        return brenlo::testing::talkOnFakePage(call());
    }

    // The caller begins a turn on the selected tab, its page bound to the spoken search as the
    // call binds it when a turn begins.
    LiveControl::TurnRef speak(long long at) {
        control().newTurn(at);
        auto tab = current();
        control().searchScope = LiveControl::Scope{control().generation(), tab->id, tab->documentID, address(*tab), ""};
        return control().turns.back();
    }
    void hear(const std::string& words) { control().hearSearch(words, control().turns.back(), current()); }

    // Lets the channel lookup take its next poll and waits until the poll is over.
    void poll() {
        const int before = clock.polls();
        clock.advance(std::chrono::duration<double>(LiveControl::channelPoll).count());
        ASSERT_TRUE(runUntil([&] { return clock.polls() > before || !control().channelTask.running(); }, 20000));
    }
};

TEST_F(LiveSearchTest, SpokenWordsSearchOnceTheCallerPausesAndAnswerTheModelForTheTurn) {
    auto tab = current();
    ASSERT_FALSE(tab->web.get()) << "the start tab never loaded a page";
    auto turn = speak(1000);
    hear("search YouTube for lo-fi");
    ASSERT_TRUE(control().searchTask.running());
    // The model's response for the same turn waits for the search; the turn is the model's now,
    // but the search already waiting goes on with the caller's further words.
    page->post("toolStart", {{"response", "r1"}, {"delegation", "d1"}});
    EXPECT_TRUE(turn->delegated);
    page->post("toolFinish", {{"response", "r1"},
                              {"delegation", "d1"},
                              {"calls", json::array({{{"id", "c1"}, {"name", "browser_search"}, {"args", "{}"}}})}});
    clock.advance(0.5);
    settle();
    hear(" beats.");
    clock.advance(0.7);
    settle();
    EXPECT_FALSE(tab->web.get()) << "the first words' search was replaced before its time";
    EXPECT_FALSE(turn->receipt);
    EXPECT_TRUE(page->results.empty());

    clock.advance(0.1);
    ASSERT_TRUE(runUntil([&] { return !page->results.empty(); }));
    EXPECT_EQ(turn->receipt, searched);
    EXPECT_EQ(page->results.back(), json::array({{{"id", "c1"}, {"output", searched.dump()}}}));
    EXPECT_EQ(control().status().get(), "Searching YouTube for “lo-fi beats”");
    EXPECT_EQ(browser->current().get(), tab) << "a tab that never loaded searches where it is";
    EXPECT_EQ(browser->tabs->size(), 1u);
    ASSERT_TRUE(control().lastSearch);
    EXPECT_EQ(control().lastSearch->query, "lo-fi beats");
    EXPECT_FALSE(control().lastSearch->open);
    EXPECT_FALSE(control().channelTask.running());
    EXPECT_TRUE(shows(tab, "https://www.youtube.com/results?search_query=lo-fi%20beats"));
    EXPECT_EQ(LiveYouTube::results(address(*tab)), "lo-fi beats");
    EXPECT_GE(proxy.tunnels(), 1);
    EXPECT_EQ(site.hits("/results"), 1) << "one search ran";
}

TEST_F(LiveSearchTest, ANewTurnCancelsAPendingSearchAndASearchSupersedesOlderUnansweredTurns) {
    auto first = control().turns.back();
    first->receipt = json{{"handledLocally", true}, {"completed", "scroll"}};
    auto second = speak(2000);
    hear("search youtube for cats");
    ASSERT_TRUE(control().searchTask.running());
    auto third = speak(4000);
    EXPECT_FALSE(control().searchTask.running()) << "a new turn drops the pending search";
    clock.advance(2);
    settle();
    EXPECT_FALSE(current()->web.get());
    EXPECT_FALSE(second->receipt);

    hear("search youtube for dogs");
    clock.advance(0.8);
    ASSERT_TRUE(runUntil([&] { return third->receipt.has_value(); }));
    EXPECT_EQ(third->receipt, searched);
    EXPECT_EQ(second->receipt, superseded);
    EXPECT_EQ(first->receipt, (json{{"handledLocally", true}, {"completed", "scroll"}}))
        << "an answered turn keeps its answer";
    EXPECT_EQ(LiveYouTube::results(current()->url.get()), "dogs");

    // A turn the model already took, with nothing pending, gathers no words; muted, nothing runs.
    auto fourth = speak(6000);
    fourth->delegated = true;
    hear("search youtube for birds");
    EXPECT_FALSE(control().searchTask.running());
    auto fifth = speak(8000);
    hear("search youtube for fish");
    call().muted = true;
    clock.advance(0.8);
    settle();
    EXPECT_FALSE(fifth->receipt);
    EXPECT_EQ(LiveYouTube::results(current()->url.get()), "dogs");
}

TEST_F(LiveSearchTest, ASearchBesideAPageOffTheSiteOpensATabAndOnTheSiteReusesIt) {
    auto start = current();
    ASSERT_NE(showPage(start, server.url("/a")), nullptr);
    control().input(1000);
    ASSERT_TRUE(control().typedSearch("search youtube for lofi girl", false));
    ASSERT_EQ(browser->tabs->size(), 2u);
    auto results = current();
    EXPECT_NE(results, start) << "the page the caller looked at stays";
    EXPECT_EQ(control().target.lock(), results);
    EXPECT_FALSE(control().paused().get()) << "the new tab is selected under control";
    EXPECT_EQ(browser->addressFocusRequest.get(), std::nullopt);
    EXPECT_EQ(address(*start), server.url("/a"));
    ASSERT_TRUE(shows(results, lofiResults));
    EXPECT_EQ(control().lastSearch->tab, results->id);

    // On the site, a correction rewrites the last query in the same tab.
    control().input(2000);
    ASSERT_TRUE(control().typedSearch("no, it's spelled L O F Y", false));
    EXPECT_EQ(browser->tabs->size(), 2u);
    EXPECT_EQ(current(), results);
    EXPECT_TRUE(shows(results, "https://www.youtube.com/results?search_query=LOFY%20girl"));
    // Words that ask for no search leave everything as it is; the model has the turn.
    control().input(3000);
    EXPECT_FALSE(control().typedSearch("what a nice song", false));
    EXPECT_FALSE(control().turns.back()->receipt);

    // The panel's correction sends the exact text as the query, from the results page only.
    call().send("lofi  girl+beats", true);
    EXPECT_TRUE(shows(results, "https://www.youtube.com/results?search_query=lofi%20%20girl%2Bbeats"));
    EXPECT_EQ(LiveYouTube::results(address(*results)), "lofi  girl+beats");
    ASSERT_TRUE(runUntil([&] { return !page->texts.empty(); }));
    EXPECT_EQ(page->texts.back(), std::make_pair(std::string("lofi  girl+beats"), true));
    EXPECT_EQ(call().notice.get(), std::nullopt);
    browser->setCurrent(start);
    control().begin();
    call().send("lofi girl", true);
    EXPECT_EQ(call().notice.get(), std::string(LiveCall::searchNotUpdatedMessage));
}

TEST_F(LiveSearchTest, ThePanelsCorrectionLinkRewritesTheSearchOnItsResultsPage) {
    auto tab = current();
    control().input(1000);
    ASSERT_TRUE(control().typedSearch("search youtube for lofy girl", false));
    ASSERT_TRUE(shows(tab, "https://www.youtube.com/results?search_query=lofy%20girl"));
    GtkWidget* root = GTK_WIDGET(window->gobj());
    GtkWidget* link = nullptr;
    ASSERT_TRUE(runUntil([&] {
        link = brenlo::testing::findNamed(root, "live-correction");
        return link && gtk_widget_is_drawable(link);
    })) << "the panel offers the correction on a results page";
    g_signal_emit_by_name(link, "clicked");
    settle();
    GtkWidget* message = brenlo::testing::findNamed(root, "live-message");
    ASSERT_TRUE(message);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(message)), "lofy girl");
    gtk_editable_set_text(GTK_EDITABLE(message), "lofi girl");
    g_signal_emit_by_name(message, "activate");
    EXPECT_TRUE(shows(tab, lofiResults));
    EXPECT_EQ(call().notice.get(), std::nullopt);
    EXPECT_EQ(control().turns.back()->receipt, searched);
    ASSERT_TRUE(runUntil([&] { return !page->texts.empty(); }));
    EXPECT_EQ(page->texts.back(), std::make_pair(std::string("lofi girl"), true));
}

TEST_F(LiveSearchTest, AnOpenRequestOpensTheOneChannelTwoPollsInARowFound) {
    results = resultsPage(decoys + theChannel);
    auto tab = current();
    speak(1000);
    hear("open lofi girl on you tube");
    clock.advance(0.8);
    ASSERT_TRUE(runUntil([&] { return control().channelTask.running(); }));
    ASSERT_TRUE(control().lastSearch);
    EXPECT_TRUE(control().lastSearch->open);
    ASSERT_TRUE(shows(tab, lofiResults));

    poll();
    EXPECT_EQ(control().status().get(), "Searching YouTube for “lofi girl”") << "one poll is not enough";
    EXPECT_EQ(address(*tab), lofiResults);
    poll();
    EXPECT_EQ(control().status().get(), "Opening “lofi girl” on YouTube");
    ASSERT_TRUE(shows(tab, lofiChannel));
    EXPECT_FALSE(control().channelTask.running());
    EXPECT_TRUE(runUntil([&] { return tab->title.get() == "Lofi Girl - YouTube"; })) << tab->title.get();
    EXPECT_EQ(site.hits("/@lofigirl"), 1);
    pictureTheChannel(tab, "live-search-channel");
}

TEST_F(LiveSearchTest, TheLookupGivesUpWithoutOneChannelAtTwoPollsInARow) {
    const std::string unsure = "Check the YouTube results for “lofi girl”";
    auto tab = current();
    // A channel that shows at one poll only, then none.
    control().input(1000);
    ASSERT_TRUE(control().typedSearch("open lofi girl on youtube", false));
    ASSERT_TRUE(shows(tab, lofiResults));
    poll();
    evaluate(tab->web.get().get(),
             "document.getElementById('contents').insertAdjacentHTML('beforeend', " + json(theChannel).dump() + "); 1");
    poll();
    evaluate(tab->web.get().get(), "document.querySelector('ytd-channel-renderer').remove(); 1");
    for (int i = 3; i < LiveControl::channelPolls; ++i) {
        poll();
        ASSERT_TRUE(control().channelTask.running()) << i;
    }
    EXPECT_EQ(control().status().get(), "Searching YouTube for “lofi girl”");
    poll();
    EXPECT_FALSE(control().channelTask.running());
    EXPECT_EQ(control().status().get(), unsure);
    EXPECT_EQ(address(*tab), lofiResults);

    // Two channels of that name: neither is the one.
    results =
        resultsPage(theChannel + R"(<ytd-channel-renderer><a href="/@lofi.girl">lofi girl</a></ytd-channel-renderer>)");
    control().input(2000);
    int before = site.hits("/results");
    ASSERT_TRUE(control().typedSearch("open lofi girl on youtube", false));
    EXPECT_EQ(control().status().get(), "Searching YouTube for “lofi girl”");
    ASSERT_TRUE(runUntil([&] { return site.hits("/results") > before; }));
    ASSERT_TRUE(shows(tab, lofiResults));
    for (int i = 0; i < LiveControl::channelPolls; ++i) poll();
    EXPECT_FALSE(control().channelTask.running());
    EXPECT_EQ(control().status().get(), unsure);
    EXPECT_EQ(address(*tab), lofiResults);
    EXPECT_EQ(site.hits("/@lofigirl"), 0);

    // A results page that never finishes loading.
    site.handle("/results", [](SoupServerMessage* message) { soup_server_message_pause(message); });
    control().input(3000);
    ASSERT_TRUE(control().typedSearch("open lofi girl on youtube", false));
    ASSERT_TRUE(runUntil([&] { return tab->loading(); }));
    for (int i = 0; i < LiveControl::channelPolls; ++i) poll();
    EXPECT_EQ(control().status().get(), unsure);
    EXPECT_FALSE(control().channelTask.running());
    tab->stopLoading();
}

}  // namespace

namespace {

Task<std::optional<std::string>> answerWith(RealtimePeer& peer, std::string offer) {
    co_return co_await untilCompleted<std::optional<std::string>>(
        [&peer, &offer](Completion<std::optional<std::string>>& answered) {
            peer.answer(offer, [done = answered.completer()](std::string answer) {
                done(answer.empty() ? std::nullopt : std::optional<std::string>(std::move(answer)));
            });
        });
}

// A real call with the stand-in provider: the caller's words arrive as its transcript, on the
// system's clock.
class LiveSearchCallTest : public VideoSiteTest {
protected:
    RealtimePeer peer;

    void SetUp() override {
        VideoSiteTest::SetUp();
        session.services.openLiveSession = [this](LiveKeyRequest request) {
            return answerWith(peer, std::move(request.offer));
        };
        call().route({[] {
                          return std::make_unique<GstCallEngine>(
                              GstCallEngine::TestSetup{"audiotestsrc is-live=true wave=silence", {"127.0.0.1"}});
                      },
                      {},
                      [] {
                          return std::make_unique<LiveSpeaker>(LiveSpeaker::TestSink{"fakesink sync=false", nullptr});
                      }});
        call().start();
        ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::talking; })) << call().notice.get().value_or("");
        ASSERT_FALSE(control().paused().get());
    }
    void TearDown() override {
        if (browser && browser->live) {
            call().end();
            EXPECT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }, 20000));
            settle();
        }
        EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(5)));
        VideoSiteTest::TearDown();
    }
    // The results events the provider got, in order.
    std::vector<json> resultsEvents() const {
        std::vector<json> found;
        for (const auto& text : peer.received()) {
            json event = json::parse(text, nullptr, false);
            if (event.is_object() && event.value("type", "") == GstCallEngine::resultsEvent) found.push_back(event);
        }
        return found;
    }
};

TEST_F(LiveSearchCallTest, TheCallerSaysOpenLofiGirlOnYouTubeAndTheChannelOpens) {
    results = resultsPage(decoys + theChannel);
    auto tab = current();
    peer.send(R"({"type":"session.input_transcript.delta","delta":"open lofi girl","start":200,"end":900})");
    peer.send(R"({"type":"session.input_transcript.delta","delta":" on you tube","start":900,"end":1500})");
    // The provider hands the turn to its model, whose search waits for the browser's.
    peer.send(R"({"type":"toolStart","response":"resp_1","delegation":"del_1"})");
    peer.send(R"({"type":"toolFinish","response":"resp_1","delegation":"del_1",)"
              R"("calls":[{"id":"call_1","name":"browser_search","args":"{\"query\":\"lofi girl\"}"}]})");
    ASSERT_TRUE(runUntil([&] { return !resultsEvents().empty(); }, 20000));
    EXPECT_EQ(resultsEvents()[0]["items"], json::array({{{"id", "call_1"}, {"output", searched.dump()}}}))
        << resultsEvents()[0].dump();
    ASSERT_TRUE(shows(tab, lofiChannel)) << address(*tab).value_or("(none)");
    EXPECT_EQ(control().status().get(), "Opening “lofi girl” on YouTube");
    EXPECT_EQ(site.hits("/results"), 1);
    pictureTheChannel(tab, "live-search-spoken-channel");
    settle();
    EXPECT_EQ(resultsEvents().size(), 1u) << "the model's call is answered once";
}

}  // namespace

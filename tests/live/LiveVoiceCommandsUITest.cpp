// The caller's short spoken commands in a Fast call with browser control, in a real window: which
// words the browser listens to, when it acknowledges them, when it asks the call for quiet, and,
// end to end on the real engine against the stand-in provider, a page that scrolls itself while
// the model's own calls for that turn are answered with what the browser did.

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
#include "Brenlo/live/CommandVerification.h"
#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSpeaker.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Completion.h"
#include "Brenlo/platform/SleepUntil.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/GtkTest.h"
#include "tests/support/RealtimePeer.h"
#include "tests/support/SpokenAudio.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::FakeCallPage;
using brenlo::testing::RealtimePeer;
using brenlo::testing::runUntil;
using brenlo::testing::settle;
using json = nlohmann::json;
using Phase = LiveCall::Phase;

namespace {

// A recogniser whose model is not there: no clip is ever checked.
CommandVerification::Recogniser absentModel() {
    return {{(brenlo::testing::TestHome::current().root() / "no-model").string()}, std::nullopt};
}

// The installed recogniser for a user whose language is English.
CommandVerification::Recogniser englishModel() {
    return {LiveSpeech::Model::installed(), std::vector<std::string>{"en_US.UTF-8"}};
}

class LiveVoiceCommandsTest : public brenlo::testing::BrowserWindowsTest {
protected:
    void SetUp() override {
        BrowserWindowsTest::SetUp();
        LivePreferences& prefs = *session.livePreferences;
        prefs.source = LiveSource::device;
        prefs.setSelected("device-key");
        prefs.browserControl = true;
        prefs.fast = true;
        prefs.priority = false;
        window = openWindow();
        browser = window->browser();
    }
    void TearDown() override {
        CommandVerification::use(std::nullopt);
        if (browser && browser->live) browser->live->dismiss();
        if (page) page->post("closed", {{"reason", "close_requested"}});
        EXPECT_EQ(LiveCall::active(), nullptr);
        Clock::use(nullptr);
        browser.reset();
        BrowserWindowsTest::TearDown();
    }

    LiveCall& call() const { return *browser->live; }
    LiveControl& control() const { return browser->live->control; }

    // A Fast call that talks on a fake page, on the manual clock.
    void talking() {
        Clock::use(&clock);
        page = brenlo::testing::talkOnFakePage(call());
        ASSERT_EQ(call().phase.get(), Phase::talking);
        ASSERT_TRUE(call().speed.fast.get());
        ASSERT_FALSE(control().paused().get());
    }
    // The caller's words as the page reports them while they are transcribed.
    void say(const std::string& words, long long start, long long end) {
        page->post("session.input_transcript.delta", {{"delta", words}, {"start", start}, {"end", end}});
    }
    // Lets the caller's pause pass; whether the page was then asked for quiet.
    bool askedForQuiet() {
        const std::size_t before = page->quiets.size();
        clock.advance(std::chrono::duration<double>(LiveControl::commandPause).count() + 0.01);
        settle();
        return page->quiets.size() > before;
    }
    bool listening() const {
        return !control().phrase.empty() || control().voiceScope || control().shortcut.running();
    }

    ManualClock clock;
    BrowserWindow* window = nullptr;
    std::shared_ptr<Browser> browser;
    std::shared_ptr<FakeCallPage::Script> page;
};

TEST_F(LiveVoiceCommandsTest, WhateverShutsTheGateStopsListeningAndNoQuietIsAsked) {
    CommandVerification::use(absentModel());
    talking();
    std::optional<Task<bool>> reviewing;
    struct Case {
        const char* name;
        std::function<void()> shut;
        std::function<void()> open;
    };
    auto muting = [&](bool value) {
        call().toggleMute();
        ASSERT_TRUE(runUntil([&] { return call().muted.get() == value; }));
    };
    const Case cases[] = {
        {"nothing in the way", [] {}, [] {}},
        {"a muted call", [&] { muting(true); }, [&] { muting(false); }},
        {"a delegated turn", [&] { page->post("delegated", {{"delegation", "del"}}); }, [] {}},
        {"a shown review",
         [&] { reviewing = control().confirm({"review", "example.com", "Submit", "the form"}); },
         [&] {
             control().resolve(false, std::nullopt);
             settle();
             reviewing.reset();
         }},
        {"a running model call",
         [&] { control().work = [](ManualClock& c) -> Task<void> { co_await sleepOn(3600, c); }(clock); },
         [&] { control().work.cancel(); }},
        {"Fast mode off", [&] { call().speed.fast = false; }, [&] { call().speed.fast = true; }},
        {"a speed change under way", [&] { call().speed.changing = true; }, [&] { call().speed.changing = false; }},
    };
    long long at = 0;
    for (const auto& c : cases) {
        at += 10000;
        say("scroll to", at, at + 400);
        EXPECT_TRUE(listening()) << c.name;
        c.shut();
        say(" the bottom", at + 500, at + 900);
        const bool open = std::string(c.name) == "nothing in the way";
        EXPECT_EQ(listening(), open) << c.name;
        EXPECT_EQ(askedForQuiet(), open) << c.name;
        c.open();
    }
    EXPECT_EQ(page->quiets, std::vector<int>{0});
}

TEST_F(LiveVoiceCommandsTest, ATurnIsAcknowledgedAndCheckedOnceHoweverManyPiecesStartACommand) {
    // A recogniser that hears English: the clip is asked for, and the fake page has none.
    CommandVerification::use(englishModel());
    talking();
    // The check of the clip has ended (the recogniser takes a while to get ready).
    auto checked = [&] { return runUntil([&] { return !control().verification.running(); }, 60000); };
    say("scroll", 1000, 1300);
    EXPECT_EQ(page->count("acknowledge"), 1) << "the cue comes with the first piece";
    say(" down", 1400, 1700);
    say(" please", 1800, 2000);
    ASSERT_TRUE(checked());
    EXPECT_EQ(page->count("acknowledge"), 1);
    EXPECT_TRUE(control().turns.back()->acknowledgmentRequested);
    EXPECT_EQ(page->count("commandClip"), 1) << "one check per utterance";
    EXPECT_EQ(control().phrase, "scroll down please");
    EXPECT_TRUE(askedForQuiet()) << "an unconfirmed command waits for the pause, then asks";
    EXPECT_EQ(page->quiets.back(), 0);

    // Words that do not start as a command are neither acknowledged nor checked.
    say("so scroll down", 10000, 10500);
    ASSERT_TRUE(checked());
    EXPECT_EQ(page->count("acknowledge"), 1);
    EXPECT_EQ(page->count("commandClip"), 1);
    EXPECT_FALSE(control().turns.back()->acknowledgmentRequested);

    // The next turn has its own.
    say("Click the", 20000, 20400);
    ASSERT_TRUE(checked());
    EXPECT_EQ(page->count("acknowledge"), 2);
    EXPECT_EQ(page->count("commandClip"), 2);

    // Where English is not recognised no clip is asked for, and the cue still comes.
    CommandVerification::use(absentModel());
    say("tap the", 30000, 30400);
    ASSERT_TRUE(checked());
    settle();
    EXPECT_EQ(page->count("acknowledge"), 3);
    EXPECT_EQ(page->count("commandClip"), 2);
}

TEST_F(LiveVoiceCommandsTest, EachPieceOfWordsPostponesTheCommandUntilThePause) {
    CommandVerification::use(absentModel());
    talking();
    const double pause = std::chrono::duration<double>(LiveControl::commandPause).count();
    say("scroll down", 1000, 1400);
    clock.advance(pause * 0.7);
    settle();
    say(" please", 1450, 1600);
    clock.advance(pause * 0.7);
    settle();
    EXPECT_TRUE(page->quiets.empty()) << "the pause counts from the last piece";
    clock.advance(pause * 0.4);
    ASSERT_TRUE(runUntil([&] { return !page->quiets.empty(); }));
    EXPECT_EQ(page->quiets, std::vector<int>{0});

    // A command that the caller goes on to take back is dropped with its next piece.
    say("scroll down", 5000, 5400);
    say(" and click save", 5500, 5900);
    EXPECT_FALSE(askedForQuiet());
    EXPECT_EQ(control().phrase, "scroll down and click save");
}

TEST_F(LiveVoiceCommandsTest, APhraseOverTwoHundredFortyBytesStopsListening) {
    CommandVerification::use(absentModel());
    talking();
    // 230 bytes that still parse once their blanks are folded.
    const std::string first = "scroll" + std::string(219, ' ') + " down";
    ASSERT_EQ(first.size(), 230u);
    long long at = 0;
    for (std::size_t more : {10, 20}) {
        at += 10000;
        say(first, at, at + 500);
        say(std::string(more, ' '), at + 600, at + 700);
        const bool over = first.size() + more > 240;
        EXPECT_EQ(askedForQuiet(), !over) << more;
        if (over) {
            EXPECT_FALSE(listening()) << more;
        }
    }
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

const char* longPage = R"(<!DOCTYPE html><html><head><title>Long</title></head><body>
<p>Top</p><div style="height: 6000px"></div><p id="end">End</p></body></html>)";

// The real engine against the stand-in provider, its microphone a recording of the caller's words,
// on a long HTTPS page of the test server.
class LiveVoiceCommandsEndToEndTest : public LiveVoiceCommandsTest {
protected:
    GObjectPtr<GTlsCertificate> certificate = brenlo::testing::TestCertificates::shared().server();
    brenlo::testing::TestServer secure{certificate.get()};
    RealtimePeer peer;

    void SetUp() override {
        LiveVoiceCommandsTest::SetUp();
        webkit_network_session_allow_tls_certificate_for_host(WebsiteDataStore::personal(), certificate.get(),
                                                              "127.0.0.1");
        secure.page("/long", longPage);
        showPage(browser->current().get(), secure.url("/long"));
        if (!browser->showLive.get()) browser->toggleLive();
    }

    std::string evaluate(const std::string& script) const {
        return brenlo::testing::GtkTest::evaluate(browser->current().get()->web.get().get(), script);
    }
    // The caller's events the stand-in received, in order.
    std::vector<json> sent() const {
        std::vector<json> events;
        for (const auto& text : peer.received()) {
            json event = json::parse(text, nullptr, false);
            if (event.is_object()) events.push_back(std::move(event));
        }
        return events;
    }
    // Where the first event of `type` came among them; none when it did not come.
    std::optional<std::size_t> indexOf(const std::string& type) const {
        auto events = sent();
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].value("type", "") == type) return i;
        return std::nullopt;
    }

    // The caller says "scroll to the bottom" into the microphone and the provider transcribes it
    // in two pieces; with `clipFirst` the second piece comes only once the caller's clip was
    // handed out. Keeps the version the browser asked quiet for.
    void scrollToTheBottom(bool clipFirst) {
        // The words again and again with quiet around them: however long the call takes to start,
        // a whole utterance is heard while speech is observed.
        auto spoken = brenlo::testing::spokenWav("scroll to the bottom");
        auto padded = spoken.parent_path() / "padded-scroll.wav";
        ASSERT_EQ(brenlo::testing::runCommand(
                      {"/usr/bin/sox", spoken.string(), padded.string(), "pad", "1", "4", "repeat", "20"}),
                  0);
        const std::string microphone = "filesrc location=" + padded.string() +
                                       " ! wavparse ! audioconvert ! audioresample "
                                       "! audio/x-raw,rate=48000,channels=1 ! identity sync=true";
        session.services.openLiveSession = [this](LiveKeyRequest request) {
            return answerWith(peer, std::move(request.offer));
        };
        call().route({[this, microphone] {
                          auto made =
                              std::make_unique<GstCallEngine>(GstCallEngine::TestSetup{microphone, {"127.0.0.1"}});
                          engine = made.get();
                          return made;
                      },
                      {},
                      [] { return std::make_unique<LiveSpeaker>(LiveSpeaker::TestSink{"fakesink sync=false", nullptr}); }});
        call().start();
        ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::talking; }, 30000))
            << call().notice.get().value_or("");
        ASSERT_FALSE(control().paused().get());
        ASSERT_TRUE(call().speed.fast.get());
        ASSERT_EQ(evaluate("String(window.scrollY)"), "0");

        // The provider transcribes once the caller has said the words and paused. The words are
        // heard from their start while speech is observed (after quiet), then a good half second
        // of quiet follows them.
        using std::chrono::milliseconds;
        const std::string atEnd = "String(scrollY + innerHeight >= document.documentElement.scrollHeight - 1)";
        auto delta = [&](const std::string& words, long long start, long long end) {
            peer.send(json{{"type", "session.input_transcript.delta"}, {"delta", words}, {"start", start}, {"end", end}}
                          .dump());
        };
        // The recogniser does not hear every rendering of the words through the call's echo
        // canceller. Where it does not, nothing runs and the caller says the command again.
        bool scrolled = false;
        for (attempts = 1; attempts <= (clipFirst ? 3 : 1); ++attempts) {
            const long long at = (attempts - 1) * 20000;
            ASSERT_TRUE(runUntil([&] { return peer.heardBuffers() > 50 && peer.loudest(milliseconds(700)) < 0.01f; },
                                 30000));
            ASSERT_TRUE(runUntil([&] { return peer.loudest(milliseconds(200)) > 0.05f; }, 30000));
            ASSERT_TRUE(runUntil([&] { return peer.loudest(milliseconds(700)) < 0.01f; }, 30000));
            const int handedOut = engine->lastClipVersion();
            delta("Scroll to", at, at + 600);
            if (clipFirst) {
                ASSERT_TRUE(runUntil([&] { return engine->lastClipVersion() > handedOut; }, 30000));
            }
            delta(" the bottom", at + 700, at + 1300);
            if (!clipFirst) {
                scrolled = runUntil([&] { return evaluate(atEnd) == "true"; }, 60000);
                break;
            }
            // The check ends; then either the command runs or nothing does.
            ASSERT_TRUE(runUntil([&] { return !control().verification.running() && !control().shortcut.running(); },
                                 60000));
            scrolled = evaluate(atEnd) == "true";
            if (scrolled) break;
            EXPECT_EQ(evaluate("String(scrollY)"), "0");
            EXPECT_FALSE(indexOf(GstCallEngine::quietEvent)) << "words not heard in the clip get no quiet";
            EXPECT_FALSE(control().turns.back()->receipt);
        }
        ASSERT_TRUE(scrolled) << "the page did not reach its end";
        ASSERT_TRUE(runUntil([&] { return control().turns.back()->receipt.has_value(); }, 20000));
        const json receipt = {{"completed", "scroll"},
                              {"handledLocally", true},
                              {"message", LiveControl::handledLocallyMessage}};
        EXPECT_EQ(*control().turns.back()->receipt, receipt);

        // The provider's delegated model acts on the same turn: its call is answered with the
        // receipt and nothing runs twice.
        peer.send(R"({"type":"toolStart","response":"resp_1","delegation":"del_1"})");
        peer.send(R"({"type":"toolFinish","response":"resp_1","delegation":"del_1",)"
                  R"("calls":[{"id":"call_1","name":"browser_scroll","args":"{\"direction\":\"top\"}"}]})");
        ASSERT_TRUE(runUntil([&] { return indexOf(GstCallEngine::resultsEvent).has_value(); }, 20000));
        json results = sent()[*indexOf(GstCallEngine::resultsEvent)];
        EXPECT_EQ(results["items"], json::array({{{"id", "call_1"}, {"output", receipt.dump()}}})) << results.dump();
        EXPECT_EQ(evaluate("String(scrollY + innerHeight >= document.documentElement.scrollHeight - 1)"), "true")
            << "the model's own scroll did not run";

        // The cue while the caller speaks, the hold on the voice model's reply, then the answer.
        auto cue = indexOf(GstCallEngine::cueEvent);
        auto quiet = indexOf(GstCallEngine::quietEvent);
        ASSERT_TRUE(cue && quiet);
        EXPECT_LT(*cue, *quiet);
        EXPECT_LT(*quiet, *indexOf(GstCallEngine::resultsEvent));
        int cues = 0;
        for (const json& event : sent()) cues += event.value("type", "") == GstCallEngine::cueEvent;
        EXPECT_EQ(cues, attempts) << "one cue for each turn";
        quietVersion = sent()[*quiet].value("version", -1);
    }
    void TearDown() override {
        if (browser && browser->live && call().phase.get() != Phase::idle) {
            call().end();
            EXPECT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }, 20000));
        }
        settle();
        EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(5)));
        LiveVoiceCommandsTest::TearDown();
    }

    int quietVersion = -1;
    int attempts = 0;
    GstCallEngine* engine = nullptr;
};

TEST_F(LiveVoiceCommandsEndToEndTest, AClipHeardOnTheDeviceConfirmsTheSpokenScroll) {
    CommandVerification::use(englishModel());
    ASSERT_TRUE(CommandVerification::offered());
    // Once the clip is out, the words alone no longer get the call quiet: only the clip's check.
    scrollToTheBottom(true);
    EXPECT_EQ(quietVersion, engine->lastClipVersion()) << "the quiet asked for is that of the clip heard";
    ASSERT_TRUE(control().confirmed);
    EXPECT_EQ(control().confirmed->second, quietVersion);
}

TEST_F(LiveVoiceCommandsEndToEndTest, WithoutTheRecognisersModelTheSpokenScrollRunsAfterThePause) {
    CommandVerification::use(absentModel());
    ASSERT_FALSE(CommandVerification::offered());
    scrollToTheBottom(false);
    EXPECT_EQ(quietVersion, 0) << "no clip was handed out";
}

}  // namespace

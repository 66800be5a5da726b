/*
 * Runs a LiveCall against a scripted page, a local service and a clock that moves only when told
 * to, and checks what the call does with the page's messages. A test starts a call through the
 * fixture, posts messages as the page would, and then reads the call's phase, captions, notice,
 * audio route and speaker. In the other direction, the script records what the call asked of its
 * page. The page exists only after the key has been read, so a test must wait for it before it
 * posts. Work is queued on the main loop, which is why waits stand between an action and its
 * check.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveKeychain.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/platform/Clock.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RealtimeStandIn.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestKeyring.h"
#include "tests/support/TestSession.h"

using namespace brenlo;
using brenlo::testing::FakeCallPage;
using brenlo::testing::RealtimeStandIn;
using brenlo::testing::settle;
using brenlo::testing::runTask;
using brenlo::testing::runUntil;
using brenlo::testing::TestCertificates;
using brenlo::testing::TestKeyring;
using json = nlohmann::json;
using Phase = LiveCall::Phase;

namespace {

// The same text is saved to the keyring and accepted by the local service; if the two differed, no
// call would get past its set-up.
const std::string key = "sk-proj-live-bridge-test-0123456789";

// 1,024 samples is the one size the call is shown to accept. The level does not drive the playing
// indicator; the message's "active" field does.
std::vector<float> chunk(float level, size_t samples = 1024) { return std::vector<float>(samples, level); }

// Times are in milliseconds and taken as json rather than numbers, so a test can also pass a
// fraction or a string.
json delta(const std::string& text, json start, json end) { return {{"delta", text}, {"start", start}, {"end", end}}; }

// A call whose page is a FakeCallPage, brought to "talking" through the real set-up (key from a
// keyring of the test's own, session request to the stand-in), on a clock the test moves.
class LiveBridgeTest : public ::testing::Test {
protected:
    // Live's options of the test's own, in memory.
    LivePreferences preferences{nullptr};
    // Runs once for the whole suite. The keyring has to be started before the key can be saved,
    // and the tests then share it.
    static void SetUpTestSuite() {
        keyring = new TestKeyring();
        keyring->start("login password");
        runTask(LiveKeychain::save(key));
    }
    static void TearDownTestSuite() {
        delete keyring;
        keyring = nullptr;
    }
    // GoogleTest builds a new fixture for each test, so options changed by one test do not reach
    // the next.
    void SetUp() override {
        // Installed before the call is made, so that the call does not read real time at any
        // point.
        Clock::use(&clock);
        standIn.acceptKey(key);
        LivePreferences& prefs = preferences;
        prefs.source = LiveSource::manual;
        prefs.volume = 1.0;
        prefs.fast = false;
        prefs.priority = false;
        prefs.browserControl = false;
        // GStreamer's fakesink throws the sound away, and sync=false keeps it from waiting for
        // playback time, so no sound device is needed.
        call = controller("fakesink sync=false");
    }
    // The order matters: the call goes first, settle() then runs what it left queued while the
    // test's clock is still in place, and the clock is taken out last, before the fixture that
    // owns it is destroyed.
    void TearDown() override {
        call.reset();
        settle();
        Clock::use(nullptr);
    }

    // Makes a call whose page, service address and speaker are the test's own. The functions
    // handed to route() capture the fixture and read its fields when they run, not when they are
    // set up.
    std::unique_ptr<LiveCall> controller(std::string sink) {
        auto made = std::make_unique<LiveCall>(preferences);
        // Stores the new script in `page` and gives the same script to the call's page. The shared
        // ownership lets a test read the script after the call has let its page go.
        made->route({[this] { return std::make_unique<FakeCallPage>(page = std::make_shared<FakeCallPage::Script>()); },
                     {standIn.endpoint(), TestCertificates::shared().trust(), 5, std::chrono::milliseconds(10000)},
                     [this] {
                         // Reads speakerSink each time a speaker is made, so changing the field
                         // affects the next speaker and not an existing one.
                         return std::make_unique<LiveSpeaker>(LiveSpeaker::TestSink{speakerSink, nullptr});
                     }});
        speakerSink = std::move(sink);
        return made;
    }

    // Starts a call and reports "started" once the answer is in place.
    void talk(json started = {{"video", true}}) {
        // The call's page is made once the keyring has answered, not at the press.
        page = nullptr;
        call->start();
        // Checks the pointer first, as there is no page until the key has been read. On a timeout
        // the call's notice is printed, which usually says why the set-up failed.
        ASSERT_TRUE(runUntil([&] { return page && page->count("answer") == 1; }, 10000)) << call->notice->value_or("");
        settle();
        page->post("started", std::move(started));
        // A failed ASSERT leaves only this helper; the test that called it carries on.
        ASSERT_EQ(call->phase.get(), Phase::talking);
    }
    void later(double seconds) {
        // Moving the clock alone runs nothing; settle() lets work that has become due take place.
        clock.advance(seconds);
        settle();
    }
    // Keeps the order in which the call holds its captions, so comparing the result checks order
    // as well as text.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& c : call->captions.get()) out.push_back(c.text);
        return out;
    }

    static TestKeyring* keyring;
    // Declared before `call`. Members are destroyed in reverse, so the clock, like the service
    // below it, outlives the call that uses it.
    ManualClock clock;
    RealtimeStandIn standIn;
    std::string speakerSink;
    // Follows the newest page only. A test that still needs an earlier call's script has to copy
    // the pointer before it starts another call.
    std::shared_ptr<FakeCallPage::Script> page;
    std::unique_ptr<LiveCall> call;
};

TestKeyring* LiveBridgeTest::keyring = nullptr;

TEST_F(LiveBridgeTest, ReplyAudioPlaysOnlyNativelyWhileTalkingAndTheIndicatorFollowsAudibleChunks) {
    call->start();
    ASSERT_TRUE(runUntil([&] { return page && page->count("answer") == 1; }, 10000));
    // The answer is in place but "started" has not come, so the call is still connecting and must
    // not create a speaker.
    page->post("playback", {{"active", true}}, chunk(0.5f));
    EXPECT_EQ(call->speaker(), nullptr) << "ignored while connecting";
    page->post("started", {{"video", true}});

    page->post("playback", {{"active", true}}, chunk(0.5f, 1023));
    EXPECT_EQ(call->speaker(), nullptr) << "a chunk that is not 1,024 samples is dropped";

    // The first full chunk of a talking call creates the speaker, whether or not it is marked
    // audible.
    page->post("playback", {{"active", false}}, chunk(0.5f));
    ASSERT_NE(call->speaker(), nullptr);
    EXPECT_FALSE(call->playing.get()) << "an inaudible chunk plays without the indicator";
    page->post("playback", {{"active", "yes"}}, chunk(0.5f));
    EXPECT_FALSE(call->playing.get()) << "an optional field of the wrong kind reads as missing";

    page->post("playback", {{"active", true}}, chunk(0.5f));
    EXPECT_TRUE(call->playing.get());
    // The second audible chunk restarts the wait. At the first check 0.5 s have passed since the
    // first chunk but 0.3 s since the second, and the indicator is still on; 0.06 s later it is
    // off. The limit therefore lies above 0.3 s and no higher than 0.36 s.
    later(0.2);
    page->post("playback", {{"active", true}}, chunk(0.5f));
    later(0.3);
    EXPECT_TRUE(call->playing.get()) << "0.3 s after the last audible chunk";
    later(0.06);
    EXPECT_FALSE(call->playing.get()) << "0.36 s after the last audible chunk";

    // The page now plays itself, or says it cannot.
    struct Route {
        json fields;
        std::string route;
    };
    // Only "WebKit" means that the page plays the replies itself. Another name or a missing one
    // reads as no output at all.
    for (const Route& r :
         {Route{{{"route", "Mac"}}, LiveCall::unavailableOutput}, Route{json::object(), LiveCall::unavailableOutput},
          Route{{{"route", "WebKit"}}, LiveCall::webKitOutput}}) {
        // Returns the call to native playback. Without it the second round would start on the
        // route set by the first, where chunks are ignored and no speaker is made.
        call->retrySpeaker();
        page->post("playback", {{"active", true}}, chunk(0.5f));
        ASSERT_NE(call->speaker(), nullptr);
        page->post("speakerRoute", r.fields);
        EXPECT_EQ(call->audioRoute.get(), r.route) << r.fields.dump();
        EXPECT_EQ(call->speaker(), nullptr) << "native playback stops";
        EXPECT_FALSE(call->playing.get());
        page->post("playback", {{"active", true}}, chunk(0.5f));
        EXPECT_EQ(call->speaker(), nullptr) << "ignored on " << r.route;
    }
}

TEST_F(LiveBridgeTest, APlayerThatCannotPlayHandsTheRepliesToThePageUntilReconnected) {
    // Replaces the call from SetUp. The PulseAudio sink is pointed at a socket that does not
    // exist, so the player fails when it is first used.
    call = controller("pulsesink server=unix:/nonexistent/brenlo-test-pulse");
    talk();
    page->post("playback", {{"active", true}}, chunk(0.5f));
    // One chunk is enough: the player fails, the speaker is dropped, and the page is asked to take
    // over.
    EXPECT_EQ(call->audioRoute.get(), LiveCall::switchingOutput);
    EXPECT_EQ(page->count("playInWebKit"), 1);
    EXPECT_EQ(call->speaker(), nullptr);
    EXPECT_FALSE(call->playing.get());
    page->post("playback", {{"active", true}}, chunk(0.5f));
    EXPECT_EQ(page->count("playInWebKit"), 1) << "ignored while switching";

    // Set before the retry, so that the next speaker gets a sink that works.
    speakerSink = "fakesink sync=false";
    preferences.volume = 0.0;
    call->retrySpeaker();
    EXPECT_EQ(call->audioRoute.get(), LiveCall::systemOutput);
    // The retry lifts a volume of 0 to 0.5 in the stored options, so that a user who reconnects
    // hears something.
    EXPECT_EQ(preferences.volume.get(), 0.5) << "a silent player would sound broken";
    EXPECT_EQ(page->count("retrySpeaker"), 1);
    // The retry alone does not create a speaker in this test's view; the next chunk has to bring
    // one.
    page->post("playback", {{"active", true}}, chunk(0.5f));
    ASSERT_NE(call->speaker(), nullptr);
    EXPECT_TRUE(call->playing.get());
}

TEST_F(LiveBridgeTest, StartedCountsOnlyWhileConnecting) {
    talk(json::object());
    EXPECT_FALSE(call->video.get()) << "without \"video\"";
    // A copy of the start time, compared after a second has passed on the clock; a restart by the
    // repeated message would give a later time.
    auto began = call->started.get();
    later(1);
    page->post("started", {{"video", true}});
    EXPECT_FALSE(call->video.get()) << "a second \"started\" changes nothing";
    EXPECT_EQ(call->started.get(), began);

    // Ending is done in two steps: the page is told to close, and the call stays in closing until
    // the page reports back. A late "started" in between must not bring it back to talking.
    call->end();
    ASSERT_EQ(call->phase.get(), Phase::closing);
    EXPECT_EQ(page->count("close"), 1);
    page->post("started", {{"video", true}});
    EXPECT_EQ(call->phase.get(), Phase::closing);
    EXPECT_FALSE(call->video.get());
}

TEST_F(LiveBridgeTest, FastModeWithBrowserControlWatchesForSpeechUntilThePaceChanges) {
    // Both options are set before the call starts, since speech is watched only when fast mode and
    // browser control go together.
    preferences.fast = true;
    preferences.browserControl = true;
    // Control arms only on a window's personal tab.
    brenlo::testing::TestSession fresh;
    auto window = Browser::create(fresh.session);
    call->control.browser = window;
    talk({{"video", true}, {"tier", "default"}});
    EXPECT_TRUE(call->speed.fast.get());
    // `observed` lists the watch settings sent to the page in order, so a repeated or missing one
    // would show.
    EXPECT_EQ(page->observed, (std::vector<bool>{true}));
    call->send("slow down", false);
    settle();
    ASSERT_EQ(page->updates.size(), 1u);
    // The acknowledgment has to name the event id of the update it answers. Its tier is a number
    // here, not a string, and the pace change is still accepted.
    page->post("paceAck", {{"id", page->updates[0].value("event_id", "")}, {"tier", 7}});
    EXPECT_FALSE(call->speed.fast.get());
    EXPECT_FALSE(call->speed.changing.get());
    EXPECT_EQ(page->observed, (std::vector<bool>{true, false}));
    // The stored option follows the change made during the call.
    EXPECT_FALSE(preferences.fast.get());
}

TEST_F(LiveBridgeTest, EndingsAndFailuresGiveTheirSentence) {
    struct Case {
        const char* type;
        json fields;
        std::string notice;
    };
    // "close_requested" is the caller's own ending; another reason or none is put down to the
    // provider. A failure whose reason is not a string gets the sentence for a lost connection.
    const Case cases[] = {
        {"closed", {{"reason", "close_requested"}}, LiveCall::endedMessage},
        {"closed", {{"reason", "channel_closed"}}, LiveCall::providerEndedMessage},
        {"closed", json::object(), LiveCall::providerEndedMessage},
        {"failed", {{"reason", "mic"}}, LiveCall::micFailedMessage},
        {"failed", {{"reason", "speaker"}}, LiveCall::speakerFailedMessage},
        {"failed", {{"reason", "service"}}, LiveCall::serviceFailedMessage},
        {"failed", {{"reason", "connection"}}, LiveCall::connectionLostMessage},
        {"failed", {{"reason", 3}}, LiveCall::connectionLostMessage},
        {"toolError", json::object(), LiveCall::toolErrorMessage},
    };
    // Each row needs a call of its own, so the round must leave the previous one idle before
    // talk() starts the next.
    for (const auto& c : cases) {
        talk();
        page->post(c.type, c.fields);
        EXPECT_EQ(call->notice->value_or(""), c.notice) << c.type << " " << c.fields.dump();
        if (std::string(c.type) == "toolError") {
            EXPECT_EQ(call->phase.get(), Phase::talking) << "a tool error pauses control, the call goes on";
            // The tool error did not end the call, so it is closed by hand for the next row.
            page->post("closed", {{"reason", "close_requested"}});
        } else {
            EXPECT_EQ(call->phase.get(), Phase::idle);
            EXPECT_TRUE(page->released);
        }
        settle();
    }
}

TEST_F(LiveBridgeTest, AMessageOfAFinishedCallsPageIsDropped) {
    talk();
    // Keeps the first call's script, because the next talk() puts a new one in `page`.
    auto old = page;
    call->end();
    old->post("closed", {{"reason", "close_requested"}});
    ASSERT_EQ(call->phase.get(), Phase::idle);
    // The old page is still being let go of when the next call starts.
    talk();
    ASSERT_NE(page, old);
    // Taken as the new call's message, this would end it, and the line after it would add a
    // caption.
    old->post("failed", {{"reason", "mic"}});
    old->post("session.output_transcript.delta", delta("stale", 0, 10));
    EXPECT_EQ(call->phase.get(), Phase::talking);
    EXPECT_TRUE(call->captions->empty());
}

TEST_F(LiveBridgeTest, CaptionsMergeByTheSameSpeakerWithinTheGapAndTheSizeLimit) {
    talk();
    const std::string input = "session.input_transcript.delta";
    const std::string output = "session.output_transcript.delta";
    // A piece joins the latest caption of its own speaker if it starts less than 1,300 ms after
    // that caption's end. " mail" starts at 2299, 1,299 ms after 1000, and joins, which moves the
    // end to 2600. " now" starts at 3900, exactly 1,300 ms later, and opens a new caption.
    page->post(input, delta("Open", 0, 1000));
    page->post(output, delta("Sure", 1100, 1500));
    page->post(input, delta(" mail", 2299, 2600));  // 1,299 ms after the caller's end
    ASSERT_EQ(texts(), (std::vector<std::string>{"Open mail", "Sure"})) << "merged across the model's caption";
    EXPECT_EQ(call->captions->front().end, 2600);
    page->post(input, delta(" now", 3900, 4000));  // 1,300 ms after
    EXPECT_EQ(texts(), (std::vector<std::string>{"Open mail", "Sure", " now"}));
    page->post(output, delta("!", 1200, 1300));  // overlapping its own caption's end
    EXPECT_EQ(texts(), (std::vector<std::string>{"Open mail", "Sure!", " now"}));
    // A piece that starts before its speaker's caption, at 1000 against 1100, is not joined to it.
    // It is sorted in between the captions that start at 0 and 1100.
    page->post(output, delta("early", 1000, 1050));  // before the model caption's start
    EXPECT_EQ(texts(), (std::vector<std::string>{"Open mail", "early", "Sure!", " now"}))
        << "a new caption goes in by its start";

    // A caption that reached 2,048 bytes takes no more.
    call->captions = std::vector<LiveCaption>{};
    // The size is tested before the piece is added: 2,047 bytes are below the limit, so "b" goes
    // in and makes 2,048. After that "c" is refused although it starts exactly where the caption
    // ends.
    page->post(input, delta(std::string(2047, 'a'), 0, 10));
    page->post(input, delta("b", 10, 20));
    EXPECT_EQ(call->captions->size(), 1u) << "2,047 bytes still take a piece";
    page->post(input, delta("c", 20, 30));
    ASSERT_EQ(call->captions->size(), 2u);
    EXPECT_EQ(call->captions->back().text, "c");

    // The 81st caption pushes out the earliest.
    call->captions = std::vector<LiveCaption>{};
    // Starts lie 10,000 ms apart, far over the gap, so no two pieces merge. The 81st drops "w0"
    // and leaves "w1" to "w80".
    for (int i = 0; i < 81; ++i) page->post(output, delta("w" + std::to_string(i), 10000 * (i + 1), 10000 * (i + 1)));
    // This one starts at 5, before the others, so it is itself the earliest of 81 and is dropped
    // at once; "w1" stays in front.
    page->post(input, delta("first", 5, 6));
    ASSERT_EQ(call->captions->size(), 80u);
    EXPECT_EQ(call->captions->front().text, "w1") << "the caption with the earliest start went";
}

TEST_F(LiveBridgeTest, TranscriptPiecesWithBadFieldsAreDropped) {
    talk();
    const std::string input = "session.input_transcript.delta";
    struct Case {
        json fields;
        bool kept;
    };
    // Times are whole milliseconds from 0 to 86,400,000, which is 24 hours, and the end may equal
    // the start but not precede it. Empty text is dropped as well.
    const Case cases[] = {
        {delta("day", 86'400'000, 86'400'000), true},
        {delta("x", 0, 86'400'001), false},
        {delta("x", 500, 499), false},
        {delta("x", -1, 10), false},
        {delta("x", 1.5, 10), false},
        {delta("x", 0, "10"), false},
        {delta("", 0, 10), false},
        {delta(std::string(16385, 'x'), 0, 10), false},
        {{{"delta", 5}, {"start", 0}, {"end", 1}}, false},
        {{{"start", 0}, {"end", 1}}, false},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the count shows this piece alone and nothing merges with an
        // earlier one.
        call->captions = std::vector<LiveCaption>{};
        page->post(input, c.fields);
        EXPECT_EQ(call->captions->size(), c.kept ? 1u : 0u) << c.fields.dump().substr(0, 80);
    }
    call->captions = std::vector<LiveCaption>{};
    // The longest piece accepted is far larger than the 2,048 bytes at which a caption stops
    // growing, because that limit is tested against the existing caption and not against the new
    // piece.
    page->post(input, delta(std::string(16384, 'x'), 0, 10));
    EXPECT_EQ(call->captions->size(), 1u) << "16,384 bytes are one piece";
}

TEST_F(LiveBridgeTest, WhileMutedTheCallersWordsAreShownButNotActedOn) {
    talk();
    call->toggleMute();
    // The state changes only after the page has answered, so the test waits for it before posting
    // speech.
    ASSERT_TRUE(runUntil([&] { return call->muted.get(); }, 1000));
    page->post("session.input_transcript.delta", delta("speed up", 0, 500));
    // Gives a speed command time to take effect, so that an empty list of updates means something.
    // The unmuted half waits just as long and does find one.
    later(1);
    EXPECT_EQ(texts(), (std::vector<std::string>{"speed up"}));
    EXPECT_TRUE(page->updates.empty()) << "no speed command heard while muted";

    call->toggleMute();
    ASSERT_TRUE(runUntil([&] { return !call->muted.get(); }, 1000));
    // Starts 4,500 ms after the muted words end, so it opens a caption of its own and the command
    // is not run together with them.
    page->post("session.input_transcript.delta", delta("speed up", 5000, 5500));
    later(1);
    ASSERT_EQ(page->updates.size(), 1u);
    EXPECT_EQ(page->updates[0].value("type", ""), "session.instructions.append");
}

TEST_F(LiveBridgeTest, AMuteAnswerThatIsNotAStateEndsTheCall) {
    talk();
    page->echoMute = false;
    // The page replies with no value at all. The call cannot then tell whether the microphone is
    // off, and it ends rather than show a state it does not know.
    page->muteAnswer = std::nullopt;
    call->toggleMute();
    ASSERT_TRUE(runUntil([&] { return call->phase.get() == Phase::idle; }, 1000));
    EXPECT_EQ(call->notice->value_or(""), LiveCall::muteFailedMessage);

    // An answer for a call that ended meanwhile changes nothing.
    talk();
    page->echoMute = true;
    // The call is ended before the page's answer has been handled; settle() then delivers that
    // answer to a call that is no longer talking.
    call->toggleMute();
    call->end();
    settle();
    EXPECT_FALSE(call->muted.get());
}

TEST_F(LiveBridgeTest, TypedMessagesAreSentThenShownOrReadAsSpeedCommands) {
    talk();
    // Puts the call at 2,500 ms, the time expected below on the typed caption.
    later(2.5);
    // The wall clock jumps back mid-call; the call's own time line does not.
    clock.setWall(clock.wall() - std::chrono::hours(1));
    // Time taken from the wall clock would now be about an hour below zero.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(call->talked()).count(), 2500)
        << "the panel's timer reads the same time line";

    call->send("", false);
    // A message may have 1 to 400 characters here; the empty one and the one of 401 are dropped
    // without reaching the page.
    call->send(std::string(401, 'a'), false);
    settle();
    EXPECT_TRUE(page->texts.empty());

    call->send(std::string(400, 'a'), false);
    // Looked at straight after sending, before the main loop has run, so the page's answer cannot
    // have arrived yet.
    EXPECT_TRUE(call->captions->empty()) << "shown only once the page sent it";
    ASSERT_TRUE(runUntil([&] { return !call->captions->empty(); }, 1000));
    ASSERT_EQ(page->texts.size(), 1u);
    EXPECT_FALSE(page->texts[0].second);
    // The line feeds around typed text set it apart from transcribed speech, and its start and end
    // are the same moment.
    EXPECT_EQ(call->captions->front().text, "\n" + std::string(400, 'a') + "\n");
    EXPECT_TRUE(call->captions->front().caller);
    EXPECT_EQ(call->captions->front().start, 2500);
    EXPECT_EQ(call->captions->front().end, 2500);

    // A speed command changes the pace and goes nowhere else.
    call->send("Speed up, please!", false);
    settle();
    EXPECT_EQ(page->texts.size(), 1u);
    EXPECT_EQ(call->captions->size(), 1u);
    ASSERT_EQ(page->updates.size(), 1u);
    EXPECT_TRUE(call->speed.changing.get());

    // The same words as a search correction are not a command; no search runs for them here.
    call->send("Speed up, please!", true);
    settle();
    EXPECT_EQ(call->notice->value_or(""), LiveCall::searchNotUpdatedMessage);
    EXPECT_EQ(page->updates.size(), 1u);
    EXPECT_EQ(page->texts.size(), 1u);

    // The page now answers that it did not send the text, so a notice appears and no caption is
    // added.
    page->textAnswer = false;
    call->send("hello", false);
    ASSERT_TRUE(runUntil([&] { return call->notice->value_or("") == LiveCall::notSentMessage; }, 1000));
    EXPECT_EQ(call->captions->size(), 1u);
}

TEST_F(LiveBridgeTest, TheVolumeGoesToThePageUnclampedAndTypedTextNeedsATalkingCall) {
    // Sent with no call running: the text is dropped, not kept for the call that starts next.
    call->send("early", false);
    // Leaves no trace either: the first volume the page receives is the stored option's 1.0, not
    // 0.4.
    call->setVolume(0.4);
    talk();
    EXPECT_TRUE(page->texts.empty());
    call->setVolume(1.5);
    call->setVolume(-0.3);
    EXPECT_EQ(page->volumes, (std::vector<double>{1.0, 1.5, -0.3})) << "the set-up's, then each as given";
}

}  // namespace

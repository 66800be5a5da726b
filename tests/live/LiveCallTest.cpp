#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveKeychain.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/platform/Clock.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RealtimePeer.h"
#include "tests/support/RealtimeStandIn.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestKeyring.h"

using namespace brenlo;
using brenlo::testing::RealtimePeer;
using brenlo::testing::RealtimeStandIn;
using brenlo::testing::settle;
using brenlo::testing::runTask;
using brenlo::testing::runUntil;
using brenlo::testing::TestCertificates;
using brenlo::testing::TestKeyring;
using Phase = LiveCall::Phase;

namespace {

const std::string key = "sk-proj-live-call-test-0123456789";

// The inodes of this process's TCP sockets on local port `port` whose peer has closed them.
std::set<std::string> closedBy(int port) {
    std::set<std::string> inodes;
    // The kernel lists IPv4 and IPv6 sockets in separate tables, and a dual-stack listener's
    // connections appear in the second, so both are read.
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line holds column titles, not a socket.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The send and receive queues share one column, joined by a colon, as do the timer and
            // its expiry, which puts the inode in the tenth whitespace-separated field.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            auto colon = local.rfind(':');
            // State 08 is CLOSE_WAIT: the remote end has closed and this process has not yet
            // closed its own descriptor.
            if (colon == std::string::npos || state != "08") continue;
            // The port follows the last colon in hexadecimal, so "0100007F:1F90" gives 1F90, which
            // is 8080. IPv6 addresses are written here without colons, so the same split works for
            // them.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

// The process's open file descriptors, but for the stand-in server's own ends of connections the
// browser has already closed: those wait for the server, not for anything of the browser.
std::size_t openDescriptors(int standInPort) {
    auto waiting = closedBy(standInPort);
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can close between the listing and this read. The error overload then yields
        // an empty path instead of throwing, and the entry is still counted.
        std::error_code error;
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // A socket's link reads "socket:[12345]". Skipping the 8 leading characters and taking
        // size minus 9 of them, here 14 - 9 = 5, leaves the bare inode "12345" to look up.
        if (target.starts_with("socket:[") && waiting.count(target.substr(8, target.size() - 9))) continue;
        ++count;
    }
    // The descriptor that the directory walk itself opens is part of the total. It is there on
    // each call, so it cancels out when two counts are compared.
    return count;
}


// Calls of real engines against the stand-in provider, with the key in a keyring of the test's own.
class LiveCallTest : public ::testing::Test {
protected:
    // Live's options of the test's own, in memory.
    LivePreferences preferences{nullptr};
    void SetUp() override {
        // The keyring has to be running before the key can be saved, and the key has to be saved
        // before a test starts a manual call.
        keyring.start("login password");
        runTask(LiveKeychain::save(key));
        standIn.acceptKey(key);
        standIn.answerBy([this](const std::string& offer, std::function<void(std::string)> done) {
            // Each offer gets a new peer that replaces the last one, so `peer` belongs to the
            // latest call and its messages start from none. peerOptions is read here, when the
            // offer arrives, so a test can still change it after SetUp.
            peer = std::make_unique<RealtimePeer>(peerOptions);
            peer->answer(offer, std::move(done));
        });
        LivePreferences& prefs = preferences;
        prefs.source = LiveSource::manual;
        prefs.timing = std::string("medium");
        prefs.volume = 1.0;
    }
    void TearDown() override {
        // A ManualClock lives in the test body and is gone by now, so it is withdrawn before the
        // remaining work is allowed to run and ask for the time.
        Clock::use(nullptr);
        // Let cancelled requests and stopping pipelines finish before the next test or the exit.
        settle();
        // A pipeline that has not stopped after five seconds fails the test that left it behind,
        // rather than disturbing a later one.
        EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(5)));
    }

    // A controller whose calls run a real engine on loopback against the stand-in.
    std::unique_ptr<LiveCall> controller(std::string microphone = "audiotestsrc is-live=true wave=sine") {
        auto call = std::make_unique<LiveCall>(preferences);
        // The microphone is captured by value because the factory runs after this function has
        // returned. The other two members come through `this` and have to outlive the call.
        call->route({[microphone] {
                         return std::make_unique<GstCallEngine>(GstCallEngine::TestSetup{microphone, {"127.0.0.1"}});
                     },
                     {standIn.endpoint(), TestCertificates::shared().trust(), 5, std::chrono::milliseconds(10000)},
                     [this] {
                         // speakerSink and heard are read when a player is made, not when the
                         // controller is, so a test can swap the sink in mid-call and have
                         // retrySpeaker() pick up the new one.
                         return std::make_unique<LiveSpeaker>(LiveSpeaker::TestSink{speakerSink, heard});
                     }});
        return call;
    }
    // Lets `buffers` more buffers of the caller's audio reach the stand-in: time as the call itself
    // counts it, which a busy machine slows down together with the rest of the call.
    bool audioPasses(int buffers) {
        // The count is relative to this moment: with 40 buffers heard and 10 asked for, it waits
        // for 50. Tests use it to give an unwanted message time to turn up before they check that
        // none did.
        const int start = peer->heardBuffers();
        return runUntil([&] { return peer->heardBuffers() >= start + buffers; }, 20000);
    }
    bool reach(LiveCall& call, Phase phase, unsigned ms = 30000) {
        // A timeout returns false and reports nothing itself, so callers wrap it in ASSERT_TRUE
        // when the following steps depend on the phase.
        return runUntil([&] { return call.phase.get() == phase; }, ms);
    }
    // An absent notice and an empty one both come back as "". Tests that require no notice at all
    // look at call.notice directly.
    static std::string noticeOf(const LiveCall& call) { return call.notice.get().value_or(""); }

    TestKeyring keyring;
    RealtimeStandIn standIn;
    RealtimePeer::Options peerOptions;
    // Where each call's reply player plays, and what reaches it.
    std::string speakerSink = "fakesink sync=true";
    std::function<void(std::vector<float>)> heard;
    // Null until the first offer arrives, so it must not be used before a call is known to have
    // got that far.
    std::unique_ptr<RealtimePeer> peer;
};

TEST_F(LiveCallTest, AManualKeyCallTalksAndHangsUpPolitely) {
    auto call = controller();
    std::vector<Phase> phases;
    // Observing begins before start() so that the first change is caught as well. The exact list
    // below then also rules out repeated or extra phases.
    auto watching = call->phase.observe([&] { phases.push_back(call->phase.get()); });
    call->start();
    EXPECT_TRUE(call->readingKey()) << "the key is read before the call leaves idle";
    ASSERT_TRUE(reach(*call, Phase::connecting));
    EXPECT_EQ(LiveCall::active(), call.get());
    ASSERT_TRUE(reach(*call, Phase::talking)) << noticeOf(*call);
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::connecting, Phase::talking}));
    // The observer is dropped once the opening phases are checked, so closing and idle are not
    // added to the list.
    watching.disconnect();
    EXPECT_TRUE(call->video.get());
    EXPECT_TRUE(call->started.get());
    EXPECT_FALSE(call->holdsKey()) << "the key is forgotten once the request is built";
    EXPECT_TRUE(preferences.hasManualKey.get());
    // Exactly one request shows that setting up the call did not send the session twice.
    ASSERT_EQ(standIn.received().size(), 1u);
    EXPECT_EQ(standIn.received()[0].headers.at("authorization"), "Bearer " + key);

    // The transcript of a finished call stays for the panel.
    call->captions = {{"c1", true, 0, 10, "hello"}};
    call->end();
    EXPECT_EQ(call->phase.get(), Phase::closing);
    call->end();
    EXPECT_EQ(call->phase.get(), Phase::closing) << "a second end does nothing while closing";
    ASSERT_TRUE(reach(*call, Phase::idle, 20000));
    EXPECT_EQ(noticeOf(*call), LiveCall::endedMessage);
    EXPECT_EQ(call->captions->size(), 1u);
    EXPECT_EQ(call->peer(), nullptr);
    EXPECT_EQ(LiveCall::active(), nullptr);
    ASSERT_TRUE(runUntil([&] { return peer->channelClosed(); }, 20000));
    // The peer's channel may report the close a moment before its last message.
    EXPECT_TRUE(runUntil(
        [&] {
            // The hang-up event must be the last message, not merely one of them, so anything sent
            // after it would fail here.
            auto received = peer->received();
            return !received.empty() && received.back() == GstCallEngine::hangUpEvent;
        },
        2000))
        << (peer->received().empty() ? "nothing" : peer->received().back());

    // end() left the captions and the notice standing. Dismissing the idle call is what clears
    // both.
    call->dismiss();
    EXPECT_TRUE(call->captions->empty());
    EXPECT_FALSE(call->notice.get());
}

TEST_F(LiveCallTest, ACallAgainstTheStandInCaptionsMutesAndSendsTypedText) {
    // An appsink hands its samples to the program, which lets the test count what the reply player
    // really plays.
    speakerSink = "appsink sync=true";
    int heardSamples = 0;
    heard = [&](std::vector<float> samples) { heardSamples += static_cast<int>(samples.size()); };
    auto call = controller();
    call->start();
    ASSERT_TRUE(reach(*call, Phase::talking)) << noticeOf(*call);
    // The stand-in greets with the model's words; the caller's follow.
    ASSERT_TRUE(runUntil([&] { return !call->captions->empty(); }, 20000));
    EXPECT_EQ(call->captions->front().text, "Hello.");
    EXPECT_FALSE(call->captions->front().caller);
    peer->send(R"({"type":"session.input_transcript.delta","delta":"Read my mail","start":900,"end":1500})");
    ASSERT_TRUE(runUntil([&] { return call->captions->size() == 2; }, 20000));
    // The sentence arrives as an input transcript, so it must become a second caption marked as
    // the caller's and must not be joined to the greeting.
    EXPECT_EQ(call->captions->back().text, "Read my mail");
    EXPECT_TRUE(call->captions->back().caller);

    // The reply plays through the native player.
    EXPECT_TRUE(runUntil([&] { return heardSamples >= 10 * 1024; }, 20000));
    EXPECT_EQ(call->audioRoute.get(), LiveCall::systemOutput);

    // Sound must be heard first. Otherwise the silence after muting would prove nothing, since a
    // dead microphone would pass as well.
    ASSERT_TRUE(runUntil([&] { return peer->loudest(std::chrono::milliseconds(300)) > 0.05f; }, 20000));
    call->toggleMute();
    ASSERT_TRUE(runUntil([&] { return call->muted.get(); }, 10000));
    // What the stand-in decodes may come in bursts on a busy machine: silence is what it hears
    // once the sound before the mute has gone through.
    EXPECT_TRUE(runUntil([&] { return peer->loudest(std::chrono::milliseconds(400)) < 0.01f; }, 20000))
        << "the stand-in hears silence";
    call->toggleMute();
    ASSERT_TRUE(runUntil([&] { return !call->muted.get(); }, 20000));

    call->send("What is on my calendar?", false);
    ASSERT_TRUE(runUntil([&] { return call->captions->size() == 3; }, 20000)) << noticeOf(*call);
    // The typed caption is wrapped in newlines and is looked up by its text, so the test does not
    // depend on where it lands among the spoken ones.
    auto typed = std::find_if(call->captions->begin(), call->captions->end(),
                              [](const LiveCaption& c) { return c.text == "\nWhat is on my calendar?\n"; });
    ASSERT_NE(typed, call->captions->end());
    EXPECT_TRUE(typed->caller);
    auto textEvents = [&] {
        std::vector<nlohmann::json> found;
        for (const auto& text : peer->received()) {
            auto event = nlohmann::json::parse(text, nullptr, false);
            if (event.value("type", "") == GstCallEngine::textEvent) found.push_back(event);
        }
        return found;
    };
    ASSERT_TRUE(runUntil([&] { return !textEvents().empty(); }, 10000));
    // Ten more buffers of audio leave time for a duplicate text event to arrive before the count
    // is checked again.
    ASSERT_TRUE(audioPasses(10));
    ASSERT_EQ(textEvents().size(), 1u) << "one text event";
    EXPECT_EQ(textEvents()[0].value("text", ""), "What is on my calendar?");
    // The fallback is true, so an event without the field fails too: the false passed to send()
    // has to be stated in the message.
    EXPECT_EQ(textEvents()[0].value("searched", true), false);

    call->end();
    ASSERT_TRUE(reach(*call, Phase::idle, 20000));
    EXPECT_EQ(noticeOf(*call), LiveCall::endedMessage);
}

TEST_F(LiveCallTest, SpeedChangesGoToTheStandInAndHoldUntilAcknowledged) {
    ManualClock clock;
    Clock::use(&clock);
    // Lists the messages of one type that the current peer has received, in order of arrival. It
    // reads `peer` afresh on each use, so after a second start it looks at the new call's peer.
    auto events = [&](const std::string& type) {
        std::vector<nlohmann::json> found;
        for (const auto& text : peer->received()) {
            auto event = nlohmann::json::parse(text, nullptr, false);
            if (event.value("type", "") == type) found.push_back(event);
        }
        return found;
    };
    auto acknowledge = [&](const nlohmann::json& event, const std::string& tier) {
        // An acknowledgement names its request by repeating the event_id, which is how the two
        // pending changes further down can be confirmed separately.
        peer->send(nlohmann::json{{"type", "paceAck"}, {"id", event.value("event_id", "")}, {"tier", tier}}.dump());
    };
    LivePreferences& prefs = preferences;
    prefs.fast = false;
    prefs.priority = true;

    // Without browser control: the pace event alone.
    prefs.browserControl = false;
    auto call = controller();
    call->start();
    ASSERT_TRUE(reach(*call, Phase::talking)) << noticeOf(*call);
    call->send("speed up", false);
    ASSERT_TRUE(runUntil([&] { return events("session.instructions.append").size() == 1; }, 10000));
    ASSERT_TRUE(audioPasses(10));
    EXPECT_TRUE(events("session.update").empty());
    // The change stays pending however much audio passes, because it is the acknowledgement that
    // completes it.
    EXPECT_TRUE(call->speed.changing.get());
    acknowledge(events("session.instructions.append")[0], "");
    ASSERT_TRUE(runUntil([&] { return !call->speed.changing.get(); }, 20000));
    EXPECT_TRUE(call->speed.fast.get());
    EXPECT_TRUE(prefs.fast.get()) << "written on the acknowledged change";

    // No acknowledgement: the caller is told, and a late one still switches.
    call->send("slow down", false);
    ASSERT_TRUE(runUntil([&] { return events("session.instructions.append").size() == 2; }, 20000));
    // Moves the manual clock past the wait for an acknowledgement, so the test need not sit
    // through it in real time.
    clock.advance(12.1);
    ASSERT_TRUE(runUntil([&] { return !call->speed.changing.get(); }, 20000));
    EXPECT_EQ(call->speed.message->value_or(""), LiveSpeed::unconfirmedMessage);
    // The timeout ends the pending state without applying anything, so the speed is still the old,
    // fast one. The late acknowledgement that follows is what switches it.
    EXPECT_TRUE(call->speed.fast.get());
    acknowledge(events("session.instructions.append")[1], "");
    ASSERT_TRUE(runUntil([&] { return !call->speed.fast.get(); }, 20000));
    call->end();
    ASSERT_TRUE(reach(*call, Phase::idle, 20000));

    // With control and the priority preference: pace, then tier, and both must be acknowledged.
    prefs.fast = false;
    prefs.browserControl = true;
    // The same controller is used again, but the new offer brings a new peer, so event counts and
    // index 0 refer to this second call alone.
    call->start();
    ASSERT_TRUE(reach(*call, Phase::talking)) << noticeOf(*call);
    call->send("fast mode", false);
    ASSERT_TRUE(runUntil([&] { return events("session.update").size() == 1; }, 20000));
    // Both searches run over this one copy, which makes their iterators comparable. The wait above
    // has already shown that a tier event exists, so `tier` cannot be the end position and let a
    // missing event pass.
    auto sent = peer->received();
    auto pace = std::find_if(sent.begin(), sent.end(), [](const std::string& t) {
        return t.find("session.instructions.append") != std::string::npos;
    });
    auto tier = std::find_if(sent.begin(), sent.end(),
                             [](const std::string& t) { return t.find("session.update") != std::string::npos; });
    EXPECT_LT(pace, tier) << "pace first";
    acknowledge(events("session.instructions.append")[0], "");
    // The pace has been confirmed and the tier has not. The pause would expose a change that
    // completes on the first acknowledgement.
    ASSERT_TRUE(audioPasses(15));
    EXPECT_TRUE(call->speed.changing.get()) << "the tier is still pending";
    acknowledge(events("session.update")[0], "fast");
    ASSERT_TRUE(runUntil([&] { return !call->speed.changing.get(); }, 20000));
    EXPECT_TRUE(call->speed.fast.get());
    EXPECT_TRUE(call->speed.priority.get());
    call->end();
    ASSERT_TRUE(reach(*call, Phase::idle, 20000));
    prefs.browserControl = false;
    prefs.priority = false;
    prefs.fast = false;
}

TEST_F(LiveCallTest, WithoutASoundOutputRepliesEndAtOutputUnavailableUntilReconnected) {
    // Nothing listens at this socket path, so the player can be made but cannot connect to a sound
    // server.
    speakerSink = "pulsesink server=unix:/nonexistent/brenlo-test-pulse";
    int heardSamples = 0;
    heard = [&](std::vector<float> samples) { heardSamples += static_cast<int>(samples.size()); };
    auto call = controller();
    call->start();
    ASSERT_TRUE(reach(*call, Phase::talking)) << noticeOf(*call);
    std::vector<std::string> routes;
    auto watching = call->audioRoute.observe([&] { routes.push_back(call->audioRoute.get()); });
    ASSERT_TRUE(runUntil([&] { return call->audioRoute.get() == LiveCall::unavailableOutput; }, 20000));
    // The whole list is compared, so the route has to pass through switching once and settle on
    // unavailable without flickering back.
    EXPECT_EQ(routes, (std::vector<std::string>{LiveCall::switchingOutput, LiveCall::unavailableOutput}));
    EXPECT_EQ(call->speaker(), nullptr);

    speakerSink = "appsink sync=true";
    // With the volume at zero a repaired output would still be silent. The check after the retry
    // shows that it raises zero to 0.5.
    preferences.volume = 0.0;
    call->retrySpeaker();
    EXPECT_EQ(preferences.volume.get(), 0.5);
    EXPECT_EQ(call->audioRoute.get(), LiveCall::systemOutput);
    // The route alone could claim success. Counting 10 * 1024 samples from zero shows that audio
    // really flows through the new player.
    EXPECT_TRUE(runUntil([&] { return heardSamples >= 10 * 1024; }, 20000)) << "the chunks come back";
    EXPECT_NE(call->speaker(), nullptr);
    watching.disconnect();
    preferences.volume = 1.0;
    call->dismiss();
}

TEST_F(LiveCallTest, MissingOrUnreadableKeysStopTheStartAndAskForSettings) {
    auto call = controller();
    // No stored key.
    runTask(LiveKeychain::remove());
    // The flag is set to claim a key that the keyring no longer holds, and the failed start has to
    // correct it to false.
    preferences.hasManualKey = true;
    call->start();
    ASSERT_TRUE(runUntil([&] { return !call->readingKey(); }, 20000));
    EXPECT_EQ(call->phase.get(), Phase::idle);
    EXPECT_EQ(noticeOf(*call), LiveCall::addKeyMessage);
    EXPECT_TRUE(call->needsSettings.get());
    EXPECT_FALSE(preferences.hasManualKey.get());
    EXPECT_EQ(LiveCall::active(), nullptr);

    // The keyring cannot be read.
    keyring.stop();
    // A keyring that cannot be read must give a different message from one that is merely empty,
    // though both ask for settings.
    call->start();
    EXPECT_FALSE(call->needsSettings.get()) << "a new start clears the last one's flag";
    ASSERT_TRUE(runUntil([&] { return !call->readingKey(); }, 10000));
    EXPECT_EQ(call->phase.get(), Phase::idle);
    EXPECT_EQ(noticeOf(*call), LiveKeychain::readFailureMessage);
    EXPECT_TRUE(call->needsSettings.get());

    // A password-manager source without a chosen key sends nothing anywhere.
    for (LiveSource source : {LiveSource::device, LiveSource::server}) {
        preferences.source = source;
        preferences.setSelected("");
        // These starts are refused within start() itself, so the results are checked at once
        // without waiting.
        call->start();
        EXPECT_EQ(call->phase.get(), Phase::idle);
        EXPECT_EQ(noticeOf(*call), LiveCall::chooseKeyMessage);
        EXPECT_TRUE(call->needsSettings.get());
        EXPECT_EQ(LiveCall::active(), nullptr);
    }
    // None of the four starts above may have reached the provider.
    EXPECT_TRUE(standIn.received().empty());
}

TEST_F(LiveCallTest, AnotherWindowsConnectingCallRefusesAStart) {
    auto first = controller();
    auto second = controller();
    standIn.stall();
    first->start();
    ASSERT_TRUE(runUntil([&] { return standIn.received().size() == 1; }, 20000));
    second->start();
    EXPECT_EQ(second->phase.get(), Phase::idle);
    EXPECT_EQ(noticeOf(*second), LiveCall::otherWindowMessage);
    EXPECT_EQ(first->phase.get(), Phase::connecting) << "the other call is left alone";
    EXPECT_EQ(LiveCall::active(), first.get());
    EXPECT_EQ(standIn.received().size(), 1u);
    first->end();
    EXPECT_EQ(LiveCall::active(), nullptr);
}

TEST_F(LiveCallTest, AnotherWindowsTalkingOrClosingCallRefusesAStart) {
    auto first = controller();
    auto second = controller();
    first->start();
    ASSERT_TRUE(reach(*first, Phase::talking)) << noticeOf(*first);
    for (const char* when : {"talking", "closing"}) {
        // The first pass meets a talking call. The second ends it beforehand, so the refusal is
        // also tested while the hang-up is still in progress.
        if (std::string(when) == "closing") first->end();
        second->start();
        EXPECT_EQ(second->phase.get(), Phase::idle) << when;
        EXPECT_EQ(noticeOf(*second), LiveCall::otherWindowMessage) << when;
    }
    ASSERT_TRUE(reach(*first, Phase::idle, 20000));
    // The refusals must leave the second controller usable: once the first call is idle, the same
    // object can start.
    second->start();
    ASSERT_TRUE(reach(*second, Phase::connecting));
    EXPECT_EQ(LiveCall::active(), second.get());
    second->dismiss();
    EXPECT_EQ(LiveCall::active(), nullptr);
}

TEST_F(LiveCallTest, EndingWhileConnectingTellsOfTheChargeOnlyOnceTheSessionWasRequested) {
    auto call = controller();
    call->start();
    // The key is still being read here, so ending the call abandons it before any session is
    // requested.
    call->end();
    EXPECT_EQ(call->phase.get(), Phase::idle);
    EXPECT_FALSE(call->notice.get()) << "nothing was requested yet";

    standIn.stall();
    call->start();
    ASSERT_TRUE(runUntil([&] { return standIn.received().size() == 1; }, 20000))
        << noticeOf(*call);
    // The key is gone as soon as the request has been received, without waiting for a reply.
    EXPECT_FALSE(call->holdsKey());
    call->end();
    EXPECT_EQ(call->phase.get(), Phase::idle);
    EXPECT_EQ(noticeOf(*call), LiveCall::canceledMessage);
    EXPECT_EQ(call->peer(), nullptr);
    settle();
    EXPECT_EQ(noticeOf(*call), LiveCall::canceledMessage) << "the cancelled set-up adds nothing later";
}

TEST_F(LiveCallTest, DeadlinesEndACallThatNeverConfirms) {
    ManualClock clock;
    Clock::use(&clock);
    // The set-up deadline: the provider never answers.
    auto call = controller();
    standIn.stall();
    call->start();
    ASSERT_TRUE(runUntil([&] { return standIn.received().size() == 1; }, 20000));
    // The set-up limit is bracketed from both sides: the call must survive 124 and be over by 126.
    // settle() lets a timer that fired too early show itself.
    clock.advance(124);
    settle();
    EXPECT_EQ(call->phase.get(), Phase::connecting);
    clock.advance(2);
    ASSERT_TRUE(reach(*call, Phase::idle));
    EXPECT_EQ(noticeOf(*call), LiveCall::setupTimeoutMessage);
    EXPECT_EQ(call->peer(), nullptr);
    EXPECT_EQ(LiveCall::active(), nullptr);
}

TEST_F(LiveCallTest, TheAnswerDeadlineReplacesTheSetUpDeadline) {
    ManualClock clock;
    Clock::use(&clock);
    // The peer answers and opens its channel but withholds the confirmation, so the call gets past
    // set-up without reaching talking.
    peerOptions.confirm = false;
    auto call = controller();
    call->start();
    // The peer does not exist until the offer arrives, hence the null check before it is asked
    // anything.
    ASSERT_TRUE(runUntil([&] { return peer && peer->channelOpened(); }, 30000));
    // The clock has not moved since the start, so the call ends between 24 and 26 in all. That is
    // far below the 124 that the set-up deadline allows, and the notice also tells which deadline
    // fired.
    clock.advance(24);
    settle();
    EXPECT_EQ(call->phase.get(), Phase::connecting);
    clock.advance(2);
    ASSERT_TRUE(reach(*call, Phase::idle));
    EXPECT_EQ(noticeOf(*call), LiveCall::answerTimeoutMessage);
}

TEST_F(LiveCallTest, AStaleDeadlineLeavesTheNextCallAlone) {
    ManualClock clock;
    Clock::use(&clock);
    standIn.stall();
    auto call = controller();
    call->start();
    ASSERT_TRUE(reach(*call, Phase::connecting));
    // The first call starts at 0 and ends at 100, where the second begins. At 130 the first call's
    // deadline has passed but the second is only 30 old and must go on. At 230 the second is 130
    // old and must have timed out.
    clock.advance(100);
    call->end();
    call->start();
    ASSERT_TRUE(reach(*call, Phase::connecting));
    clock.advance(30);  // past the first call's deadline
    settle();
    EXPECT_EQ(call->phase.get(), Phase::connecting);
    EXPECT_FALSE(call->notice.get());
    clock.advance(100);  // past the second call's own
    ASSERT_TRUE(reach(*call, Phase::idle));
    EXPECT_EQ(noticeOf(*call), LiveCall::setupTimeoutMessage);
}

TEST_F(LiveCallTest, DismissingATalkingCallClosesItInTheBackground) {
    auto call = controller();
    call->start();
    ASSERT_TRUE(reach(*call, Phase::talking)) << noticeOf(*call);
    // Captions are put in by hand so that clearing them can be observed whatever the peer has said
    // so far.
    call->captions = {{"c1", false, 0, 10, "hi"}};
    call->dismiss();
    EXPECT_EQ(call->phase.get(), Phase::closing);
    EXPECT_TRUE(call->captions->empty());
    EXPECT_FALSE(call->notice.get());
    ASSERT_TRUE(reach(*call, Phase::idle, 15000));
    EXPECT_EQ(noticeOf(*call), LiveCall::endedMessage) << "the later ending sets the notice again";
}

TEST_F(LiveCallTest, TheProvidersEndingsReachTheUser) {
    struct Case {
        const char* name;
        std::function<void(RealtimePeer&)> act;
        std::string notice;
        // The longest time in seconds that the call may take to notice this ending.
        double within;
    };
    const Case cases[] = {
        {"hangs up", [](RealtimePeer& p) { p.closeChannel(); }, LiveCall::providerEndedMessage, 2},
        {"reports an error", [](RealtimePeer& p) { p.send(R"({"type":"failed"})"); }, LiveCall::serviceFailedMessage,
         2},
        {"vanishes", [](RealtimePeer& p) { p.vanish(); }, LiveCall::connectionLostMessage, 7},
    };
    for (const auto& c : cases) {
        auto call = controller();
        call->start();
        ASSERT_TRUE(reach(*call, Phase::talking)) << c.name << ": " << noticeOf(*call);
        auto began = std::chrono::steady_clock::now();
        // Each pass makes a new call, so `peer` is by now the one that answered this call.
        c.act(*peer);
        // Nine seconds is more than the loosest limit of seven, so a slightly slow ending is
        // reported below with its case instead of stopping the test here.
        ASSERT_TRUE(reach(*call, Phase::idle, 9000)) << c.name;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_EQ(noticeOf(*call), c.notice) << c.name;
        EXPECT_LE(seconds, c.within) << c.name;
        if (std::string(c.name) == "vanishes") {
            // A silent peer must also not be given up too early: the connection counts as lost
            // after at least 4.5 and at most 7 seconds.
            EXPECT_GE(seconds, 4.5);
        }
        EXPECT_EQ(LiveCall::active(), nullptr);
    }
}

TEST_F(LiveCallTest, SetUpFailuresEndWithTheirSentence) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string microphone;
        std::string notice;
    };
    const Case cases[] = {
        {"wrong key", [this] { standIn.acceptKey("sk-proj-some-other-key-000000"); }, "audiotestsrc is-live=true",
         "OpenAI rejected this API key."},
        {"no sound server", [] { setenv("PULSE_SERVER", "unix:/nonexistent/brenlo-test-pulse", 1); }, "pulsesrc",
         LiveCall::offerMessage},
        {"microphone ends", [] {}, "audiotestsrc is-live=true num-buffers=40", LiveCall::micFailedMessage},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto call = controller(c.microphone);
        call->start();
        // Right after start() the phase is still idle because the key is being read. Waiting for
        // the phase alone would succeed before anything had happened.
        ASSERT_TRUE(runUntil([&] { return !call->readingKey() && call->phase.get() == Phase::idle; }, 10000))
            << c.name;
        EXPECT_EQ(noticeOf(*call), c.notice) << c.name;
        EXPECT_FALSE(call->holdsKey()) << c.name;
        EXPECT_TRUE(call->selected().empty()) << c.name;
        EXPECT_EQ(call->peer(), nullptr) << c.name;
        // These failures do not send the user to the settings, not even when the key was rejected.
        EXPECT_FALSE(call->needsSettings.get()) << c.name;
        unsetenv("PULSE_SERVER");
        standIn.acceptKey(key);
    }
}

TEST_F(LiveCallTest, AControllerDestroyedMidCallFreesTheApplicationsCall) {
    standIn.stall();
    auto doomed = controller();
    doomed->start();
    ASSERT_TRUE(runUntil([&] { return standIn.received().size() == 1; }, 20000));
    // The active call is known by pointer, so the destructor has to clear it at once or it would
    // point at a destroyed object.
    doomed.reset();
    EXPECT_EQ(LiveCall::active(), nullptr);
    // Replies and callbacks meant for the destroyed controller get their chance to run here, and
    // they must not touch it.
    settle();
    auto next = controller();
    next->start();
    ASSERT_TRUE(reach(*next, Phase::connecting));
    next->dismiss();
}

// The keyring answers while the call is still idle: a start without a key keeps the last call's
// captions, never shows "Connecting…" and blocks no other window meanwhile.
TEST_F(LiveCallTest, AStartWithoutAKeyNeverLeavesIdleNorBlocksAnotherWindow) {
    runTask(LiveKeychain::remove());
    auto call = controller();
    const std::vector<LiveCaption> lastCall{{"c1", true, 0, 900, "What is this page?"},
                                            {"c2", false, 900, 2400, "It is a recipe."}};
    call->captions = lastCall;
    std::vector<Phase> phases;
    auto watching = call->phase.observe([&] { phases.push_back(call->phase.get()); });
    call->start();
    ASSERT_TRUE(call->readingKey());
    EXPECT_EQ(LiveCall::active(), nullptr);
    call->start();
    EXPECT_TRUE(call->readingKey()) << "a second press while reading starts nothing more";

    // Another window starts meanwhile with a key the password manager holds.
    preferences.source = LiveSource::device;
    preferences.setSelected("device-key");
    auto other = controller();
    other->start();
    // A chosen key needs no keyring read first, so this call is connecting as soon as start()
    // returns.
    EXPECT_EQ(other->phase.get(), Phase::connecting);
    EXPECT_NE(noticeOf(*other), LiveCall::otherWindowMessage);
    other->dismiss();

    ASSERT_TRUE(runUntil([&] { return !call->readingKey(); }, 10000));
    EXPECT_EQ(noticeOf(*call), LiveCall::addKeyMessage);
    EXPECT_TRUE(call->needsSettings.get());
    EXPECT_EQ(call->captions.get(), lastCall) << "the last call stays";
    EXPECT_TRUE(phases.empty()) << "the call never left idle";
    EXPECT_EQ(LiveCall::active(), nullptr);
    watching.disconnect();
    preferences.setSelected("");
}

// Every call's pipelines, sockets and threads go when it ends: after ten calls no more
// descriptors are open than after one (each pipeline's bus alone holds two).
TEST_F(LiveCallTest, TenCallsLeaveWhatOneCallLeaves) {
    speakerSink = "appsink sync=true";
    int heardSamples = 0;
    heard = [&](std::vector<float> samples) { heardSamples += static_cast<int>(samples.size()); };
    // A failed ASSERT inside the lambda leaves the lambda alone, not the test, so the remaining
    // calls would still run.
    auto oneCall = [&] {
        auto call = controller();
        heardSamples = 0;
        call->start();
        ASSERT_TRUE(reach(*call, Phase::talking)) << noticeOf(*call);
        // The reply player is part of every call.
        ASSERT_TRUE(runUntil([&] { return heardSamples >= 4 * 1024; }, 5000));
        call->end();
        ASSERT_TRUE(reach(*call, Phase::idle, 3000));
        // The controller and the peer are released before the wait, since either could keep
        // pipelines or sockets open and spoil the count.
        call.reset();
        peer.reset();
        ASSERT_TRUE(GstCallEngine::settle(std::chrono::seconds(10)));
    };
    // The baseline is taken after one complete call, so descriptors that libraries open once and
    // then keep are already included and are not mistaken for leaks.
    oneCall();
    // The port is the number after the last colon. stoi stops at the first character that is not a
    // digit, so "8080/path" would give 8080.
    int port = std::stoi(standIn.endpoint().substr(standIn.endpoint().rfind(':') + 1));
    std::size_t descriptors = openDescriptors(port);
    // Counting from 1 makes nine more calls, ten in all.
    for (int i = 1; i < 10; ++i) oneCall();
    // Work the ended calls posted to the main loop may still hold a pipeline for a moment.
    EXPECT_TRUE(runUntil([&] { return openDescriptors(port) <= descriptors; }, 5000))
        << openDescriptors(port) << " descriptors after ten calls, " << descriptors << " after one";
}

}  // namespace

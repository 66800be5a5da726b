#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cairomm/context.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/live/ShareFrame.h"
#include "Brenlo/platform/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RealtimePeer.h"
#include "tests/support/SpokenAudio.h"
#include "tests/support/TestFiles.h"
#include "Brenlo/speech/LiveSpeech.h"

// POSIX leaves this declaration to the program. The tests that start a child copy from it, because
// they pass a complete environment rather than additions to the current one.
extern char** environ;

using namespace brenlo;
using brenlo::testing::RealtimePeer;
using brenlo::testing::settle;
using brenlo::testing::runUntil;
using Message = CallPage::Message;

namespace {

// The microphone is a GStreamer launch description, so a test can swap in a source that ends,
// stalls or speaks. The default is a steady tone, which the peer can tell from silence.
GstCallEngine::TestSetup loopback(std::string microphone = "audiotestsrc is-live=true wave=sine") {
    return {std::move(microphone), {"127.0.0.1"}};
}

// One engine with everything it said, and the stand-in provider that answers it.
struct Call {
    // The engine goes first, while the message list its listener writes to still exists; left to
    // the members' own order, the list would be destroyed before the engine. The wait then keeps
    // one test's pipeline threads from running on into the next test.
    ~Call() {
        engine.reset();
        EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(5)));
    }
    // The listener keeps `this`, so a Call has to stay where it was built. The unique_ptr member
    // and the declared destructor already rule out copying and moving it.
    explicit Call(RealtimePeer::Options options = {}, GstCallEngine::TestSetup setup = loopback())
        : peer(options), engine(std::make_unique<GstCallEngine>(std::move(setup))) {
        engine->listen([this](const Message& m) { messages.push_back(m); });
    }

    // An empty reply is a valid outcome, meaning the engine could make no offer, so `answered`
    // separately records that the callback ran. A timeout also returns empty, but records a test
    // failure as well.
    std::optional<std::string> offer() {
        bool answered = false;
        std::optional<std::string> sdp;
        engine->offer([&](std::optional<std::string> value) {
            answered = true;
            sdp = std::move(value);
        });
        EXPECT_TRUE(runUntil([&] { return answered; }, 20000));
        return sdp;
    }
    // Returns an empty string if the peer stays silent, after recording the failure, so the caller
    // can still hand the result to apply().
    std::string peerAnswer(const std::string& offer) {
        std::optional<std::string> answer;
        peer.answer(offer, [&](std::string a) { answer = std::move(a); });
        EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 20000));
        return answer.value_or("");
    }
    // There are three outcomes: true when the answer was taken, false when it was refused, and
    // empty when the engine gave no verdict, as it does for an answer that comes before any offer.
    std::optional<bool> apply(const std::string& answer) {
        bool answered = false;
        std::optional<bool> ok;
        engine->answer(answer, [&](std::optional<bool> value) {
            answered = true;
            ok = value;
        });
        EXPECT_TRUE(runUntil([&] { return answered; }, 20000));
        return ok;
    }
    // Load, offer, answer, and wait for "started".
    // Says which step failed, and what the engine said by then.
    bool talk() {
        // Returns false so that each step can leave with `return fail(...)`. ADD_FAILURE does not
        // stop the test by itself, so callers wrap talk() in ASSERT_TRUE.
        auto fail = [&](const char* step) {
            std::string said;
            for (const auto& m : messages) said += " " + m.type;
            ADD_FAILURE() << "the call stopped at " << step << "; the engine said:" << said;
            return false;
        };
        if (!engine->load()) return fail("load");
        auto sdp = offer();
        if (!sdp) return fail("the offer");
        auto ok = apply(peerAnswer(*sdp));
        if (!ok || !*ok) return fail("the answer");
        // This depends on the peer confirming the session. With `confirm` false the wait runs its
        // full 30 seconds and fails, so tests of that case go through the steps themselves.
        if (!runUntil([&] { return count("started") > 0; }, 30000)) return fail("started");
        return true;
    }
    int count(const std::string& type) const {
        int n = 0;
        for (const auto& m : messages) n += m.type == type;
        return n;
    }
    // The pointer leads into `messages`, and the next message may reallocate that vector. Use it
    // before the main loop runs again, and look it up anew afterwards.
    const Message* first(const std::string& type) const {
        for (const auto& m : messages)
            if (m.type == type) return &m;
        return nullptr;
    }
    // Counts both kinds of ending together, so a test can require exactly one outcome and catch a
    // call that reports "closed" and then "failed".
    int terminal() const { return count("closed") + count("failed"); }

    RealtimePeer peer;
    std::unique_ptr<GstCallEngine> engine;
    std::vector<Message> messages;
};

// The video section of an offer, up to the next section.
std::string section(const std::string& sdp, const std::string& media) {
    // The trailing space makes the media name match whole. In "m=audio 9\r\nm=video 9\r\n" the
    // audio section starts at 0 and the next "\nm=" is at 10, so the result is "m=audio 9\r". The
    // last section runs to the end of the text, and a missing one gives an empty string.
    auto at = sdp.find("m=" + media + " ");
    if (at == std::string::npos) return "";
    auto next = sdp.find("\nm=", at + 1);
    return sdp.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

// Lets `buffers` more buffers of the caller's audio reach the peer: time as the call itself counts
// it, which a busy machine slows down together with the rest of the call.
bool audioPasses(Call& call, int buffers) {
    // The peer's count covers the whole call, so the target is relative: with 100 buffers already
    // heard and 20 asked for, the wait ends at 120.
    const int start = call.peer.heardBuffers();
    return runUntil([&] { return call.peer.heardBuffers() >= start + buffers; }, 20000);
}

TEST(GstCallEngine, TheOfferIsCompleteWithASendOnlyVideoTrackAndADataChannel) {
    Call call;
    ASSERT_TRUE(call.engine->load());
    EXPECT_TRUE(call.engine->setVolume(0.5));
    auto began = std::chrono::steady_clock::now();
    auto offer = call.offer();
    ASSERT_TRUE(offer);
    // Four seconds is below the engine's own five-second limit on gathering, so an offer that only
    // came out when that limit expired would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
    EXPECT_TRUE(LiveAPI::validSDP(*offer, true));
    EXPECT_NE(offer->find("a=candidate:"), std::string::npos) << "gathering finished before the offer went out";
    EXPECT_NE(offer->find("m=audio "), std::string::npos);
    EXPECT_NE(section(*offer, "video").find("a=sendonly"), std::string::npos);
    EXPECT_NE(section(*offer, "audio").find("a=sendrecv"), std::string::npos);
    EXPECT_NE(offer->find("m=application "), std::string::npos);
    call.engine->release();
    // Loading, offering and releasing without a call must not produce a message for the listener.
    EXPECT_EQ(call.messages.size(), 0u);
}

TEST(GstCallEngine, ACallStartsOnTheProvidersSessionEventAndCarriesTheFarEndInWholeChunks) {
    for (bool video : {true, false}) {
        Call call({.video = video, .confirm = true, .tier = "priority", .phrase = {}});
        ASSERT_TRUE(call.talk()) << "video " << video;
        const Message* started = call.first("started");
        // The fallback is the opposite of the expected value, so a missing field fails too: with
        // video true, an absent field reads as false.
        EXPECT_EQ(started->fields.value("video", !video), video);
        EXPECT_EQ(started->fields.value("tier", ""), "priority");
        ASSERT_TRUE(runUntil([&] { return call.count("playback") >= 20; }, 20000));
        bool audible = false;
        for (const auto& m : call.messages) {
            if (m.type != "playback") continue;
            // At 48000 samples a second, 1024 samples last about 21.3 ms. The size must hold for
            // silent chunks as well as audible ones.
            EXPECT_EQ(m.pcm.size(), 1024u);
            audible = audible || m.fields.value("active", false);
        }
        EXPECT_TRUE(audible) << "the provider's tone is heard";
        const Message* words = call.first("session.output_transcript.delta");
        ASSERT_NE(words, nullptr) << "the provider's events reach the call";
        EXPECT_EQ(words->fields.value("delta", ""), "Hello.");
        EXPECT_EQ(call.terminal(), 0);
        call.engine->release();
    }
}

// Loudness in 10 ms steps: what a phrase's shape is compared by after a lossy codec.
std::vector<double> envelope(const std::vector<float>& samples) {
    // At 48 kHz, 480 samples are 10 ms. A remainder shorter than a step is dropped: 1000 samples
    // give two values and the last 40 are ignored, and fewer than 480 give an empty result.
    constexpr size_t step = 480;
    std::vector<double> out;
    for (size_t at = 0; at + step <= samples.size(); at += step) {
        double sum = 0;
        for (size_t i = at; i < at + step; ++i) sum += double(samples[i]) * samples[i];
        out.push_back(std::sqrt(sum / step));
    }
    return out;
}

// The best correlation of `heard` with `voice` repeated, over every offset into the repetition.
double bestCorrelation(const std::vector<double>& heard, const std::vector<double>& voice) {
    // Starts at the lowest possible correlation, which is also the result when either input is
    // empty or has no variation to compare.
    double best = -1;
    size_t n = heard.size();
    // Each lag pairs heard[i] with voice[(i + lag) % size], so with three voice values and a lag
    // of 2 the third heard value meets voice[1]. The wrap lets a recording begin in the middle of
    // a reading and run over into the next one.
    for (size_t lag = 0; lag < voice.size(); ++lag) {
        double mh = 0, mv = 0;
        for (size_t i = 0; i < n; ++i) {
            mh += heard[i];
            mv += voice[(i + lag) % voice.size()];
        }
        // Subtracting the means, and dividing by both spreads below, makes the result independent
        // of playback volume and of a constant noise floor; only the shape counts.
        mh /= n;
        mv /= n;
        double cov = 0, vh = 0, vv = 0;
        for (size_t i = 0; i < n; ++i) {
            double a = heard[i] - mh, b = voice[(i + lag) % voice.size()] - mv;
            cov += a * b;
            vh += a * a;
            vv += b * b;
        }
        // A window of constant loudness, such as pure silence, has zero variance, and the division
        // would have no meaning.
        if (vh > 0 && vv > 0) best = std::max(best, cov / std::sqrt(vh * vv));
    }
    return best;
}

TEST(GstCallEngine, TheProvidersSpokenPhraseArrivesInWholeChunksThatFollowIt) {
    const std::string phrase = "Your next meeting starts at ten. Shall I open the calendar?";
    std::vector<float> voice = RealtimePeer::spoken(phrase);
    // More than 48000 samples means more than a second of speech, which rules out an empty or
    // broken reading before anything is compared with it.
    ASSERT_GT(voice.size(), 48000u) << "espeak-ng reads the phrase";
    // The peer pauses a second before every reading.
    voice.insert(voice.begin(), 48000, 0.0f);

    RealtimePeer::Options options;
    options.phrase = phrase;
    Call call(options);
    ASSERT_TRUE(call.talk());
    ASSERT_TRUE(runUntil([&] { return call.count("playback") > 0; }, 20000));
    // The clock starts at the first chunk, and the chunks already received are subtracted, so the
    // time taken to set up the call does not lower the measured rate.
    auto first = std::chrono::steady_clock::now();
    size_t before = call.count("playback");
    // Until the whole reading (with the pause before it) has played, however long that takes here.
    const size_t chunks = voice.size() / 1024;
    // At 48 samples per millisecond, size / 48 is the cycle's length in milliseconds, with 30
    // seconds to spare. A cycle of 240000 samples needs 234 whole chunks and allows 5000 + 30000
    // ms.
    ASSERT_TRUE(runUntil([&] { return call.count("playback") - before >= chunks; },
                         static_cast<unsigned>(voice.size() / 48 + 30000)));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    double rate = (call.count("playback") - before) / seconds;
    // The expected rate is 48000 / 1024, or about 46.9. The band is wide enough for scheduling
    // jitter, yet fails if the audio plays at half or double speed.
    EXPECT_GT(rate, 38) << "about 47 chunks a second";
    EXPECT_LT(rate, 56) << "about 47 chunks a second";

    std::vector<float> heard;
    bool audible = false, silent = false;
    for (const auto& m : call.messages) {
        if (m.type != "playback") continue;
        ASSERT_EQ(m.pcm.size(), 1024u);
        heard.insert(heard.end(), m.pcm.begin(), m.pcm.end());
        (m.fields.value("active", false) ? audible : silent) = true;
    }
    EXPECT_TRUE(audible);
    EXPECT_TRUE(silent) << "the pause between readings is not active";
    // The comparison uses loudness rather than samples, because a lossy codec changes the waveform
    // but keeps the rhythm of words and pauses.
    EXPECT_GT(bestCorrelation(envelope(heard), envelope(voice)), 0.7) << "what arrives is the phrase";
}

TEST(GstCallEngine, MutingSendsSilenceWithoutStoppingTheTrack) {
    Call call;
    ASSERT_TRUE(call.talk());
    ASSERT_TRUE(runUntil([&] { return call.peer.loudest(std::chrono::milliseconds(300)) > 0.05f; }, 20000))
        << "the peer hears the microphone's tone";
    auto mute = [&](bool value) {
        // The outer optional says whether the reply has come, the inner one is the reply itself,
        // which may be empty. A single optional could not tell those two apart.
        std::optional<std::optional<bool>> answer;
        call.engine->mute(value, [&](std::optional<bool> state) { answer = state; });
        // The callback must not run inside mute() itself, so a caller can finish its own work
        // before the reply arrives.
        EXPECT_FALSE(answer) << "answered on a later turn";
        EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 20000));
        return answer.value_or(std::nullopt);
    };
    // The reply is the resulting mute state, not a success flag, which is why unmuting further
    // down expects false.
    EXPECT_EQ(mute(true), true);
    // The peer's 400 ms window still holds tone sent before the mute, so silence has to be waited
    // for rather than checked at once.
    ASSERT_TRUE(runUntil([&] { return call.peer.loudest(std::chrono::milliseconds(400)) < 0.01f; }, 20000))
        << "as silence";
    // Silence alone would also be heard from a track that had stopped. Twenty more buffers show
    // that audio keeps arriving, and the check after them shows that it is still quiet.
    EXPECT_TRUE(audioPasses(call, 20)) << "the track keeps flowing";
    EXPECT_LT(call.peer.loudest(std::chrono::milliseconds(400)), 0.01f) << "as silence";
    EXPECT_EQ(mute(false), false);
    EXPECT_TRUE(runUntil([&] { return call.peer.loudest(std::chrono::milliseconds(300)) > 0.05f; }, 20000));
    EXPECT_EQ(call.terminal(), 0);
}

TEST(GstCallEngine, ClientEventsReachTheProviderAsSent) {
    Call call;
    ASSERT_TRUE(call.talk());
    // Takes a function that starts the request with the reply callback it is given, so the same
    // wait serves text, update and results.
    auto ask = [&](auto start) {
        std::optional<std::optional<bool>> answer;
        start([&](std::optional<bool> ok) { answer = ok; });
        EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 20000));
        return answer.value_or(std::nullopt);
    };
    // Compares parsed values, so key order and spacing do not matter. Only the newest event is
    // looked at, so each check must come before the next event is sent. Text that is not JSON
    // parses to a discarded value, which equals nothing, instead of throwing.
    auto heardLast = [&](const nlohmann::json& expected) {
        return runUntil(
            [&] {
                const auto& received = call.peer.received();
                return !received.empty() && nlohmann::json::parse(received.back(), nullptr, false) == expected;
            },
            2000);
    };
    EXPECT_EQ(ask([&](auto reply) { call.engine->text("What's on my calendar?", false, reply); }), true);
    EXPECT_TRUE(
        heardLast({{"type", GstCallEngine::textEvent}, {"text", "What's on my calendar?"}, {"searched", false}}));

    // The null member is there on purpose: an engine that dropped nulls while passing the event on
    // would fail the comparison.
    nlohmann::json event = {{"type", "session.update"}, {"event_id", "pace_1"}, {"session", {{"x", nullptr}}}};
    EXPECT_EQ(ask([&](auto reply) { call.engine->update(event, reply); }), true);
    EXPECT_TRUE(heardLast(event)) << "unchanged";
    EXPECT_EQ(ask([&](auto reply) {
                  call.engine->update({{"type", "session.update"}}, reply);
              }),
              false)
        << "an event without an identifier";

    // `output` is a string that happens to contain JSON, and it must arrive as that string, not as
    // a nested object.
    nlohmann::json items = nlohmann::json::array({{{"id", "call_1"}, {"output", "{\"ok\":true}"}}});
    EXPECT_EQ(ask([&](auto reply) { call.engine->results(items, reply); }), true);
    EXPECT_TRUE(heardLast({{"type", GstCallEngine::resultsEvent}, {"items", items}}));

    // Without a second output the engine says so, and holds the reply audio until asked again.
    ASSERT_TRUE(runUntil([&] { return call.count("playback") > 0; }, 20000));
    call.engine->playInWebKit();
    ASSERT_TRUE(runUntil([&] { return call.count("speakerRoute") == 1; }, 20000));
    EXPECT_FALSE(call.first("speakerRoute")->fields.contains("route"));
    // Chunks already on their way may still arrive after the route message. Five buffers of call
    // time let them through before the count is taken, and fifteen more then have to pass without
    // a new one.
    ASSERT_TRUE(audioPasses(call, 5));
    int chunks = call.count("playback");
    ASSERT_TRUE(audioPasses(call, 15));
    EXPECT_EQ(call.count("playback"), chunks);
    call.engine->retrySpeaker();
    EXPECT_TRUE(runUntil([&] { return call.count("playback") > chunks + 5; }, 20000));

    call.engine->close();
    ASSERT_TRUE(runUntil([&] { return call.terminal() > 0; }, 20000));
    // A request made after the end still gets its reply, so a caller waiting on the callback is
    // not left hanging.
    EXPECT_EQ(ask([&](auto reply) { call.engine->text("late", false, reply); }), false) << "nothing after hanging up";
}

// Reads one line from `fd` within `ms`; empty when none came.
std::string readLine(int fd, int ms) {
    // Reads a byte at a time so that nothing after the newline is consumed. Polling in slices of
    // 100 ms lets the deadline be checked while the child is silent. At end of input or on an
    // error a partial line is discarded and the result is empty.
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

TEST(GstCallEngine, AnIndependentWebRTCStackAnswersAndTheCallStarts) {
    Call call;
    ASSERT_TRUE(call.engine->load());
    auto offer = call.offer();
    ASSERT_TRUE(offer);
    ChildProcess::Launch launch;
    launch.executable = "/usr/bin/python3";
    // The path is joined by literal concatenation, so the build has to define BRENLO_SOURCE_DIR as
    // a quoted string.
    launch.arguments = {BRENLO_SOURCE_DIR "/tests/support/aiortc-answerer/answerer.py", "--loopback"};
    launch.input = ChildProcess::Stream::pipe;
    launch.output = ChildProcess::Stream::pipe;
    launch.error = ChildProcess::Stream::inherit;
    auto answerer = ChildProcess::start(launch);
    // dump() without an indent writes a single line and escapes the line breaks inside the SDP, so
    // the final newline is the only one and marks the end of the request.
    std::string request = nlohmann::json{{"offer", *offer}}.dump() + "\n";
    ASSERT_EQ(write(answerer->input().get(), request.data(), request.size()), ssize_t(request.size()));
    // A timeout gives an empty line, which parses to a discarded value; the is_object() check then
    // fails the test instead of an exception ending it.
    auto reply = nlohmann::json::parse(readLine(answerer->output().get(), 20000), nullptr, false);
    ASSERT_TRUE(reply.is_object() && reply.contains("answer")) << "aiortc answered";
    std::string answer = reply["answer"];
    EXPECT_TRUE(LiveAPI::validSDP(answer, false));
    ASSERT_EQ(call.apply(answer), true);
    ASSERT_TRUE(runUntil([&] { return call.count("started") > 0; }, 15000));
    EXPECT_TRUE(runUntil([&] { return call.count("playback") > 0; }, 20000)) << "its voice arrives";
    if (const Message* chunk = call.first("playback")) {
        EXPECT_EQ(chunk->pcm.size(), 1024u);
    }
    EXPECT_EQ(call.terminal(), 0);
    call.engine->release();
    // Closes the child's input before waiting for it, so that a child reading until end of input
    // can finish.
    answerer->input().reset();
    answerer->wait();
}

// A JPEG still of `width` × `height` in one colour, as the frame loop encodes it.
std::vector<std::uint8_t> still(int width, int height, double red, double green, double blue) {
    auto image = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height);
    auto cr = Cairo::Context::create(image);
    cr->set_source_rgb(red, green, blue);
    cr->paint();
    // Cairo may hold back drawing, so a surface has to be flushed before its pixels are read
    // directly.
    image->flush();
    return ShareFrame::jpeg(image);
}

// Answers one call of the engine whose reply comes through a callback.
template <typename T, typename Start>
std::optional<T> ask(Start start) {
    bool answered = false;
    std::optional<T> value;
    start([&](std::optional<T> v) {
        answered = true;
        value = v;
    });
    EXPECT_TRUE(runUntil([&] { return answered; }, 10000));
    return value;
}

// Stills become the provider's video: each is decoded at its own size, a change of size
// mid-stream included, in its own colour; stills of another run or after the end go nowhere.
TEST(GstCallEngine, SharedStillsReachTheProviderAsVideoOfTheirSizeAndColour) {
    Call call;
    ASSERT_TRUE(call.talk());
    auto frame = [&](const std::string& id, std::vector<std::uint8_t> jpeg) {
        return ask<bool>([&](auto reply) { call.engine->frame(id, std::move(jpeg), reply); });
    };
    EXPECT_EQ(frame("RUN", still(64, 48, 1, 0, 0)), false) << "no run has begun";
    ASSERT_EQ(ask<bool>([&](auto reply) { call.engine->beginShare("RUN", reply); }), true);

    struct Size {
        int width, height;
    };
    // Brick, then slate at another size, as a page and then a resized page would be; neither
    // near the ends of a channel, where a stretched range would go unseen, and neither so
    // saturated that the lossy chroma alone moves it much.
    const Size sizes[] = {{320, 240}, {427, 320}};
    const double colours[][3] = {{0.8, 0.25, 0.12}, {0.4, 0.45, 0.5}};
    for (int i = 0; i < 2; ++i) {
        // Pictures from earlier sizes stay in the peer's list. Remembering its length here keeps
        // them out of the count below.
        const size_t before = call.peer.pictures().size();
        // A still is kept until the next one, so the track carries a few of each.
        for (int n = 0; n < 3; ++n) {
            ASSERT_EQ(frame("RUN", still(sizes[i].width, sizes[i].height, colours[i][0], colours[i][1], colours[i][2])),
                      true);
            settle();
        }
        // The first picture after a change of size is the encoder's roughest; the last of the
        // three is compared.
        ASSERT_TRUE(runUntil(
            [&] {
                // Takes the list once, so that both iterators belong to the same container. Only
                // pictures of exactly the expected width count, the odd 427 included.
                auto seen = call.peer.pictures();
                return std::count_if(seen.begin() + before, seen.end(),
                                     [&](const RealtimePeer::Picture& p) { return p.width == sizes[i].width; }) >= 3;
            },
            20000))
            << "size " << i;
        auto last = call.peer.pictures().back();
        EXPECT_EQ(last.height, sizes[i].height);
        // The encoder restarts at a new size, and its first pictures there are rough.
        const double near = i == 0 ? 12 : 20;
        // Colours go in as 0 to 1 and are compared on a 0 to 255 scale: the first red is 0.8 × 255
        // = 204 and may be off by 12, the second is 102 and may be off by 20.
        EXPECT_NEAR(last.red, 255 * colours[i][0], near);
        EXPECT_NEAR(last.green, 255 * colours[i][1], near);
        EXPECT_NEAR(last.blue, 255 * colours[i][2], near);
    }
    EXPECT_EQ(frame("OTHER", still(64, 48, 1, 1, 1)), false) << "only the current run's stills go out";
    EXPECT_EQ(frame("RUN", {}), false) << "no bytes, no still";
    call.engine->endShare();
    EXPECT_EQ(frame("RUN", still(64, 48, 1, 1, 1)), false) << "the run is forgotten";
    EXPECT_EQ(call.terminal(), 0);
    call.engine->release();
    // The callback must still run, with an empty value. If it never ran, ask() would record a
    // timeout even though the value returned looks the same.
    EXPECT_EQ(frame("RUN", still(64, 48, 1, 1, 1)), std::nullopt) << "a released engine answers nothing";
}

TEST(GstCallEngine, ASessionWithoutVideoRefusesEverySharingRun) {
    Call call({.video = false, .confirm = true, .tier = "default", .phrase = {}});
    ASSERT_TRUE(call.talk());
    // Falls back to true, so a "started" message without the field does not pass as one that says
    // there is no video.
    EXPECT_EQ(call.first("started")->fields.value("video", true), false);
    EXPECT_EQ(ask<bool>([&](auto reply) { call.engine->beginShare("RUN", reply); }), false);
    EXPECT_EQ(ask<bool>([&](auto reply) { call.engine->frame("RUN", still(64, 48, 1, 0, 0), reply); }), false);
    EXPECT_EQ(call.terminal(), 0) << "the call goes on without video";
}

TEST(GstCallEngine, WithoutTheSessionEventTheCallNeverStarts) {
    Call call({.video = true, .confirm = false, .tier = "default", .phrase = {}});
    ASSERT_TRUE(call.engine->load());
    auto offer = call.offer();
    ASSERT_TRUE(offer);
    ASSERT_EQ(call.apply(call.peerAnswer(*offer)), true);
    // By this point the answer is accepted and the data channel is open, so the missing session
    // event is all that holds "started" back.
    ASSERT_TRUE(runUntil([&] { return call.peer.channelOpened(); }, 20000));
    settle();
    EXPECT_EQ(call.count("started"), 0);
    EXPECT_EQ(call.count("playback"), 0) << "no reply audio before the call talks";
}

TEST(GstCallEngine, HangingUpTellsTheProviderAndEndsOnce) {
    Call call;
    ASSERT_TRUE(call.talk());
    auto began = std::chrono::steady_clock::now();
    call.engine->close();
    ASSERT_TRUE(runUntil([&] { return call.terminal() > 0; }, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    ASSERT_EQ(call.count("closed"), 1);
    EXPECT_EQ(call.first("closed")->fields.value("reason", ""), "close_requested");
    ASSERT_TRUE(runUntil([&] { return call.peer.channelClosed(); }, 20000)) << "the provider sees the channel close";
    // The peer's channel may report the close a moment before its last message.
    EXPECT_TRUE(runUntil(
        [&] {
            const auto& received = call.peer.received();
            return !received.empty() && received.back() == GstCallEngine::hangUpEvent;
        },
        2000));
    // Gives a second ending time to arrive; without this the count below would be taken too early
    // to notice it.
    settle();
    EXPECT_EQ(call.terminal(), 1);
}

TEST(GstCallEngine, CloseOrReleaseAtEveryStageGivesOneOutcomeAndNothingAfterRelease) {
    // The order matters: the steps below compare with >=, so each stage includes the ones before
    // it. `answered`, for example, also waits for the offer.
    enum Stage { gathering, offered, answered, started };
    for (bool release : {false, true}) {
        for (Stage stage : {gathering, offered, answered, started}) {
            SCOPED_TRACE(::testing::Message() << "release " << release << " stage " << stage);
            Call call;
            ASSERT_TRUE(call.engine->load());
            // The outer optional shows that the engine replied, the inner one whether it had an
            // offer to give. Ending the call while gathering must set the outer and leave the
            // inner empty.
            std::optional<std::optional<std::string>> offerReply;
            call.engine->offer([&](std::optional<std::string> sdp) { offerReply = std::move(sdp); });
            if (stage >= offered) {
                ASSERT_TRUE(runUntil([&] { return offerReply.has_value(); }, 20000));
                ASSERT_TRUE(*offerReply);
            }
            if (stage >= answered) {
                ASSERT_EQ(call.apply(call.peerAnswer(**offerReply)), true);
            }
            if (stage >= started) {
                ASSERT_TRUE(runUntil([&] { return call.count("started") > 0; }, 30000));
            }
            size_t before = call.messages.size();
            auto began = std::chrono::steady_clock::now();
            if (release)
                call.engine->release();
            else
                call.engine->close();
            if (release) {
                settle();
                EXPECT_EQ(call.messages.size(), before) << "nothing after release";
            } else {
                ASSERT_TRUE(runUntil([&] { return call.terminal() > 0; }, 20000));
                EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
                settle();
                EXPECT_EQ(call.terminal(), 1);
                EXPECT_EQ(call.first("closed")->fields.value("reason", ""), "close_requested");
            }
            ASSERT_TRUE(runUntil([&] { return offerReply.has_value(); }, 20000)) << "the offer is always answered";
            if (stage == gathering) {
                EXPECT_FALSE(*offerReply);
            }
            // The offer callback writes to `offerReply`, which is declared after `call` and
            // therefore destroyed before it. Resetting the engine here ends it while that variable
            // still exists.
            call.engine.reset();
        }
    }
}

TEST(GstCallEngine, AProviderThatHangsUpEndsTheCall) {
    Call call;
    ASSERT_TRUE(call.talk());
    call.peer.closeChannel();
    ASSERT_TRUE(runUntil([&] { return call.terminal() > 0; }, 20000));
    ASSERT_EQ(call.count("closed"), 1);
    // The provider ended the call, so the reason must differ from the one used when close() is
    // called on this side.
    EXPECT_NE(call.first("closed")->fields.value("reason", ""), "close_requested");
}

TEST(GstCallEngine, AProviderThatVanishesIsNoticedWithinSeconds) {
    Call call;
    ASSERT_TRUE(call.talk());
    settle();
    auto gone = std::chrono::steady_clock::now();
    call.peer.vanish();
    ASSERT_TRUE(runUntil([&] { return call.terminal() > 0; }, 9000));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    // The lower bound shows that the engine does not give up at the first gap, and the upper one
    // that the caller is not left long in a dead call. Unlike a closed channel, a vanished peer
    // ends the call as "failed".
    EXPECT_GE(seconds, 4.5);
    EXPECT_LE(seconds, 7.0);
    ASSERT_EQ(call.count("failed"), 1);
    EXPECT_EQ(call.first("failed")->fields.value("reason", ""), "connection");
}

TEST(GstCallEngine, AMicrophoneThatEndsFailsTheCall) {
    Call call({}, loopback("audiotestsrc is-live=true num-buffers=40"));
    ASSERT_TRUE(call.engine->load());
    auto offer = call.offer();
    ASSERT_TRUE(offer);
    // The result is not checked, because the source stops after 40 buffers: at its default of 1024
    // samples each that is 40960 samples, under a second at 48 kHz, and may run out while the
    // answer is being handled.
    call.apply(call.peerAnswer(*offer));
    ASSERT_TRUE(runUntil([&] { return call.terminal() > 0; }, 6000));
    ASSERT_EQ(call.count("failed"), 1);
    EXPECT_EQ(call.first("failed")->fields.value("reason", ""), "mic");
}

TEST(GstCallEngine, WithoutASoundServerThereIsNoOffer) {
    // Points the PulseAudio client at a socket path that does not exist. It has to be set before
    // the offer, the step expected to fail, and it affects the whole process, so it is removed at
    // the end.
    setenv("PULSE_SERVER", "unix:/nonexistent/brenlo-test-pulse", 1);
    Call call({}, loopback("pulsesrc"));
    ASSERT_TRUE(call.engine->load()) << "loading opens no device";
    EXPECT_FALSE(call.offer());
    unsetenv("PULSE_SERVER");
}

TEST(GstCallEngine, AnAnswerBeforeAnOfferOrAGarbledOneIsRefused) {
    Call call;
    ASSERT_TRUE(call.engine->load());
    EXPECT_EQ(call.apply("v=0\r\n"), std::nullopt);
    auto offer = call.offer();
    ASSERT_TRUE(offer);
    // Either false or an empty reply counts as a refusal; the one result ruled out is true.
    EXPECT_NE(call.apply("not a description"), std::optional<bool>(true));
}

// The sanitizer build counts what a process leaks at its exit. A run of one call and a run of
// four must leak the same: whatever a call leaves behind would grow with every call.
constexpr const char* leakCallsVariable = "BRENLO_LEAK_CALLS";

// Runs this executable again with just the disabled test selected, and reads the leaked byte count
// from its error output. Empty means the run itself failed, zero that no leak was reported. Builds
// without the sanitizer do not call it, hence the attribute.
[[maybe_unused]] std::optional<long long> leakedBy(int calls) {
    ChildProcess::Launch launch;
    launch.executable = "/proc/self/exe";
    launch.arguments = {"--gtest_filter=GstCallEngineLeaks.DISABLED_Calls", "--gtest_also_run_disabled_tests"};
    std::vector<std::string> environment;
    // Drops any inherited values of the two variables set below, so the child does not see two
    // entries for the same name.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view item(*entry);
        if (!item.starts_with("ASAN_OPTIONS=") && !item.starts_with(leakCallsVariable)) environment.emplace_back(item);
    }
    environment.push_back(std::string(leakCallsVariable) + "=" + std::to_string(calls));
    // With exitcode=0 leaks do not change the exit status, so a nonzero status means that the
    // calls themselves failed.
    environment.push_back("ASAN_OPTIONS=detect_leaks=1:exitcode=0:abort_on_error=0");
    launch.environment = environment;
    launch.error = ChildProcess::Stream::pipe;
    auto child = ChildProcess::start(launch);
    std::string report;
    char buffer[4096];
    // Reads until the child closes its end, and only then waits for it. In the other order a long
    // report could fill the pipe, and both processes would wait for ever.
    for (ssize_t n; (n = read(child->error().get(), buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
    auto status = child->wait();
    if (status.code != 0 || report.find("LeakSanitizer has encountered a fatal error") != std::string::npos) {
        ADD_FAILURE() << "the run of " << calls << " calls failed:\n" << report.substr(0, 4000);
        return std::nullopt;
    }
    auto at = report.find("SUMMARY: AddressSanitizer: ");
    if (at == std::string::npos) return 0;
    // The marker is 27 characters long, so parsing starts at the number and stops at the first
    // character that is not a digit: "128 byte(s) leaked" gives 128.
    return std::stoll(report.substr(at + 27));
}

TEST(GstCallEngineLeaks, OneCallAndFourCallsLeakTheSameBytes) {
#if defined(__SANITIZE_ADDRESS__)
    auto one = leakedBy(1);
    auto four = leakedBy(4);
    ASSERT_TRUE(one && four);
    EXPECT_EQ(*one, *four) << "bytes leaked by one call and by four";
#else
    GTEST_SKIP() << "leaks are counted in the sanitizer build";
#endif
}

// Run on its own by the test above.
TEST(GstCallEngineLeaks, DISABLED_Calls) {
    const char* asked = std::getenv(leakCallsVariable);
    int calls = asked ? std::atoi(asked) : 1;
    for (int i = 0; i < calls; ++i) {
        // Built inside the loop, so each call is torn down completely, its pipeline included,
        // before the next one begins.
        Call call;
        ASSERT_TRUE(call.talk());
        ASSERT_TRUE(runUntil([&] { return call.count("playback") >= 5; }, 20000));
        std::optional<bool> sent;
        // Turns an empty reply into false, so `sent` has a value as soon as the engine replies,
        // whatever the reply is.
        call.engine->text("hello", false, [&](std::optional<bool> ok) { sent = ok.value_or(false); });
        ASSERT_TRUE(runUntil([&] { return sent.has_value(); }, 20000));
        call.engine->close();
        ASSERT_TRUE(runUntil([&] { return call.terminal() > 0; }, 20000));
    }
    settle();
}

// UPnP port mapping would cost every offer 200 ms and multicast onto the LAN.
TEST(GstCallEngine, TheIceAgentNeverLooksForAPortMapper) {
    Call call;
    EXPECT_EQ(call.engine->upnpForTests(), std::nullopt) << "nothing before loading";
    ASSERT_TRUE(call.engine->load());
    EXPECT_EQ(call.engine->upnpForTests(), std::optional<bool>(false));
    ASSERT_TRUE(call.offer());
    // Checked again after the offer, because gathering candidates is when the agent would look for
    // a port mapper.
    EXPECT_EQ(call.engine->upnpForTests(), std::optional<bool>(false));
}

// Stopping a pipeline joins its streaming threads; the main thread never waits for that.
TEST(GstCallEngine, ReleaseLeavesTheStoppingToAnotherThread) {
    // A microphone path that holds each buffer a while, so stopping it must wait.
    Call call({}, loopback("audiotestsrc is-live=true ! identity sleep-time=300000"));
    ASSERT_TRUE(call.engine->load());
    ASSERT_TRUE(call.offer());
    // The identity element sleeps 300000 microseconds, or 0.3 seconds, on each buffer, so the
    // streaming thread is likely to be asleep when the stop is requested.
    call.engine->release();
    // A zero wait only asks whether the stopping is finished. It must not be yet, or release() did
    // the work on this thread.
    EXPECT_FALSE(GstCallEngine::settle(std::chrono::milliseconds(0))) << "release waited for the pipeline to stop";
    EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(10)));
}

// Where no address can gather a candidate, the offer fails after the engine's own 5 seconds
// instead of the set-up's 125. Only a network namespace of its own has no address at all, so the
// test runs itself again in one.
TEST(GstCallEngine, GatheringThatNeverEndsFailsTheOfferWithinSeconds) {
    // The variable marks the inner run. Without it the test acts as the launcher and returns
    // before reaching the engine; with it, it skips straight to the engine part below.
    if (!g_getenv("BRENLO_NO_NETWORK")) {
        if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
        // The link is resolved here because /proc/self/exe means whichever process reads it;
        // inside the child it would name `unshare`.
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::string only = "--gtest_filter=GstCallEngine.GatheringThatNeverEndsFailsTheOfferWithinSeconds";
        const char* argv[] = {"unshare", "--net", self.c_str(), only.c_str(), nullptr};
        std::string environment = "BRENLO_NO_NETWORK=1";
        std::vector<std::string> inherited;
        // All strings are copied before any pointer is taken, since a growing vector may move them
        // and leave earlier pointers stale. The finished array needs its closing null.
        for (char** each = environ; *each; ++each) inherited.emplace_back(*each);
        std::vector<const char*> envp;
        for (const auto& each : inherited) envp.push_back(each.c_str());
        envp.push_back(environment.c_str());
        envp.push_back(nullptr);
        gchar* output = nullptr;
        gint status = 0;
        GError* error = nullptr;
        bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp.data()),
                                G_SPAWN_SEARCH_PATH, nullptr, nullptr, &output, nullptr, &status, &error);
        std::string text = output ? output : "";
        g_free(output);
        ASSERT_TRUE(ran) << (error ? error->message : "");
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << text;
        // A test that was skipped or never matched also exits with success, so the output has to
        // say that one test passed.
        EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
        return;
    }
    // Uses the engine directly, with no addresses and no peer, as the call never gets beyond its
    // offer. That is why release and the wait for the pipeline are written out at the end.
    GstCallEngine engine(GstCallEngine::TestSetup{"audiotestsrc is-live=true", {}});
    ASSERT_TRUE(engine.load());
    std::optional<std::optional<std::string>> reply;
    auto began = std::chrono::steady_clock::now();
    engine.offer([&](std::optional<std::string> sdp) { reply = std::move(sdp); });
    ASSERT_TRUE(runUntil([&] { return reply.has_value(); }, 20000)) << "the offer waits for ever";
    EXPECT_EQ(*reply, std::nullopt);
    // An early failure for some other reason would also give an empty reply. The time shows that
    // the deadline caused it, with half a second allowed for timing differences.
    EXPECT_GE(std::chrono::steady_clock::now() - began, GstCallEngine::gatheringDeadline - std::chrono::milliseconds(500))
        << "something other than the deadline ended it";
    engine.release();
    EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(10)));
}

}  // namespace

namespace {

// Asks the engine for a clip and waits for its answer.
std::optional<CallPage::CommandClip> clipOf(GstCallEngine& engine) {
    bool answered = false;
    std::optional<CallPage::CommandClip> clip;
    engine.commandClip([&](std::optional<CallPage::CommandClip> value) {
        answered = true;
        clip = std::move(value);
    });
    EXPECT_TRUE(runUntil([&] { return answered; }, 20000));
    return clip;
}

}  // namespace

TEST(GstCallEngine, TheCallersSpokenCommandIsTheClipAndItIsHeard) {
    // The microphone says the command again and again, a second of quiet before it and four after:
    // however long the call takes to start, an utterance begins after speech is observed.
    auto spoken = brenlo::testing::spokenWav("click the save button");
    auto padded = spoken.parent_path() / "padded-command.wav";
    // `repeat` follows `pad`, so the pauses are repeated along with the words and every utterance
    // has quiet on both sides.
    ASSERT_EQ(brenlo::testing::runCommand(
                  {"/usr/bin/sox", spoken.string(), padded.string(), "pad", "1", "4", "repeat", "20"}),
              0);
    // A file source delivers as fast as it can be read. The identity element with sync=true holds
    // the buffers to the pipeline clock, so the recording plays at the speed of a live microphone.
    Call call({}, loopback("filesrc location=" + padded.string() + " ! wavparse ! audioconvert ! audioresample "
                           "! audio/x-raw,rate=48000,channels=1 ! identity sync=true"));
    ASSERT_TRUE(call.talk());
    EXPECT_FALSE(clipOf(*call.engine)) << "no clip while speech is not observed";
    call.engine->observeSpeech(true);
    // Until the clip holds the command and a good second after it, however long the machine takes.
    std::optional<CallPage::CommandClip> clip;
    // The size needed is 2 × 48000 + 24000 = 120000 samples, or 2.5 seconds at 48 kHz. Each check
    // asks for a new clip, and clipOf() runs the main loop itself while waiting, so audio keeps
    // coming in.
    ASSERT_TRUE(runUntil(
        [&] {
            clip = clipOf(*call.engine);
            return clip && clip->pcm.size() >= 2 * 48000 + 48000 / 2;
        },
        60000));
    EXPECT_GT(clip->version, 0);
    // The engine must report the version of the clip it has just handed out, so a caller can tell
    // which clip is the latest.
    EXPECT_EQ(call.engine->lastClipVersion(), clip->version);
    EXPECT_LE(clip->pcm.size(), GstCallEngine::longestClip);

    // The recogniser takes bytes, so the float samples are copied over bit for bit, four bytes
    // each, without conversion.
    std::vector<std::byte> bytes(clip->pcm.size() * sizeof(float));
    std::memcpy(bytes.data(), clip->pcm.data(), bytes.size());
    LiveSpeech speech(LiveSpeech::english);
    auto heard = speech.recognizeClip([bytes]() -> Task<std::vector<std::byte>> { co_return bytes; }, "click the save");
    // The recogniser may drop the short unstressed article; the command's words must all be there.
    auto words = brenlo::testing::runTask(heard, 60000);
    EXPECT_TRUE(words == "click the save button" || words == "click save button") << words;

    call.engine->observeSpeech(false);
    // Turning observation off must also withdraw the clip that was available a moment ago.
    EXPECT_FALSE(clipOf(*call.engine));
}

/*
 * Plays constant-level chunks through a LiveSpeaker whose sink the case picks: a clock-synced
 * fakesink for the queue and size checks, an appsink that hands samples back where their level or
 * number matters, and sinks that find no device for the failure message. Queue counts fall while
 * the GLib main loop turns, so the cases alternate play calls with settle or runUntil. Failures
 * reach the checks as text through errorOf.
 */
#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "Brenlo/live/LiveSpeaker.h"
#include "agentwire/BrenloError.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;
using brenlo::testing::settle;
using brenlo::testing::runUntil;

namespace {

std::vector<float> chunk(float level) { return std::vector<float>(LiveSpeaker::chunkFrames, level); }

// The result points into `samples` without copying, so callers keep the vector in a named local
// for as long as the span is used.
std::span<const std::byte> bytes(const std::vector<float>& samples) {
    return std::as_bytes(std::span<const float>(samples));
}

// Turns the outcome of play into text: an empty string means that no BrenloError was thrown, which
// includes a chunk dropped from a full queue. Other exceptions pass through and fail the test.
std::string errorOf(LiveSpeaker& speaker, std::span<const std::byte> data, double volume = 1.0) {
    try {
        speaker.play(data, volume);
    } catch (const BrenloError& error) {
        return error.message;
    }
    return "";
}

// A speaker into an appsink that keeps every sample it is given; late buffers are dropped there,
// as a sound card would skip them.
struct Heard {
    // GStreamer counts max-lateness in nanoseconds, so a buffer more than 20 ms late never reaches
    // the callback; sync=true makes the sink wait for a buffer's time before passing it on.
    LiveSpeaker speaker{LiveSpeaker::TestSink{"appsink sync=true max-lateness=20000000", [this](std::vector<float> s) {
                                                  samples.insert(samples.end(), s.begin(), s.end());
                                                  lastHeard = g_get_monotonic_time();
                                              }}};
    std::vector<float> samples;
    // When the output last played something, on the monotonic clock.
    gint64 lastHeard = 0;
};

TEST(LiveSpeaker, TheSecondChunkStartsPlaybackAndTheQueueStaysShallow) {
    LiveSpeaker speaker(LiveSpeaker::TestSink{"fakesink sync=true", nullptr});
    auto tone = chunk(0.25f);
    speaker.play(bytes(tone), 1.0);
    EXPECT_EQ(speaker.queued(), 1);
    EXPECT_FALSE(speaker.playing());
    settle();
    EXPECT_EQ(speaker.queued(), 1) << "one chunk is held back";
    speaker.play(bytes(tone), 1.0);
    EXPECT_TRUE(speaker.playing());
    ASSERT_TRUE(runUntil([&] { return speaker.queued() == 0; }, 2000));

    // No turn of the main loop comes between these calls, so the count climbs without draining: 14
    // chunks fill the queue and two more find it full.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(errorOf(speaker, bytes(tone)), "") << i;
    EXPECT_EQ(speaker.queued(), LiveSpeaker::longestQueue) << "the 15th and 16th were dropped without an error";
    ASSERT_TRUE(runUntil([&] { return speaker.queued() < LiveSpeaker::longestQueue; }, 2000));
    EXPECT_EQ(errorOf(speaker, bytes(tone)), "") << "playback goes on";

    for (int i = 0; i < 5; ++i) speaker.play(bytes(tone), 1.0);
    // Five chunks are under way here. The count must be zero at once, and the settle that follows
    // lets reports already on their way arrive.
    speaker.stop();
    EXPECT_EQ(speaker.queued(), 0);
    settle();
    EXPECT_EQ(speaker.queued(), 0) << "reports from before the stop change nothing";
    speaker.play(bytes(tone), 1.0);
    EXPECT_EQ(speaker.queued(), 1);
    EXPECT_FALSE(speaker.playing()) << "a fresh start holds one chunk back again";
}

TEST(LiveSpeaker, OnlyWholeChunksPlay) {
    LiveSpeaker speaker(LiveSpeaker::TestSink{"fakesink sync=true", nullptr});
    std::vector<std::byte> shorter(LiveSpeaker::chunkBytes - 1);
    // Four bytes are one more float, so a length made of whole samples is refused too unless it is
    // exactly one chunk.
    std::vector<std::byte> longer(LiveSpeaker::chunkBytes + 4);
    EXPECT_EQ(errorOf(speaker, shorter), LiveSpeaker::invalidAudioMessage);
    EXPECT_EQ(errorOf(speaker, longer), LiveSpeaker::invalidAudioMessage);
    EXPECT_EQ(speaker.queued(), 0);
}

TEST(LiveSpeaker, TheVolumeIsHeldBetweenSilenceAndFull) {
    struct Case {
        double volume;
        float heard;
    };
    // The tone is 0.5, so 1.5 acts as 1 and leaves 0.5, 0.5 halves it to 0.25, and -0.3 acts as 0.
    for (const Case& c : {Case{1.5, 0.5f}, Case{0.5, 0.25f}, Case{-0.3, 0.0f}}) {
        Heard out;
        auto tone = chunk(0.5f);
        for (int i = 0; i < 4; ++i) out.speaker.play(bytes(tone), c.volume);
        ASSERT_TRUE(runUntil([&] { return out.samples.size() >= 4u * LiveSpeaker::chunkFrames; }, 3000)) << c.volume;
        for (float v : out.samples) ASSERT_NEAR(v, c.heard, 1e-4) << c.volume;
    }
}

TEST(LiveSpeaker, AReplyAfterSilencePlaysInFull) {
    Heard out;
    auto tone = chunk(0.3f);
    for (int i = 0; i < 10; ++i) out.speaker.play(bytes(tone), 1.0);
    ASSERT_TRUE(runUntil([&] { return out.samples.size() >= 10u * LiveSpeaker::chunkFrames; }, 3000));
    // The pause itself is what this case is about: the output's clock runs on for a second past
    // the end of the reply while nothing comes.
    ASSERT_TRUE(runUntil([&] { return g_get_monotonic_time() - out.lastHeard >= G_USEC_PER_SEC; }, 10000));
    // If these chunks were timed as a continuation of the first reply, they would be about a
    // second late and the sink would drop them, leaving the total short of 20 chunks.
    for (int i = 0; i < 10; ++i) out.speaker.play(bytes(tone), 1.0);
    EXPECT_TRUE(runUntil([&] { return out.samples.size() >= 20u * LiveSpeaker::chunkFrames; }, 3000))
        << "heard " << out.samples.size() << " samples";
}

TEST(LiveSpeaker, WithoutAnOutputTheFirstChunkSaysSo) {
    LiveSpeaker speaker(LiveSpeaker::TestSink{"pulsesink server=unix:/nonexistent/brenlo-test-pulse", nullptr});
    auto tone = chunk(0.5f);
    EXPECT_EQ(errorOf(speaker, bytes(tone)), LiveSpeaker::noOutputMessage);
    EXPECT_EQ(speaker.queued(), 0);
    EXPECT_EQ(errorOf(speaker, bytes(tone)), LiveSpeaker::noOutputMessage) << "and again";

    // The desktop's automatic sink finds no device either: it would play into a fake one.
    setenv("PULSE_SERVER", "unix:/nonexistent/brenlo-test-pulse", 1);
    setenv("ALSA_CONFIG_PATH", "/nonexistent/brenlo-test-alsa.conf", 1);
    // Created after both variables are set, so that opening its output meets them. The check is an
    // EXPECT, so a failure still reaches the unsetenv calls below.
    LiveSpeaker desktop(LiveSpeaker::TestSink{LiveSpeaker::output, nullptr});
    EXPECT_EQ(errorOf(desktop, bytes(tone)), LiveSpeaker::noOutputMessage);
    unsetenv("PULSE_SERVER");
    unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace

// The speaker test's sentence, heard at an appsink in real time as a sound server would take it:
// a second press cuts the first sentence and starts again from the beginning.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/live/LiveVoicePreview.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;
using brenlo::testing::runUntil;

namespace {

// An output that takes the samples as fast as a sound card plays them.
constexpr const char* realTime = "appsink caps=audio/x-raw,format=F32LE sync=true";
// One that takes them as fast as they come.
constexpr const char* atOnce = "appsink caps=audio/x-raw,format=F32LE sync=false";

struct Listener {
    std::vector<float> heard;
    LiveVoicePreview preview;
    explicit Listener(const char* sink)
        : preview(LiveVoicePreview::TestSink{sink, [this](std::vector<float> samples) {
                                                  heard.insert(heard.end(), samples.begin(), samples.end());
                                              }}) {}
    // The whole sentence at `volume`.
    std::vector<float> sentence(double volume) {
        heard.clear();
        preview.play(volume);
        EXPECT_TRUE(preview.playing());
        EXPECT_TRUE(runUntil([&] { return !preview.playing(); }, 30000));
        return heard;
    }
};

// Where the voice starts: the first sample above a whisper.
std::size_t onset(const std::vector<float>& samples) {
    auto at = std::find_if(samples.begin(), samples.end(), [](float s) { return std::fabs(s) > 0.02f; });
    return static_cast<std::size_t>(at - samples.begin());
}

// The loudness of `count` samples from `from`, in windows of 512.
std::vector<double> envelope(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    std::vector<double> windows;
    for (std::size_t start = from; start + 512 <= std::min(samples.size(), from + count); start += 512) {
        double sum = 0;
        for (std::size_t i = start; i < start + 512; ++i) sum += double(samples[i]) * samples[i];
        windows.push_back(std::sqrt(sum / 512));
    }
    return windows;
}

// The same words from their beginning: espeak-ng's noise sources make no two renderings equal
// sample for sample, but the voice starts at the same moment with the same loudness.
::testing::AssertionResult sameStart(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t first = onset(a), second = onset(b);
    if (first >= a.size() || second >= b.size()) return ::testing::AssertionFailure() << "no voice";
    if (first > second + 32 || second > first + 32)
        return ::testing::AssertionFailure() << "the voice starts at " << first << " and at " << second;
    auto one = envelope(a, first, 8192), other = envelope(b, second, 8192);
    if (one.size() != 16 || other.size() != 16) return ::testing::AssertionFailure() << "too short";
    for (std::size_t i = 0; i < one.size(); ++i)
        if (std::fabs(one[i] - other[i]) > 0.02 + 0.2 * std::max(one[i], other[i]))
            return ::testing::AssertionFailure() << "window " << i << ": " << one[i] << " against " << other[i];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult aboutAsLong(const std::vector<float>& a, const std::vector<float>& b) {
    double longer = double(std::max(a.size(), b.size())), shorter = double(std::min(a.size(), b.size()));
    if (shorter >= 0.99 * longer) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.size() << " samples against " << b.size();
}

float peak(const std::vector<float>& samples) {
    float top = 0;
    for (float s : samples) top = std::max(top, std::fabs(s));
    return top;
}

TEST(LiveVoicePreviewTest, TheSentenceIsSpokenWholeAndTheSameEachTime) {
    Listener listener(atOnce);
    auto first = listener.sentence(1.0);
    // The sentence takes a second or more at espeak-ng's rate.
    ASSERT_GT(first.size(), 20000u);
    EXPECT_GT(peak(first), 0.05f);
    auto again = listener.sentence(1.0);
    EXPECT_TRUE(sameStart(again, first));
    EXPECT_TRUE(aboutAsLong(again, first));
}

TEST(LiveVoicePreviewTest, TheVolumeIsHeldToZeroToOne) {
    Listener listener(atOnce);
    auto full = listener.sentence(1.0);
    ASSERT_FALSE(full.empty());
    auto louder = listener.sentence(1.7);
    EXPECT_TRUE(sameStart(louder, full));
    EXPECT_NEAR(peak(louder), peak(full), 0.1 * peak(full)) << "held to 1";
    auto half = listener.sentence(0.5);
    EXPECT_TRUE(aboutAsLong(half, full));
    EXPECT_NEAR(peak(half), peak(full) / 2, 0.1 * peak(full));
    for (double silent : {0.0, -0.2, std::numeric_limits<double>::quiet_NaN()}) {
        auto none = listener.sentence(silent);
        EXPECT_TRUE(aboutAsLong(none, full)) << silent;
        EXPECT_EQ(peak(none), 0.0f) << silent;
    }
}

TEST(LiveVoicePreviewTest, ASecondPressCutsTheFirstSentenceAndStartsFromTheBeginning) {
    Listener reference(atOnce);
    auto whole = reference.sentence(1.0);
    ASSERT_GT(whole.size(), 20000u);

    Listener listener(realTime);
    listener.preview.play(1.0);
    ASSERT_TRUE(runUntil([&] { return listener.heard.size() > 2000; }, 15000));
    listener.preview.play(1.0);
    auto cut = listener.heard.size();
    EXPECT_LT(cut, whole.size()) << "the first sentence did not play out";
    ASSERT_TRUE(runUntil([&] { return !listener.preview.playing(); }, 30000));
    std::vector<float> second(listener.heard.begin() + static_cast<std::ptrdiff_t>(cut), listener.heard.end());
    ASSERT_GE(second.size(), 4096u);
    EXPECT_TRUE(sameStart(second, whole)) << "the second starts over";
    EXPECT_TRUE(aboutAsLong(second, whole));
}

TEST(LiveVoicePreviewTest, StoppingSilencesTheSentenceAtOnce) {
    Listener listener(realTime);
    listener.preview.play(1.0);
    ASSERT_TRUE(runUntil([&] { return listener.heard.size() > 2000; }, 15000));
    listener.preview.stop();
    EXPECT_FALSE(listener.preview.playing());
    auto stopped = listener.heard.size();
    // A sentence played out afterwards by another preview shows time passing; nothing more of
    // the stopped one arrives meanwhile.
    Listener other(realTime);
    other.sentence(1.0);
    EXPECT_EQ(listener.heard.size(), stopped);
}

}  // namespace

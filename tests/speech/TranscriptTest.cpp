/*
 * Checks the parts of speech input that need no audio or model: merging timed partial results into
 * one text, sizing the buffer for resampled sound, and building the command grammar from words
 * already heard. Each test compares plain values, and only the transcript carries state from one
 * call to the next.
 */
#include "Brenlo/speech/Transcript.h"

#include <gtest/gtest.h>

#include "Brenlo/speech/CommandGrammar.h"
#include "Brenlo/speech/SpeechInput.h"

namespace brenlo {
namespace {

TEST(TranscriptTest, RevisesByTimeRange) {
    // `merged` is the whole text after the step. In the second run 0.5 to 1.5 overlaps both
    // earlier ranges, so "close" replaces them, while ranges that merely touch at 1.0 are kept.
    // The third run shows ordering by time and trimming of the outer white space.
    struct Step {
        double start, end;
        const char* text;
        const char* merged;
    };
    // Partials and their final share a start; touching ranges join as they stand; a range over
    // both replaces them.
    std::vector<std::vector<Step>> runs = {
        {{0.0, 1.2, "open set", "open set"}, {0.0, 1.2, "open settings", "open settings"},
         {0.0, 1.4, "open the settings", "open the settings"}},
        {{0.0, 1.0, "open", "open"}, {1.0, 2.0, " settings", "open settings"}, {0.5, 1.5, "close", "close"}},
        {{1.0, 2.0, " later", "later"}, {0.0, 1.0, "sooner", "sooner later"}, {3.0, 4.0, "\n", "sooner later"}},
    };
    for (const auto& run : runs) {
        Transcript transcript;
        for (const auto& step : run) EXPECT_EQ(transcript.revise(step.start, step.end, step.text), step.merged);
    }
    Transcript one;
    one.revise(0.0, 1.2, "a");
    one.revise(0.0, 1.2, "b");
    one.revise(0.0, 1.4, "c");
    EXPECT_EQ(one.segments, (std::vector<Transcript::Segment>{{0.0, 1.4, "c"}}));
}

// The result is the converted frame count, rounded up, plus 16: 4800 * 16000 / 48000 + 16 = 1616.
// It must fit in 32 bits, so 4294967279 is the last count accepted at equal rates.
TEST(TranscriptTest, OutputCapacityFollowsTheRateWithSlack) {
    EXPECT_EQ(SpeechInput::capacity(4800, 48000, 16000), 1616u);
    EXPECT_EQ(SpeechInput::capacity(1, 44100, 16000), 17u);
    EXPECT_EQ(SpeechInput::capacity(0, 48000, 16000), 16u);
    EXPECT_EQ(SpeechInput::capacity(-1, 48000, 16000), std::nullopt);
    EXPECT_EQ(SpeechInput::capacity(4294967296.0, 16000, 16000), std::nullopt);
    EXPECT_EQ(SpeechInput::capacity(4294967280.0, 16000, 16000), std::nullopt);
    EXPECT_EQ(SpeechInput::capacity(4294967279.0, 16000, 16000), 4294967295u);
    EXPECT_EQ(SpeechInput::capacity(1, 0, 16000), std::nullopt);
    EXPECT_EQ(SpeechInput::capacity(std::numeric_limits<double>::infinity(), 48000, 16000), std::nullopt);
}

TEST(TranscriptTest, SlotWordsAreTheLiveWordsTheDictionaryKnows) {
    // Accepts `click` and `the`, so their absence from the result shows that slotWords drops
    // command words itself.
    auto known = [](const std::string& w) { return w != "zqx"; };
    EXPECT_EQ(slotWords("Click the Save, the zqx bütton 2FA", known),
              (std::vector<std::string>{"save"}));
    EXPECT_EQ(commandGrammar({}).find("<click>"), std::string::npos);
    std::string grammar = commandGrammar({"save"});
    EXPECT_NE(grammar.find("<word> = save;"), std::string::npos);
    EXPECT_NE(grammar.find("public <command> = [please] (<scroll> | <click> | <fill> | <select>) [please];"),
              std::string::npos);
}

}  // namespace
}  // namespace brenlo

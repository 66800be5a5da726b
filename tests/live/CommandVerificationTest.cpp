/*
 * Checks how a clip fetched from the call page becomes recognised words, without a window or a
 * call. CommandVerification::pageClip wraps a FakeCallPage, whose script sets the answer, and
 * LiveSpeech pulls the clip through it. The shared version is how the clip's number comes back
 * beside the text.
 */
#include "Brenlo/live/CommandVerification.h"

#include <cstring>

#include <gtest/gtest.h>

#include "agentwire/BrenloError.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SpokenAudio.h"

namespace brenlo {
namespace {

using testing::FakeCallPage;
using testing::runTask;

// Copies the bytes into floats, as memcpy needs no alignment. Leftover bytes are dropped: 10 bytes
// give 2 samples.
std::vector<float> samplesOf(const std::vector<std::byte>& bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST(CommandVerificationTest, APageWithoutAClipOrItsVersionGivesNoCommandAudio) {
    // No answer, version 0 and version -2: the last two carry samples, so the version alone makes
    // them unusable.
    for (std::optional<CallPage::CommandClip> answer :
         {std::optional<CallPage::CommandClip>(), std::optional<CallPage::CommandClip>({0, {0.1f, 0.2f}}),
          std::optional<CallPage::CommandClip>({-2, {0.1f}})}) {
        auto script = std::make_shared<FakeCallPage::Script>();
        script->clipAnswer = answer;
        auto version = std::make_shared<int>(0);
        LiveSpeech speech(LiveSpeech::english);
        std::string failure;
        try {
            runTask(speech.recognizeClip(
                        CommandVerification::pageClip(std::make_shared<FakeCallPage>(script), version), "click the"),
                    60000);
        } catch (const BrenloError& error) {
            failure = error.message;
        }
        EXPECT_EQ(failure, CommandVerification::noCommandAudio);
        // A refused clip leaves the caller's version untouched.
        EXPECT_EQ(*version, 0);
        EXPECT_EQ(script->count("commandClip"), 1);
    }
}

TEST(CommandVerificationTest, TheClipOfThePageIsHeardWithItsVersion) {
    auto script = std::make_shared<FakeCallPage::Script>();
    script->clipAnswer = CallPage::CommandClip{3, samplesOf(testing::spokenClip("click the save button"))};
    auto version = std::make_shared<int>(0);
    LiveSpeech speech(LiveSpeech::english);
    // The expected words are only the beginning; the whole sentence comes back.
    EXPECT_EQ(runTask(speech.recognizeClip(CommandVerification::pageClip(std::make_shared<FakeCallPage>(script), version),
                                           "click the save"),
                      60000),
              "click the save button");
    EXPECT_EQ(*version, 3);
}

}  // namespace
}  // namespace brenlo

/*
 * Runs LiveSpeech with the installed pocketsphinx English model and checks its two uses:
 * recognising one fetched clip, and dictating from a stream of microphone chunks. spokenClip
 * supplies the audio, clipOf wraps it as the fetch that recognizeClip takes, and runTask drives
 * each task to its end, while failureOf turns an error into a sentence to compare. Dictation has a
 * fixed order: await start for the push function, feed it, then finish or cancel. Tests of a
 * missing model point at a folder under the test home instead.
 */
#include "Brenlo/speech/LiveSpeech.h"

#include <regex>

#include <gtest/gtest.h>

#include "agentwire/BrenloError.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SpokenAudio.h"
#include "tests/support/TestHome.h"

namespace brenlo {
namespace {

using testing::runTask;
using testing::runUntil;
using testing::spokenClip;

LiveSpeech::Model absentModel() { return {(testing::TestHome::current().root() / "no-model").string()}; }

// The closure keeps its own copy of the bytes, so the vector passed in may be a temporary. Its
// body is a coroutine that reads the captures through the closure, so the closure has to outlive
// the running task, and so does `fetched`. The counter goes up when the body runs, which lets a
// test prove that no fetch began.
LiveSpeech::Clip clipOf(std::vector<std::byte> bytes, int* fetched = nullptr) {
    return [bytes, fetched]() -> Task<std::vector<std::byte>> {
        if (fetched) ++*fetched;
        co_return bytes;
    };
}

// Runs `task` and answers the sentence of the BrenloError it ends with ("" for none).
template <typename T>
std::string failureOf(const Task<T>& task) {
    // Exceptions of other types pass through and fail the calling test, so they cannot be taken
    // for success.
    try {
        runTask(task, 60000);
    } catch (const BrenloError& error) {
        return error.message;
    }
    return "";
}

// Whether `text` reads as one of the local voice commands, in the words pocketsphinx writes.
bool readsAsCommand(const std::string& text) {
    // A slot holds one to five lower-case words: in "click the save button" it is `save`.
    // regex_match needs the whole text to fit, so a command inside a longer sentence does not
    // count.
    static const std::regex command(
        "^(?:please )?(?:scroll (?:to (?:the )?)?(?:top|bottom|up|down)(?: of (?:this|the) page)?"
        "|(?:click|press|tap) (?:the )?[a-z]+(?: [a-z]+){0,4} button(?: on (?:this|the) page)?"
        "|(?:type|enter) [a-z]+(?: [a-z]+){0,4} (?:in|into) (?:the )?[a-z]+(?: [a-z]+){0,4} (?:field|box)"
        "|(?:choose|select) [a-z]+(?: [a-z]+){0,4} (?:in|from) (?:the )?[a-z]+(?: [a-z]+){0,4} (?:drop ?down|menu))"
        "(?: please)?$");
    return std::regex_match(text, command);
}

TEST(LiveSpeechTest, PrefersEnglishOnlyWhenTheModelIsInstalledAndTheUserSpeaksIt) {
    auto installed = LiveSpeech::Model::installed();
    // Stops here without the model, because the `en-US` rows below could not hold.
    ASSERT_TRUE(installed.present()) << "pocketsphinx-en-us is not installed";
    struct Case {
        LiveSpeech::Model model;
        std::vector<std::string> languages;
        std::optional<std::string> locale;
    };
    // The French list also names `en` further down and still gives nothing, so a later English
    // entry does not help. `en_GB` and a bare `C` do get `en-US`.
    std::vector<Case> cases = {
        {installed, {"en_US.UTF-8", "en_US", "en", "C"}, "en-US"},
        {installed, {"en_GB", "en", "C"}, "en-US"},
        {installed, {"C"}, "en-US"},
        {installed, {"fr_FR.UTF-8", "fr_FR", "fr", "en", "C"}, std::nullopt},
        {installed, {"de"}, std::nullopt},
        {absentModel(), {"en_US.UTF-8", "C"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LiveSpeech::preferredLocale(c.model, c.languages), c.locale) << c.languages[0];
}

TEST(LiveSpeechTest, RefusesClipsOfNoWholeSamplesOrTooMany) {
    // 19201 is 4,800 four-byte samples and one stray byte; the last size is one sample over the
    // limit.
    for (std::size_t size : {std::size_t(0), std::size_t(19201), LiveSpeech::longestClip + 4}) {
        LiveSpeech speech(LiveSpeech::english);
        EXPECT_EQ(failureOf(speech.recognizeClip(clipOf(std::vector<std::byte>(size)), "click the")),
                  LiveSpeech::missingClip)
            << size;
    }
}

TEST(LiveSpeechTest, FeedsTheLongestClipInTenthsOfASecond) {
    std::vector<std::size_t> fed;
    LiveSpeech speech(LiveSpeech::english, {LiveSpeech::Model::installed(), [&](std::size_t n) { fed.push_back(n); }});
    EXPECT_EQ(runTask(speech.recognizeClip(clipOf(std::vector<std::byte>(LiveSpeech::longestClip)), "scroll"), 60000),
              "");
    // 54 chunks of 19,200 bytes make 1,036,800, and the last 11,776 bring the sum to 1,048,576,
    // the longest clip. Stopping on a wrong count also keeps front() and back() off an empty
    // vector.
    ASSERT_EQ(fed.size(), 55u);
    EXPECT_EQ(fed.front(), 19200u);
    EXPECT_EQ(fed.back(), 11776u);
}

TEST(LiveSpeechTest, CancellingAClipStopsItBeforeTheFetchAndBetweenChunks) {
    auto bytes = spokenClip("click the save button");
    {
        int fetched = 0;
        LiveSpeech speech(LiveSpeech::english);
        auto task = speech.recognizeClip(clipOf(bytes, &fetched), "click the save");
        // Cancelled before runTask drives it, so the fetch counter has to stay at zero.
        task.cancel();
        EXPECT_THROW(runTask(task, 60000), TaskCancelled);
        EXPECT_EQ(fetched, 0);
    }
    {
        std::vector<std::size_t> fed;
        // Declared empty so that the hook can refer to it; the real task is assigned once `speech`
        // exists. The hook cancels during the third chunk, and a fourth entry would show that
        // feeding went on.
        Task<std::string> task;
        LiveSpeech speech(LiveSpeech::english, {LiveSpeech::Model::installed(), [&](std::size_t n) {
                                                    fed.push_back(n);
                                                    if (fed.size() == 3) task.cancel();
                                                }});
        task = speech.recognizeClip(clipOf(bytes), "click the save");
        EXPECT_THROW(runTask(task, 60000), TaskCancelled);
        EXPECT_EQ(fed.size(), 3u);
    }
}

TEST(LiveSpeechTest, WithoutTheModelNothingStarts) {
    LiveSpeech speech(LiveSpeech::english, {absentModel(), nullptr});
    int fetched = 0;
    EXPECT_EQ(failureOf(speech.recognizeClip(clipOf(spokenClip("scroll down"), &fetched), "scroll")),
              LiveSpeech::noFormat);
    EXPECT_EQ(fetched, 0);
    LiveSpeech dictation(LiveSpeech::english, {absentModel(), nullptr});
    EXPECT_EQ(failureOf(dictation.start({AudioFormat::Sample::f32, 48000, 1}, nullptr, nullptr)), LiveSpeech::noFormat);
}

TEST(LiveSpeechTest, RefusesASourceItCannotConvert) {
    LiveSpeech speech(LiveSpeech::english);
    // Differs from the dictation format used below in its last value alone, 0 instead of 1, so the
    // refusal rests on that.
    EXPECT_EQ(failureOf(speech.start({AudioFormat::Sample::f32, 48000, 0}, nullptr, nullptr)),
              LiveSpeech::unsupportedMicrophone);
}

TEST(LiveSpeechTest, HearsTheSpokenCommandTheLiveWordsBegan) {
    LiveSpeech speech(LiveSpeech::english);
    // The live words stop before `button`, so the rest of the sentence has to come from the audio.
    EXPECT_EQ(runTask(speech.recognizeClip(clipOf(spokenClip("click the save button")), "click the save"), 60000),
              "click the save button");
    LiveSpeech scroll(LiveSpeech::english);
    EXPECT_EQ(runTask(scroll.recognizeClip(clipOf(spokenClip("scroll to the bottom")), "scroll to"), 60000),
              "scroll to the bottom");
}

TEST(LiveSpeechTest, AnUnrelatedSentenceIsNoCommand) {
    LiveSpeech speech(LiveSpeech::english);
    std::string text = runTask(
        speech.recognizeClip(clipOf(spokenClip("the weather is nice today in the park")), "click the save"), 60000);
    // The recogniser may answer with other words or none: an empty text has no verb and does not
    // match either.
    EXPECT_FALSE(readsAsCommand(text)) << text;
}

TEST(LiveSpeechTest, DictatesWhileWordsArriveAndStopsOnCancel) {
    auto bytes = spokenClip("open a new tab and go to the settings page");
    std::vector<std::pair<std::string, bool>> updates;
    std::vector<std::string> failures;
    LiveSpeech speech(LiveSpeech::english);
    auto push = runTask(speech.start(
                            {AudioFormat::Sample::f32, 48000, 1},
                            [&](const std::string& text, bool final) { updates.emplace_back(text, final); },
                            [&](const std::string& sentence) { failures.push_back(sentence); }),
                        60000);
    // The microphone hands over 1,024 frames at a time.
    for (std::size_t at = 0; at < bytes.size(); at += 4096)
        push(std::span<const std::byte>(bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at)));
    // Awaited before the checks, so that the closing update, marked final, has arrived.
    runTask(speech.finish(), 60000);
    ASSERT_FALSE(updates.empty());
    EXPECT_TRUE(updates.back().second);
    EXPECT_FALSE(updates.back().first.empty());
    EXPECT_TRUE(failures.empty());

    std::vector<std::string> late;
    LiveSpeech cancelled(LiveSpeech::english);
    auto feed = runTask(cancelled.start(
                            {AudioFormat::Sample::f32, 48000, 1},
                            [&](const std::string& text, bool) { late.push_back(text); }, nullptr),
                        60000);
    feed(std::span<const std::byte>(bytes.data(), bytes.size() / 2));
    // The main loop is not run between the first half and this call, so words from before the
    // cancel must be dropped as well. The push function stays callable afterwards.
    cancelled.cancel();
    feed(std::span<const std::byte>(bytes.data() + bytes.size() / 2, bytes.size() / 2));
    // Whatever the recogniser was still doing, it says nothing once the main loop has run.
    testing::settle();
    EXPECT_TRUE(late.empty());
}

}  // namespace
}  // namespace brenlo

/*
 * Feeds spoken audio from a file into the voice draft in place of a microphone and checks how its
 * phase, text and notice change from preparing through listening and finishing back to idle. One
 * helper builds the audio once, another wraps it in a test setup that single tests then alter, and
 * dictated() takes a draft from begin() to its finished text. Phase changes made by begin(),
 * stop() and cancel() show at once, whereas words and notices arrive only later, so tests wait for
 * those with long limits.
 */
#include "Brenlo/core/VoiceDraft.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "Brenlo/platform/Clock.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SpokenAudio.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"

namespace brenlo {
namespace {

using Phase = VoiceDraft::Phase;
using testing::runUntil;
using testing::settle;

// The microphone plays `words` in real time after half a second of quiet, then stays quiet for
// longer than any test listens.
std::string spokenSource(const std::string& words) {
    auto spoken = testing::spokenWav(words, 44100, 2);
    auto padded = spoken.parent_path() / (spoken.stem().string() + "-padded.wav");
    // sox puts half a second of silence before the speech and 120 seconds after it. The check is
    // an EXPECT because a fatal ASSERT may only stand in a function that returns void.
    EXPECT_EQ(testing::runCommand({"/usr/bin/sox", spoken.string(), padded.string(), "pad", "0.5", "120"}), 0);
    // identity sync=true releases buffers by the pipeline's clock. Without it the file would be
    // read as fast as possible and its quiet tail would be over almost at once.
    return "filesrc location=" + padded.string() + " ! wavparse ! identity sync=true";
}

const std::string& sentence() {
    // A function-local static, so the sentence is spoken and padded on first use only and later
    // drafts reuse the same file.
    static const std::string source = spokenSource("open a new tab and go to the settings page");
    return source;
}

VoiceDraft::TestSetup speaking(const std::string& source = sentence()) {
    VoiceDraft::TestSetup setup;
    setup.source = source;
    return setup;
}

// Listens until a few words follow the prefix, then stops and lets the last words arrive.
std::string dictated(VoiceDraft& draft, const std::string& prefix) {
    // A copy of the text before any words came. The wait below needs it to tell untouched typed
    // text from a dictated result.
    const std::string typed = draft.text.get();
    EXPECT_TRUE(runUntil([&] { return draft.phase.get() == Phase::listening; }, 60000));
    EXPECT_TRUE(runUntil(
        [&] {
            const std::string& text = draft.text.get();
            if (text == typed || text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
                return false;
            // A few words in, so that the final result has speech enough to keep some.
            return std::count(text.begin() + prefix.size(), text.end(), ' ') >= 2;
        },
        60000))
        << draft.text.get();
    draft.stop();
    EXPECT_EQ(draft.phase.get(), Phase::finishing);
    EXPECT_TRUE(runUntil([&] { return draft.phase.get() == Phase::idle; }, 60000));
    return draft.text.get();
}

TEST(VoiceDraftTest, DictatesAfterTheTypedTextTrimmedToOneBlank) {
    // Blanks at both ends go, including the em space and the no-break space, and one plain blank
    // joins the words. Text made of blanks alone leaves an empty prefix, so the dictation starts
    // at the very beginning.
    for (auto [typed, prefix] : {std::pair<std::string, std::string>{"  hello\n", "hello "},
                                 {" \n\t", ""},
                                 {"\u2003Book the\u00a0", "Book the "}}) {
        VoiceDraft draft(speaking());
        draft.text = typed;
        draft.begin();
        EXPECT_EQ(draft.phase.get(), Phase::preparing);
        std::string text = dictated(draft, prefix);
        EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
        // Must be fatal, because the next line indexes the first character after the prefix.
        ASSERT_GT(text.size(), prefix.size());
        EXPECT_NE(text[prefix.size()], ' ') << "one blank between the typed words and the dictated ones";
        EXPECT_FALSE(draft.notice.get()) << *draft.notice.get();
    }
}

TEST(VoiceDraftTest, BeginOutsideIdleDoesNothingAndStopWhilePreparingListensToNothing) {
    VoiceDraft draft(speaking());
    draft.text = std::string("kept");
    draft.begin();
    draft.begin();
    EXPECT_EQ(draft.phase.get(), Phase::preparing);
    ASSERT_TRUE(runUntil([&] { return draft.phase.get() == Phase::listening; }, 60000));
    draft.begin();
    EXPECT_EQ(draft.phase.get(), Phase::listening);
    draft.stop();
    EXPECT_EQ(draft.phase.get(), Phase::finishing);
    draft.begin();
    EXPECT_EQ(draft.phase.get(), Phase::finishing);
    ASSERT_TRUE(runUntil([&] { return draft.phase.get() == Phase::idle; }, 60000));

    int asked = 0;
    auto setup = speaking();
    // Counts the questions for a microphone and always answers yes, so the count of 0 below shows
    // that the setup never got that far.
    setup.hasInput = [&] { return ++asked, true; };
    VoiceDraft early(setup);
    early.begin();
    // Nothing has been heard yet, so stop() goes straight to idle instead of passing through
    // finishing.
    early.stop();
    EXPECT_EQ(early.phase.get(), Phase::idle);
    settle();
    EXPECT_EQ(asked, 0) << "the outdated setup looks for no microphone";
    EXPECT_EQ(early.phase.get(), Phase::idle);
    EXPECT_FALSE(early.notice.get());
}

TEST(VoiceDraftTest, ListeningStopsByItselfAndFinishingIsCutOff) {
    ManualClock clock;
    // Installed before begin(), so that the listening limit and the cutoff are measured on a clock
    // that moves only when the test advances it.
    Clock::use(&clock);
    VoiceDraft draft(speaking());
    draft.begin();
    ASSERT_TRUE(runUntil([&] { return draft.phase.get() == Phase::listening; }, 60000));
    // Waits for words first, since the last check needs a transcript that the cutoff could have
    // lost.
    ASSERT_TRUE(runUntil([&] { return !draft.text.get().empty(); }, 60000));
    clock.advance(VoiceDraft::listeningLimit - 0.1);
    settle();
    EXPECT_EQ(draft.phase.get(), Phase::listening);
    // Completes the limit: 0.1 short of it the draft still listens, and with this step it stops by
    // itself.
    clock.advance(0.1);
    ASSERT_TRUE(runUntil([&] { return draft.phase.get() != Phase::listening; }));
    EXPECT_EQ(draft.phase.get(), Phase::finishing);
    std::string heard = draft.text.get();
    clock.advance(VoiceDraft::finishingCutoff);
    ASSERT_TRUE(runUntil([&] { return draft.phase.get() == Phase::idle; }));
    // Compares lengths rather than texts, because a later result may reword what was heard.
    EXPECT_GE(draft.text.get().size(), heard.size()) << "the last transcript stays";
    // The clock is a local of this test, so the global must let go of it before the test returns.
    Clock::use(nullptr);
}

TEST(VoiceDraftTest, NothingArrivesAfterCancel) {
    VoiceDraft draft(speaking());
    draft.recipient = std::string("agent");
    draft.begin();
    ASSERT_TRUE(runUntil([&] { return draft.phase.get() == Phase::listening; }, 60000));
    draft.cancel();
    // Read after cancel(), because words may already have arrived while listening. What counts is
    // that nothing is added from here on.
    std::string text = draft.text.get();
    EXPECT_EQ(draft.phase.get(), Phase::idle);
    settle();
    EXPECT_EQ(draft.text.get(), text);
    EXPECT_EQ(draft.recipient.get(), "agent");
    EXPECT_FALSE(draft.notice.get());
}

TEST(VoiceDraftTest, AFailureKeepsTheTextAndTheNextDictationFollowsIt) {
    struct Case {
        const char* what;
        std::function<void(VoiceDraft::TestSetup&)> change;
        const char* notice;
    };
    // Each case spoils one thing in a setup that otherwise works, so the notice can only come from
    // that thing. A missing model and a language that is not supported share one notice.
    std::vector<Case> cases = {
        {"no input", [](auto& s) { s.hasInput = [] { return false; }; }, VoiceDraft::noMicrophone},
        {"no access", [](auto& s) { s.accessGranted = false; }, VoiceDraft::accessRefused},
        // Buffers that are no audio at all: the input's format names no rate and no channel.
        {"no format", [](auto& s) { s.source = "fakesrc sizetype=fixed sizemax=4096 is-live=true"; },
         VoiceDraft::microphoneUnavailable},
        {"no model",
         [](auto& s) { s.model = {(testing::TestHome::current().root() / "no-model").string()}; },
         VoiceDraft::speechUnavailable},
        {"French", [](auto& s) { s.languages = {"fr_FR.UTF-8"}; }, VoiceDraft::speechUnavailable},
    };
    for (const auto& c : cases) {
        auto setup = speaking();
        c.change(setup);
        VoiceDraft draft(setup);
        draft.text = std::string("Open the");
        draft.begin();
        ASSERT_TRUE(runUntil([&] { return draft.notice.get().has_value(); }, 60000)) << c.what;
        EXPECT_EQ(*draft.notice.get(), c.notice) << c.what;
        EXPECT_EQ(draft.phase.get(), Phase::idle) << c.what;
        EXPECT_EQ(draft.text.get(), "Open the") << c.what;
    }
    // The next dictation starts without the sentence and writes after the text.
    auto setup = speaking();
    // Captured by reference, so the same draft fails on its first begin() and finds a microphone
    // on the second.
    bool input = false;
    setup.hasInput = [&] { return input; };
    VoiceDraft draft(setup);
    draft.text = std::string("Open the");
    draft.begin();
    ASSERT_TRUE(runUntil([&] { return draft.notice.get().has_value(); }, 60000));
    input = true;
    draft.begin();
    // begin() removes the old notice at once, before the new attempt has succeeded or failed.
    EXPECT_FALSE(draft.notice.get());
    std::string text = dictated(draft, "Open the ");
    EXPECT_EQ(text.rfind("Open the ", 0), 0u) << text;
}

}  // namespace
}  // namespace brenlo

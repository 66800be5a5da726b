/*
 * Drives a dictation draft and a call directly, with no window, and reads their state through
 * get(). Starting a dictation only moves the draft to preparing; the outcome arrives while
 * settle() runs, so checks before and after settle() look at different moments. Each test builds
 * its own objects and shares nothing with the others.
 */
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/core/VoiceDraft.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;
using brenlo::testing::settle;
using Phase = VoiceDraft::Phase;

namespace {

TEST(VoiceDraft, StartsIdleAndEmpty) {
    VoiceDraft draft;
    EXPECT_EQ(draft.phase.get(), Phase::idle);
    EXPECT_EQ(draft.text.get(), "");
    EXPECT_EQ(draft.recipient.get(), "");
    EXPECT_FALSE(draft.notice.get());
}

// The test's computer has no microphone, so a dictation fails with one sentence and keeps the text.
TEST(VoiceDraft, ADictationThatCannotStartEndsIdleWithItsSentence) {
    VoiceDraft draft;
    // The outer blanks and the newline would reveal any trimming when the text is compared at the
    // end.
    draft.text = std::string("  hello there \n");
    draft.notice = std::string("an earlier error");
    draft.begin();
    EXPECT_EQ(draft.phase.get(), Phase::preparing);
    EXPECT_FALSE(draft.notice.get()) << "a new dictation clears the last notice";
    draft.begin();
    EXPECT_EQ(draft.phase.get(), Phase::preparing) << "begin while preparing does nothing";
    settle();
    EXPECT_EQ(draft.phase.get(), Phase::idle);
    // Stops the test here when there is no notice, because the next line dereferences the
    // optional.
    ASSERT_TRUE(draft.notice.get());
    EXPECT_EQ(draft.notice.get()->back(), '.');
    EXPECT_EQ(draft.text.get(), "  hello there \n");
}

TEST(VoiceDraft, StopOrCancelWhilePreparingLeavesNoLateNotice) {
    for (bool stop : {true, false}) {
        VoiceDraft draft;
        draft.recipient = std::string("peer");
        draft.text = std::string("kept");
        draft.begin();
        if (stop)
            draft.stop();
        else
            draft.cancel();
        EXPECT_EQ(draft.phase.get(), Phase::idle);
        // Gives the abandoned setup its chance to report; without this the notice check would pass
        // too early to prove anything.
        settle();
        EXPECT_FALSE(draft.notice.get()) << "the outdated setup does nothing";
        EXPECT_EQ(draft.text.get(), "kept");
        EXPECT_EQ(draft.recipient.get(), "peer");
    }
}

TEST(VoiceDraft, ClearEmptiesTextRecipientAndNotice) {
    VoiceDraft draft;
    draft.text = std::string("t");
    draft.recipient = std::string("r");
    draft.notice = std::string("n");
    draft.cancel();
    EXPECT_EQ(draft.notice.get(), std::optional<std::string>("n")) << "cancel keeps them";
    draft.clear();
    EXPECT_EQ(draft.text.get(), "");
    EXPECT_EQ(draft.recipient.get(), "");
    EXPECT_FALSE(draft.notice.get());
    EXPECT_EQ(draft.phase.get(), Phase::idle);
}

TEST(LiveCall, StartsIdleAndEndsWithoutFailing) {
    // Declared before the call so that it is destroyed after it.
    LivePreferences preferences(nullptr);
    LiveCall call(preferences);
    EXPECT_EQ(call.phase.get(), LiveCall::Phase::idle);
    EXPECT_TRUE(call.control.browser.expired());
    // No call was started, so these must all leave the phase idle, including a second pause in a
    // row.
    call.dismiss();
    call.stopSharing();
    call.control.pause();
    call.control.pause();
    EXPECT_EQ(call.phase.get(), LiveCall::Phase::idle);
}

}  // namespace

// Dictation in the Agents panel's message composer of a real browser window under Xvfb: the
// Dictate button listens to a microphone that plays words spoken by espeak-ng, and pocketsphinx
// writes them after what was typed.

#include <string>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/VoiceDraft.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SpokenAudio.h"
#include "tests/support/TestFiles.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::findNamed;
using brenlo::testing::runUntil;
using brenlo::testing::settle;

namespace {

using Phase = VoiceDraft::Phase;

// Gives each test a window with the Agents panel open and a voice draft that listens to a sound
// file in place of a microphone. What is heard goes through the draft into the composer's text
// field, so the tests watch both the draft's phase and the field's text.
class DictationTest : public brenlo::testing::BrowserWindowsTest {
protected:
    BrowserWindow* first = nullptr;
    std::shared_ptr<Browser> browser;

    void SetUp() override {
        BrowserWindowsTest::SetUp();
        first = openWindow();
        first->set_default_size(1200, 900);
        browser = first->browser();
        // The microphone says the sentence after half a second, then stays quiet.
        auto spoken = brenlo::testing::spokenWav("open a new tab and go to the settings page");
        auto padded = spoken.parent_path() / "dictation-padded.wav";
        // Half a second of silence goes in front and 120 seconds behind, so the source keeps
        // running while a test is still dictating.
        ASSERT_EQ(brenlo::testing::runCommand({"/usr/bin/sox", spoken.string(), padded.string(), "pad", "0.5", "120"}), 0);
        VoiceDraft::TestSetup setup;
        // Without identity sync=true the file would be read as fast as the disk allows; with it
        // the sound passes at the speed of speech.
        setup.source = "filesrc location=" + padded.string() + " ! wavparse ! identity sync=true";
        // Set before the panel is shown, so the composer appears with the test source already in
        // place.
        browser->voice.emplace(setup);
        session.agents->setAccess(true);
        browser->showAgents = true;
        ASSERT_TRUE(runUntil([&] { return named("agent-composer") != nullptr; }));
    }
    void TearDown() override {
        session.agents->setAccess(false);
        // Lets go of the fixture's share first, so that it does not keep the browser alive while
        // the base class tears down its windows.
        browser.reset();
        BrowserWindowsTest::TearDown();
    }

    GtkWidget* named(const std::string& name) const { return findNamed(GTK_WIDGET(first->gobj()), name); }
    GtkTextBuffer* field() const { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(named("composer-field"))); }
    // Replaces the whole field, including words left from an earlier dictation.
    void type(const std::string& text) const {
        gtk_text_buffer_set_text(field(), text.c_str(), -1);
        settle();
    }
    std::string fieldText() const {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(field(), &start, &end);
        // GTK hands over a newly allocated string. The std::string returned is built from it
        // before g_autofree releases it.
        g_autofree char* text = gtk_text_buffer_get_text(field(), &start, &end, false);
        return text;
    }
    // Emits the signal directly, which would reach even a disabled button, so sensitivity is
    // checked first. A failed ASSERT leaves only this helper; the test calling it goes on.
    void pressDictate() const {
        GtkWidget* button = named("composer-dictate");
        ASSERT_TRUE(button && gtk_widget_is_sensitive(button));
        g_signal_emit_by_name(button, "clicked");
    }
    VoiceDraft& voice() const { return *browser->voice; }
    // Dictates until words follow `typed` in the field.
    void dictateAfter(const std::string& typed) {
        type(typed);
        pressDictate();
        ASSERT_TRUE(runUntil([&] { return voice().phase.get() == Phase::listening; }, 60000));
        // One byte is allowed for a space added between the typed and the spoken words. After
        // "Book" the field must hold at least six bytes, so "Book " alone does not count.
        ASSERT_TRUE(runUntil([&] { return fieldText().size() > typed.size() + 1; }, 60000)) << fieldText();
    }
};

TEST_F(DictationTest, TheDictateButtonWritesTheSpokenWordsAfterTheTypedOnes) {
    dictateAfter("Please ");
    EXPECT_EQ(fieldText().rfind("Please ", 0), 0u) << fieldText();
    settle();
    saveScreenshot(*first, {}, "composer-dictating");
    // Pressing it again stops listening and lets the last words arrive.
    pressDictate();
    // Stopping takes two steps: the phase is finishing right after the press and turns idle only
    // when the last words are in.
    EXPECT_EQ(voice().phase.get(), Phase::finishing);
    ASSERT_TRUE(runUntil([&] { return voice().phase.get() == Phase::idle; }, 60000));
    EXPECT_EQ(fieldText(), voice().text.get());
    EXPECT_GT(fieldText().size(), std::string("Please ").size());
    EXPECT_FALSE(voice().notice.get());
    settle();
    saveScreenshot(*first, {}, "composer-dictated");
}

TEST_F(DictationTest, OpeningLiveOrHidingTheComposerEndsDictationAndKeepsTheText) {
    dictateAfter("Book");
    // Opening Live ends dictation within the call, with no finishing phase to wait for. The text
    // then starts with "Book " although no space was typed: the draft added it.
    browser->toggleLive();
    EXPECT_EQ(voice().phase.get(), Phase::idle);
    std::string kept = voice().text.get();
    EXPECT_EQ(kept.rfind("Book ", 0), 0u) << kept;
    browser->toggleLive();
    settle();
    EXPECT_EQ(voice().text.get(), kept);
    // Live took the Agents panel's place.
    browser->showAgents = true;
    ASSERT_TRUE(runUntil([&] { return named("agent-composer") != nullptr; }));

    dictateAfter("Book");
    browser->showAgents = false;
    // Hiding the panel acts on dictation through the main loop, so this phase is waited for.
    ASSERT_TRUE(runUntil([&] { return voice().phase.get() == Phase::idle; }));
    EXPECT_EQ(voice().text.get().rfind("Book ", 0), 0u);
}

// Unlike the two ways of ending dictation above, this one drops the text and the recipient as
// well, and does so before setAccess returns.
TEST_F(DictationTest, SwitchingAgentAccessOffEmptiesTheDraft) {
    dictateAfter("Book");
    session.agents->setAccess(false);
    EXPECT_EQ(voice().phase.get(), Phase::idle);
    EXPECT_EQ(voice().text.get(), "");
    EXPECT_EQ(voice().recipient.get(), "");
    EXPECT_FALSE(voice().notice.get());
}

}  // namespace

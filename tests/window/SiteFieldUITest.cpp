/*
 * Drives an address field with real key presses and clicks and checks what the entry shows, what
 * is selected, which suggestion is highlighted and what is reported on submit or cancel. The
 * fixture seeds a history with two visits, puts the field into an active window and moves the
 * keyboard into it before a test body runs. Suggestions arrive on later turns of the main loop, so
 * tests wait for a visible state before they send the next key.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/History.h"
#include "Brenlo/window/SiteField.h"
#include "tests/support/GtkTest.h"
#include "tests/support/UserInput.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

class SiteFieldUI : public GtkTest {
protected:
    static void SetUpTestSuite() {
        // Key presses come through an X server of this test's own.
        ASSERT_TRUE(usePrivateDisplay());
        // Must precede the GTK set-up below, since GDK chooses its backend when it is initialised.
        setenv("GDK_BACKEND", "x11", 1);
        GtkTest::SetUpTestSuite();
    }

    void SetUp() override {
        ASSERT_TRUE(userInputAvailable());
        history.record("https://www.example.com/docs", "Example Docs", TabKind::personal);
        history.record("https://exhibit.example/", "Exhibit", TabKind::personal);
        field.setHistory(&history);
        field.setTab("TAB-1", TabKind::personal);
        field.signalSubmit().connect([this](const std::string& text) { submitted.push_back(text); });
        field.signalCancel().connect([this] { ++cancels; });
        // A second focusable widget holds the focus first, so setting focused() below has to move
        // it into the field.
        box.append(other);
        box.append(field);
        window.set_child(box);
        window.set_default_size(640, 240);
        window.present();
        // Key presses reach the active window, so nothing may be typed before this holds.
        ASSERT_TRUE(runUntil([&] { return window.is_active(); }));
        other.grab_focus();
        field.focused() = true;
        ASSERT_TRUE(runUntil([&] { return entryHasFocus(); }));
    }

    bool entryHasFocus() {
        auto* focus = window.get_focus();
        // A GTK 4 entry keeps the focus on an inner text widget, so comparing with the entry alone
        // would miss it.
        return focus && (focus == &field.entry() || focus->is_ancestor(field.entry()));
    }

    // Waits until the entry shows `text`.
    bool shows(const std::string& text) {
        // The widget and the field's own text must agree. On a timeout the text found is reported,
        // and false lets the caller's ASSERT_TRUE stop the test.
        bool ok = runUntil([&] { return field.entry().get_text().raw() == text && field.text() == text; }, 5000);
        if (!ok) ADD_FAILURE() << "the entry shows \"" << field.entry().get_text().raw() << "\", not \"" << text << '"';
        return ok;
    }

    std::pair<int, int> selection() {
        int start = 0, end = 0;
        // Without a selection the bounds call returns false, and the cursor is reported as an
        // empty range: a cursor after "exam" gives {4, 4}.
        if (!field.entry().get_selection_bounds(start, end)) start = end = field.entry().get_position();
        return {start, end};
    }

    // One flag per suggestion row, from top to bottom. An empty result means that no rows are
    // there yet.
    std::vector<bool> highlightedRows() {
        std::vector<bool> out;
        for (auto* row = field.suggestionRows().get_first_child(); row; row = row->get_next_sibling()) {
            out.push_back(row->has_css_class("highlighted"));
        }
        return out;
    }

    // Declared before the field, and so destroyed after it, because the field is handed this
    // object's address.
    History history;
    SiteField field{"Search or enter address"};
    Gtk::Button other{"Other"};
    Gtk::Box box{Gtk::Orientation::VERTICAL, 12};
    Gtk::Window window;
    std::vector<std::string> submitted;
    int cancels = 0;
};

}  // namespace

TEST_F(SiteFieldUI, TypingCompletesInlineAndReturnOpensTheVisit) {
    EXPECT_TRUE(*field.focused());
    ASSERT_TRUE(typeText("exa"));
    ASSERT_TRUE(shows("example.com/docs"));
    // "example.com/docs" has 16 characters; 3 were typed, so the completed part from 3 to 16 is
    // selected and the next key replaces it.
    EXPECT_EQ(selection(), std::make_pair(3, 16));
    EXPECT_EQ(field.text(), "example.com/docs");
    ASSERT_TRUE(runUntil([&] { return field.suggestions().get_visible(); }));
    // "exhibit.example/" holds "exa" further in.
    EXPECT_EQ(highlightedRows(), (std::vector<bool>{true, false}));
    saveScreenshot(field.suggestions(), "site-field-suggestions");

    // Typing over the selected completion completes anew.
    ASSERT_TRUE(typeText("m"));
    // The entry reads the same before and after this key, so shows() could return too early. The
    // start of the selection moving from 3 to 4 is the sign that the key was handled.
    ASSERT_TRUE(runUntil([&] { return selection() == std::make_pair(4, 16); }, 5000));
    EXPECT_EQ(field.entry().get_text().raw(), "example.com/docs");
    EXPECT_EQ(field.model().query(), "exam");

    // Backspace takes the completion away and does not bring it back.
    ASSERT_TRUE(pressKey(GDK_KEY_BackSpace));
    ASSERT_TRUE(shows("exam"));
    EXPECT_EQ(selection(), std::make_pair(4, 4));
    EXPECT_EQ(highlightedRows(), (std::vector<bool>{false, false}));

    ASSERT_TRUE(pressKey(GDK_KEY_Return));
    ASSERT_TRUE(runUntil([&] { return !submitted.empty(); }));
    // What is submitted is the typed text, since the completion was removed and no row is
    // highlighted.
    EXPECT_EQ(submitted, (std::vector<std::string>{"exam"}));
    EXPECT_FALSE(*field.focused());
    EXPECT_FALSE(entryHasFocus());
    EXPECT_TRUE(runUntil([&] { return !field.suggestions().get_visible(); }));
}

TEST_F(SiteFieldUI, ArrowsPickASuggestionAndReturnOpensIt) {
    ASSERT_TRUE(typeText("ex"));
    ASSERT_TRUE(runUntil([&] { return highlightedRows().size() == 2; }));
    // "exhibit.example/" is the more recent visit and completes first.
    ASSERT_TRUE(shows("exhibit.example/"));
    ASSERT_TRUE(pressKey(GDK_KEY_Down));
    ASSERT_TRUE(shows("https://www.example.com/docs"));
    EXPECT_EQ(highlightedRows(), (std::vector<bool>{false, true}));
    // An arrow key fills in the full address, scheme included, with the cursor behind its 28
    // characters and nothing selected.
    EXPECT_EQ(selection(), std::make_pair(28, 28));
    ASSERT_TRUE(pressKey(GDK_KEY_Return));
    ASSERT_TRUE(runUntil([&] { return !submitted.empty(); }));
    EXPECT_EQ(submitted, (std::vector<std::string>{"https://www.example.com/docs"}));
}

TEST_F(SiteFieldUI, EscapeRestoresTheTypedTextThenEndsEditing) {
    ASSERT_TRUE(typeText("exa"));
    ASSERT_TRUE(shows("example.com/docs"));
    ASSERT_TRUE(pressKey(GDK_KEY_Escape));
    // The first Escape drops the completion and the list but leaves the field focused; the second
    // one ends the edit and counts as a cancel.
    ASSERT_TRUE(shows("exa"));
    EXPECT_EQ(selection(), std::make_pair(3, 3));
    EXPECT_TRUE(runUntil([&] { return !field.suggestions().get_visible(); }));
    EXPECT_TRUE(*field.focused());

    ASSERT_TRUE(pressKey(GDK_KEY_Escape));
    ASSERT_TRUE(runUntil([&] { return cancels == 1; }));
    EXPECT_FALSE(*field.focused());
    EXPECT_FALSE(entryHasFocus());
    EXPECT_TRUE(submitted.empty());
    EXPECT_EQ(field.text(), "exa");
}

// The embedder answers the end of an edit with a text of its own (the address a tab went to, or
// the one it showed before): the entry shows that text, not what was typed.
TEST_F(SiteFieldUI, TheEmbeddersTextShowsOnceReturnOrEscapeEndsTheEdit) {
    // The observer stays connected for both rounds below and puts its text in whenever the focus
    // state turns false.
    field.focused().observe([this] {
        if (!*field.focused()) field.setText("shown after editing");
    });
    for (unsigned key : {GDK_KEY_Return, GDK_KEY_Escape}) {
        // The previous round ended the edit, so each round has to start a new one.
        field.focused() = true;
        ASSERT_TRUE(runUntil([&] { return entryHasFocus(); }));
        // Selects everything, so that typing replaces the text left by the round before.
        field.entry().select_region(0, -1);
        ASSERT_TRUE(typeText("sea waves"));
        ASSERT_TRUE(shows("sea waves"));
        // "sea waves" matches neither visit, so there is no completion to undo and a single Escape
        // ends the edit.
        ASSERT_TRUE(pressKey(key));
        ASSERT_TRUE(runUntil([&] { return !*field.focused(); }));
        EXPECT_TRUE(shows("shown after editing")) << (key == GDK_KEY_Return ? "Return" : "Escape");
    }
    EXPECT_EQ(submitted, (std::vector<std::string>{"sea waves"}));
    EXPECT_EQ(cancels, 1);
}

TEST_F(SiteFieldUI, AClickOnASuggestionOpensIt) {
    ASSERT_TRUE(typeText("docs"));
    ASSERT_TRUE(shows("docs"));  // inside the address: suggested, not completed
    ASSERT_TRUE(runUntil([&] { return field.suggestions().get_visible() && highlightedRows().size() == 1; }));
    auto* row = field.suggestionRows().get_first_child();
    // The click is aimed at the middle of the row, which is known once the row has been given a
    // size.
    ASSERT_TRUE(runUntil([&] { return row->get_width() > 0; }));
    // The list does not take the keyboard from the entry.
    EXPECT_TRUE(entryHasFocus());
    ASSERT_TRUE(click(*row, row->get_width() / 2.0, row->get_height() / 2.0));
    ASSERT_TRUE(runUntil([&] { return !submitted.empty(); }));
    EXPECT_EQ(submitted, (std::vector<std::string>{"https://www.example.com/docs"}));
    EXPECT_FALSE(*field.focused());
    EXPECT_TRUE(runUntil([&] { return !field.suggestions().get_visible(); }));
}

/*
 * Drives the find bar in a real window against a small served page and checks each outcome both in
 * the widgets and in the page's own selection. A test loads the page, opens the bar through the
 * browser's `showFind` flag, sets the term, and starts a search by activating the field or
 * clicking a button. Results arrive asynchronously, so checks on them poll with `runUntil` instead
 * of reading once. The last fixture presses real keys through the display, where the others emit
 * the widgets' signals directly.
 */
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/FindBar.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/Pixels.h"
#include "tests/support/TestServer.h"
#include "tests/support/UserInput.h"
#include "tests/window/WindowFixture.h"

using namespace brenlo;
using brenlo::testing::findNamed;
using brenlo::testing::settle;
using brenlo::testing::runUntil;

namespace {

class FindBarTest : public brenlo::testing::WindowTest {
protected:
    void SetUp() override {
        // Two of the three paragraphs match "apple" when case is ignored, with "pear" between
        // them. That is enough to tell a step forward from a wrap, and a case-sensitive search
        // would never reach "three".
        server.page("/fruit", "<html><head><title>Fruit</title></head><body>"
                              "<p id='one'>apple</p><p id='two'>pear</p><p id='three'>Apple</p></body></html>");
        WindowTest::SetUp();
        settle();
    }

    // Waits for the title as well as for the end of loading, because a tab that has not begun to
    // load is not loading either. The pointer is read only after the wait, since the tab may have
    // no web view before it.
    WebKitWebView* loadFruit() {
        const auto& tab = browser->current().get();
        tab->load(server.url("/fruit"));
        EXPECT_TRUE(runUntil([&] { return tab->web.get() && !tab->loading() && tab->title.get() == "Fruit"; }, 15000));
        settle();
        return tab->web.get().get();
    }

    // Null when the slot is missing or has no child, so `!bar()` in the tests means that the
    // widget is gone and not merely hidden.
    FindBar* bar() const {
        GtkWidget* slot = named("find-bar");
        GtkWidget* child = slot ? gtk_widget_get_first_child(slot) : nullptr;
        return child ? dynamic_cast<FindBar*>(Glib::wrap(child)) : nullptr;
    }
    GtkWidget* field() const { return named("find-field"); }
    void open() {
        browser->showFind = true;
        ASSERT_TRUE(runUntil([&] { return bar() && shows("find-field"); }));
    }
    // Replaces the whole text at once, without key events. This changes the term but starts no
    // search; a test has to activate the field or click a button for that.
    void type(const std::string& text) { gtk_editable_set_text(GTK_EDITABLE(field()), text.c_str()); }
    void clickButton(const std::string& name) { g_signal_emit_by_name(named(name), "clicked"); }
    // The id of the element holding the page's selection, where the find put the match.
    static std::string selected(WebKitWebView* web) {
        // The anchor of a text selection is a text node, which has no id, so its parent paragraph
        // is asked. With no selection the result is an empty string.
        return evaluate(web, "(window.getSelection().anchorNode && "
                             "window.getSelection().anchorNode.parentElement.id) || ''");
    }
};

TEST_F(FindBarTest, ShowsWithTheFlagFocusedAndEmptyEveryTime) {
    loadFruit();
    EXPECT_FALSE(shows("find-bar"));
    open();
    // GTK gives the focus to the text widget inside an entry, so a focus within the field counts
    // as well as the field itself.
    EXPECT_TRUE(runUntil([&] {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window->gobj()));
        return focus && (focus == field() || gtk_widget_is_ancestor(focus, field()));
    }));
    type("apple");
    EXPECT_EQ(bar()->term(), "apple");
    EXPECT_FALSE(shows("find-missing"));
    for (const char* name : {"find-previous", "find-next", "find-dismiss"}) EXPECT_TRUE(shows(name)) << name;

    // Closing must remove the bar from its slot, not just hide it; the next opening then has to
    // start with an empty term.
    browser->showFind = false;
    EXPECT_TRUE(runUntil([&] { return !shows("find-bar") && !bar(); }));
    open();
    EXPECT_EQ(bar()->term(), "");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(field())), "");
}

TEST_F(FindBarTest, ReturnAndNextGoForwardPreviousGoesBackAndWrapsIgnoringCase) {
    WebKitWebView* web = loadFruit();
    open();
    type("apple");
    g_signal_emit_by_name(field(), "activate");
    // The matches in page order are "one" and "three". Activating finds "one", next goes to
    // "three", next again wraps to "one", and previous wraps backwards to "three".
    EXPECT_TRUE(runUntil([&] { return selected(web) == "one"; })) << selected(web);
    clickButton("find-next");
    EXPECT_TRUE(runUntil([&] { return selected(web) == "three"; })) << selected(web);
    clickButton("find-next");
    EXPECT_TRUE(runUntil([&] { return selected(web) == "one"; })) << selected(web);
    clickButton("find-previous");
    EXPECT_TRUE(runUntil([&] { return selected(web) == "three"; })) << selected(web);
    EXPECT_FALSE(bar()->missing());
}

// The current match is drawn in a colour of its own, in the light and the dark style alike, and
// the page's selection is its own again once the bar closes.
TEST_F(FindBarTest, TheCurrentMatchHasAColourOfItsOwn) {
    WebKitWebView* web = loadFruit();
    auto& page = *Glib::wrap(GTK_WIDGET(web));
    // Renders the page afresh on every call, so that polling it sees the page change, and counts
    // the pixels close to the match colour.
    auto current = [&] {
        auto picture = render(page);
        int count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                count += brenlo::testing::nearColour(picture.rgb(x, y), 0xff9632, 12);
        return count;
    };
    for (AdwColorScheme scheme : {ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK}) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
        open();
        type("apple");
        g_signal_emit_by_name(field(), "activate");
        // A match is selected (the second search goes on from the first one's).
        ASSERT_TRUE(runUntil([&] { return !selected(web).empty(); })) << selected(web);
        // The page draws what it is told a turn later.
        EXPECT_TRUE(runUntil([&] { return current() > 20; })) << current();
        saveScreenshot(*window, scheme == ADW_COLOR_SCHEME_FORCE_DARK ? "find-current-dark" : "find-current-light");
        browser->showFind = false;
        EXPECT_TRUE(runUntil([&] { return !bar(); }));
        // The selection the find left behind is no longer coloured as a match.
        EXPECT_TRUE(runUntil([&] { return current() == 0; })) << current();
    }
    // The style manager is shared by the whole process, so the forced scheme would otherwise carry
    // over into later tests.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
}

TEST_F(FindBarTest, NoMatchShowsUntilASearchFindsSomething) {
    WebKitWebView* web = loadFruit();
    open();
    type("banana");
    clickButton("find-next");
    EXPECT_TRUE(runUntil([&] { return shows("find-missing"); }));
    EXPECT_TRUE(bar()->missing());
    // Typing alone leaves the answer of the last search in place.
    type("pear");
    // Gives pending work the chance to run, so that a message cleared by typing would show up in
    // the next check.
    settle();
    EXPECT_TRUE(shows("find-missing"));
    g_signal_emit_by_name(field(), "activate");
    EXPECT_TRUE(runUntil([&] { return !shows("find-missing"); }));
    EXPECT_TRUE(runUntil([&] { return selected(web) == "two"; })) << selected(web);
}

TEST_F(FindBarTest, EscapeAndDismissBothCloseTheBar) {
    WebKitWebView* web = loadFruit();
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Dismiss");
        // A new search starts from the page's selection.
        evaluate(web, "window.getSelection().removeAllRanges(), ''");
        open();
        type("apple");
        // Both rounds must begin at "one", which is why the selection was cleared: a search going
        // on from the last round's match would land on "three".
        g_signal_emit_by_name(field(), "activate");
        EXPECT_TRUE(runUntil([&] { return selected(web) == "one"; }));
        if (escape)
            g_signal_emit_by_name(field(), "stop-search");
        else
            clickButton("find-dismiss");
        // Checks the model's flag, the visibility and the widget itself, since the bar must also
        // turn off the flag that opened it.
        EXPECT_TRUE(runUntil([&] { return !browser->showFind.get() && !shows("find-bar") && !bar(); }));
    }
}

TEST_F(FindBarTest, WithoutAWebViewTheButtonsDoNothing) {
    // The start page's tab has no web view; the bar can still be asked for.
    open();
    type("apple");
    for (const char* name : {"find-next", "find-previous"}) clickButton(name);
    g_signal_emit_by_name(field(), "activate");
    // Nothing is expected to change, so there is no condition to wait for; the main loop is
    // drained before checking that no failed search was reported and no web view was created.
    settle();
    EXPECT_FALSE(bar()->missing());
    EXPECT_FALSE(browser->current().get()->web.get());
    EXPECT_TRUE(browser->showFind.get());
}

// F3 and Shift+F3 go to the next and previous match from the field and from the page, and the
// field's own Ctrl+G and Shift+Ctrl+G do the same.
class FindBarKeys : public FindBarTest {
protected:
    // The display and the backend must be chosen before GTK starts, because GDK reads
    // `GDK_BACKEND` when it opens its display. Hence both come before the base suite's set-up.
    static void SetUpTestSuite() {
        ASSERT_TRUE(brenlo::testing::usePrivateDisplay());
        setenv("GDK_BACKEND", "x11", 1);
        FindBarTest::SetUpTestSuite();
    }
};

TEST_F(FindBarKeys, FunctionKeysAndTheFieldsKeysMoveThroughTheMatches) {
    ASSERT_TRUE(brenlo::testing::userInputAvailable());
    WebKitWebView* web = loadFruit();
    open();
    type("apple");
    struct Step {
        const char* keys;
        bool inPage;
        const char* selected;
    };
    // Each step expects a different match from the one before it, so a key that is swallowed
    // leaves the old id in place and fails. The first F3 starts the search itself, as nothing has
    // been searched for yet.
    for (Step step : {Step{"F3", false, "one"}, Step{"F3", false, "three"}, Step{"<Shift>F3", false, "one"},
                      Step{"<Control>g", false, "three"}, Step{"<Shift><Control>g", false, "one"},
                      Step{"F3", true, "three"}, Step{"<Shift>F3", true, "one"}}) {
        // Moves the focus out of the field, so the last two steps show that the keys work from the
        // page while the bar stays open.
        if (step.inPage) gtk_widget_grab_focus(GTK_WIDGET(web));
        ASSERT_TRUE(brenlo::testing::pressAccelerator(step.keys));
        EXPECT_TRUE(runUntil([&] { return selected(web) == step.selected; }))
            << step.keys << (step.inPage ? " in the page: " : ": ") << selected(web);
    }
}

}  // namespace

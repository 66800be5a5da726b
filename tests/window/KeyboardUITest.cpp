// The window with the keyboard alone, keys pressed through the X server: Tab and Shift+Tab leave
// the page at its ends into the window's own controls, F6 goes from part to part, and the arrow
// keys move along the tab strip.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/window/BrowserView.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/TabStrip.h"
#include "tests/support/GtkTest.h"
#include "tests/support/UserInput.h"
#include "tests/window/WindowFixture.h"

using namespace brenlo;
using brenlo::testing::pressAccelerator;
using brenlo::testing::pressKey;
using brenlo::testing::runUntil;

namespace {

constexpr const char* formPage = "<html><head><title>Form</title></head><body>"
                                 "<button id='first'>First</button> <a id='middle' href='#m'>Middle</a> "
                                 "<input id='last' value='Last'></body></html>";

class Keyboard : public brenlo::testing::WindowTest {
protected:
    static void SetUpTestSuite() {
        // Key events reach only a window that is really active.
        ASSERT_TRUE(brenlo::testing::usePrivateDisplay());
        setenv("GDK_BACKEND", "x11", 1);
        GtkTest::SetUpTestSuite();
    }

    void SetUp() override {
        server.page("/form", formPage);
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(runUntil([&] { return window->is_active(); }, 5000));
        tab = browser->current().get();
        tab->load(server.url("/form"));
        ASSERT_TRUE(runUntil([&] { return tab->web.get() && !tab->loading() && tab->title.get() == "Form"; }, 15000));
        ASSERT_TRUE(runUntil([&] { return pageView() && gtk_widget_get_mapped(pageView()); }));
    }

    GtkWidget* pageView() const { return tab && tab->web.get() ? GTK_WIDGET(tab->web.get().get()) : nullptr; }
    GtkWidget* focus() const { return gtk_root_get_focus(GTK_ROOT(root())); }
    // Whether the keyboard focus is `widget` or inside it.
    bool focusIn(GtkWidget* widget) const {
        GtkWidget* now = focus();
        return widget && now && (now == widget || gtk_widget_is_ancestor(now, widget));
    }
    std::string activeElement() const {
        return evaluate(tab->web.get().get(), "document.activeElement ? document.activeElement.id : ''");
    }
    // The keyboard on the page's element `id`, as a click there would leave it.
    void focusElement(const std::string& id) {
        gtk_widget_grab_focus(pageView());
        ASSERT_TRUE(runUntil([&] { return focus() == pageView(); }));
        evaluate(tab->web.get().get(), "document.getElementById('" + id + "').focus()");
        ASSERT_TRUE(runUntil([&] { return activeElement() == id; }));
    }
    std::string describeFocus() const {
        std::string out;
        for (GtkWidget* w = focus(); w; w = gtk_widget_get_parent(w))
            out += std::string(G_OBJECT_TYPE_NAME(w)) + "(" + gtk_widget_get_name(w) + ") < ";
        return out.empty() ? "nothing" : out;
    }
    BrowserView& view() const { return *dynamic_cast<BrowserView*>(window->get_child()); }
    TabStrip& strip() const { return *dynamic_cast<TabStrip*>(Glib::wrap(named("tab-strip"))); }
    GtkWidget* tabButton(size_t index) const { return GTK_WIDGET(strip().items().at(index)->button().gobj()); }

    std::shared_ptr<Tab> tab;
};

// Tab moves within the page, and past its last control it leaves for the window: into the side
// panel after it, or round to the top bar when no panel is open. Shift+Tab before the first
// control goes back to the navigation bar above the page.
TEST_F(Keyboard, TabLeavesThePageAtItsEnds) {
    struct Case {
        const char* what;
        bool panel;
        const char* from;
        const char* keys;
        const char* lands;
    };
    const std::vector<Case> cases = {
        {"Tab past the last control, Agents panel open", true, "last", "Tab", "agents-panel"},
        {"Tab past the last control, no panel", false, "last", "Tab", "top-bar-row"},
        {"Shift+Tab before the first control", false, "first", "<Shift>Tab", "navigation-bar"},
    };
    // Between its controls Tab stays in the page, in the page's own order.
    focusElement("first");
    ASSERT_TRUE(pressKey(GDK_KEY_Tab));
    EXPECT_TRUE(runUntil([&] { return activeElement() == "middle"; }, 5000)) << activeElement();
    ASSERT_TRUE(pressAccelerator("<Shift>Tab"));
    EXPECT_TRUE(runUntil([&] { return activeElement() == "first"; }, 5000));
    EXPECT_EQ(focus(), pageView());

    // A page that keeps Tab for itself keeps the keyboard.
    evaluate(tab->web.get().get(), "window.keepTab = e => { if (e.key === 'Tab') e.preventDefault(); };"
                                   "document.addEventListener('keydown', keepTab); 'ok'");
    focusElement("last");
    ASSERT_TRUE(pressKey(GDK_KEY_Tab));
    // The Escape after it passes through the same queue, so once it arrived the Tab was had.
    ASSERT_TRUE(pressKey(GDK_KEY_Escape));
    evaluate(tab->web.get().get(), "'settled'");
    EXPECT_EQ(focus(), pageView());
    EXPECT_EQ(activeElement(), "last");
    evaluate(tab->web.get().get(), "document.removeEventListener('keydown', keepTab); 'ok'");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        browser->showAgents = c.panel;
        ASSERT_TRUE(runUntil([&] { return (named("agents-panel") != nullptr) == c.panel; }));
        focusElement(c.from);
        ASSERT_TRUE(pressAccelerator(c.keys));
        EXPECT_TRUE(runUntil([&] { return focusIn(named(c.lands)); }, 5000))
            << "focus on " << describeFocus();
        EXPECT_TRUE(gtk_window_get_focus_visible(GTK_WINDOW(root())));
    }

    // Tab from the navigation bar goes back into the page, at its first control, and the next
    // key typed there is the page's: no Shift of the way out is still held in it.
    browser->showAgents = false;
    focusElement("first");
    ASSERT_TRUE(pressAccelerator("<Shift>Tab"));
    ASSERT_TRUE(runUntil([&] { return focusIn(named("navigation-bar")); }, 5000)) << describeFocus();
    // On through the bar's controls after the one it landed on, into the page.
    for (int step = 0; step < 15 && focus() != pageView(); ++step) {
        GtkWidget* before = focus();
        ASSERT_TRUE(pressKey(GDK_KEY_Tab));
        ASSERT_TRUE(runUntil([&] { return focus() != before; }, 5000)) << describeFocus();
    }
    ASSERT_EQ(focus(), pageView()) << describeFocus();
    EXPECT_TRUE(runUntil([&] { return activeElement() == "first"; }, 5000)) << activeElement();
    evaluate(tab->web.get().get(), "window.typed = ''; document.addEventListener('keydown', "
                                   "e => { window.typed += (e.shiftKey ? 'S+' : '') + e.key + ' '; }); 'ok'");
    ASSERT_TRUE(pressKey(GDK_KEY_x));
    auto typed = [&] { return evaluate(tab->web.get().get(), "window.typed"); };
    EXPECT_TRUE(runUntil([&] { return typed().find("x ") != std::string::npos; }, 5000)) << typed();
    EXPECT_EQ(typed().find("S+"), std::string::npos) << typed();
}

// F6 and Shift+F6 go round page, address field, tab strip and the open side panel, from
// wherever the keyboard is.
TEST_F(Keyboard, F6GoesFromPartToPart) {
    using Part = BrowserView::Part;
    browser->showAgents = true;
    ASSERT_TRUE(runUntil([&] { return named("agents-panel") != nullptr; }));
    focusElement("middle");
    struct Step {
        const char* keys;
        Part part;
    };
    const std::vector<Step> round = {
        {"F6", Part::address}, {"F6", Part::tabs},         {"F6", Part::panel},        {"F6", Part::page},
        {"<Shift>F6", Part::panel}, {"<Shift>F6", Part::tabs}, {"<Shift>F6", Part::address}, {"<Shift>F6", Part::page},
    };
    for (size_t i = 0; i < round.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": " + round[i].keys);
        ASSERT_TRUE(pressAccelerator(round[i].keys));
        EXPECT_TRUE(runUntil([&] { return view().focusedPart() == round[i].part; }, 5000));
    }
    EXPECT_EQ(focus(), pageView());
    // The tabs' stop is the current tab itself; the address field's is its text.
    ASSERT_TRUE(pressAccelerator("F6"));
    ASSERT_TRUE(runUntil([&] { return view().focusedPart() == Part::address; }, 5000));
    EXPECT_TRUE(GTK_IS_TEXT(focus()));
    ASSERT_TRUE(pressAccelerator("F6"));
    ASSERT_TRUE(runUntil([&] { return view().focusedPart() == Part::tabs; }, 5000));
    EXPECT_EQ(focus(), tabButton(0));

    // Without a side panel the round has three parts.
    browser->showAgents = false;
    ASSERT_TRUE(runUntil([&] { return named("agents-panel") == nullptr; }));
    ASSERT_TRUE(pressAccelerator("F6"));
    EXPECT_TRUE(runUntil([&] { return focus() == pageView(); }, 5000));
}

// In the strip the arrow keys move between tabs without selecting them; Return or Space selects.
TEST_F(Keyboard, ArrowsMoveAlongTheStrip) {
    auto second = browser->newTab(std::nullopt, TabKind::personal, Select::no);
    auto third = browser->newTab(std::nullopt, TabKind::personal, Select::no);
    ASSERT_TRUE(runUntil([&] { return strip().items().size() == 3; }));
    gtk_widget_grab_focus(tabButton(0));
    ASSERT_TRUE(runUntil([&] { return focus() == tabButton(0); }));
    const std::vector<std::pair<unsigned, size_t>> moves = {
        {GDK_KEY_Right, 1}, {GDK_KEY_Right, 2}, {GDK_KEY_Right, 2}, {GDK_KEY_Left, 1},
        {GDK_KEY_Home, 0},  {GDK_KEY_End, 2},   {GDK_KEY_Left, 1},  {GDK_KEY_Left, 0},
    };
    for (size_t i = 0; i < moves.size(); ++i) {
        SCOPED_TRACE("move " + std::to_string(i));
        ASSERT_TRUE(pressKey(moves[i].first));
        EXPECT_TRUE(runUntil([&] { return focus() == tabButton(moves[i].second); }, 5000));
    }
    EXPECT_EQ(browser->current().get(), tab);

    // Selecting hands the keyboard to the selected tab's page, as a click does.
    for (auto [key, selected] : {std::pair{GDK_KEY_Return, third}, std::pair{GDK_KEY_space, second}}) {
        size_t index = selected == third ? 2 : 1;
        gtk_widget_grab_focus(tabButton(index));
        ASSERT_TRUE(runUntil([&] { return focus() == tabButton(index); }));
        ASSERT_TRUE(pressKey(key));
        EXPECT_TRUE(runUntil([&] { return browser->current().get() == selected; }, 5000));
    }
}

}  // namespace

// A browser window as keyboard and screen-reader users meet it: the keyboard focus shows a ring,
// every button that shows only a symbol has a name, a switch is named once, and every switch and
// check box can be toggled the way assistive technologies toggle them.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/window/BadgeMenu.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/NavigationBar.h"
#include "Brenlo/window/TabStrip.h"
#include "tests/support/GtkTest.h"
#include "tests/support/UserInput.h"
#include "tests/window/WindowFixture.h"

using namespace brenlo;
using brenlo::testing::findNamed;
using brenlo::testing::settle;
using brenlo::testing::runUntil;

namespace {

// Every widget under `root` (itself included) for which `wanted` holds, in tree order.
std::vector<GtkWidget*> widgetsUnder(GtkWidget* root, const std::function<bool(GtkWidget*)>& wanted) {
    std::vector<GtkWidget*> found;
    if (wanted(root)) found.push_back(root);
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        for (GtkWidget* inner : widgetsUnder(child, wanted)) found.push_back(inner);
    return found;
}

bool showsText(GtkWidget* root) {
    return !widgetsUnder(root, [](GtkWidget* w) {
                return GTK_IS_LABEL(w) && *gtk_label_get_text(GTK_LABEL(w));
            }).empty();
}

std::string describe(GtkWidget* widget) {
    const char* tooltip = gtk_widget_get_tooltip_text(widget);
    return std::string(G_OBJECT_TYPE_NAME(widget)) + " \"" + (tooltip ? tooltip : "") + "\"";
}

class Accessibility : public brenlo::testing::WindowTest {
protected:
    static void SetUpTestSuite() {
        // The focus and its ring need a window that is really active.
        ASSERT_TRUE(brenlo::testing::usePrivateDisplay());
        setenv("GDK_BACKEND", "x11", 1);
        // GTK's own backend for tests keeps what widgets tell assistive technologies, without a
        // bus (with none at all GTK keeps nothing to look at).
        setenv("GTK_A11Y", "test", 1);
        GtkTest::SetUpTestSuite();
    }

    void SetUp() override {
        server.page("/a", "<html><head><title>A</title></head><body><h1>Page A</h1></body></html>");
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(runUntil([&] { return window->is_active(); }, 5000));
        // A second tab with a page, the find bar and the Agents panel: every kind of control shows.
        auto page = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
        page->load(server.url("/a"));
        ASSERT_TRUE(runUntil([&] { return !page->loading() && page->web.get(); }, 15000));
        browser->showFind = true;
        browser->showAgents = true;
        ASSERT_TRUE(runUntil([&] { return named("agents-panel") && named("find-field"); }));
        settle();
    }
    void TearDown() override {
        if (session.enabled.get()) session.agents->setAccess(false);
        WindowTest::TearDown();
    }

    TabStrip& strip() const {
        auto found =
            widgetsUnder(root(), [](GtkWidget* w) { return dynamic_cast<TabStrip*>(Glib::wrap(w)) != nullptr; });
        return *dynamic_cast<TabStrip*>(Glib::wrap(found.at(0)));
    }
    // The buttons of the window's own making (GTK's window controls name themselves).
    std::vector<GtkWidget*> ourButtons() const {
        return widgetsUnder(root(), [](GtkWidget* w) {
            return (GTK_IS_BUTTON(w) || GTK_IS_MENU_BUTTON(w)) && !gtk_widget_get_ancestor(w, GTK_TYPE_WINDOW_CONTROLS);
        });
    }
};

// A button that shows only a symbol is read out by its tooltip's words, without the shortcut.
TEST_F(Accessibility, EveryButtonShowingOnlyASymbolIsNamedByItsTooltip) {
    int checked = 0;
    for (GtkWidget* button : ourButtons()) {
        const char* tooltip = gtk_widget_get_tooltip_text(button);
        if (!tooltip || showsText(button)) continue;
        ++checked;
        std::string words = std::string(tooltip).substr(0, std::string(tooltip).find("  "));
        // The passkey button goes by the name its tooltip's longer texts are about.
        if (words == NavigationBar::passkeyHelp || words == NavigationBar::passkeyUnavailableHelp)
            words = NavigationBar::passkeyLabel;
        // The bell's tooltip says what it does, its name what it holds.
        if (words == BadgeMenu::tooltip) words = BadgeMenu::accessibleLabel;
        ASSERT_TRUE(gtk_test_accessible_has_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL))
            << describe(button) << " has no name";
        char* wrong =
            gtk_test_accessible_check_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, words.c_str());
        EXPECT_EQ(wrong, nullptr) << describe(button) << ": " << (wrong ? wrong : "");
        g_free(wrong);
    }
    // Back, forward, reload, the star, Bookmarks, More, the tabs' close buttons, New Tab, the find
    // bar's three and the panel's close button, among others.
    EXPECT_GE(checked, 12);
}

// A switch with a label beside it is named by that label only, or it is read out twice.
TEST_F(Accessibility, EverySwitchIsNamedOnce) {
    auto switches = widgetsUnder(root(), [](GtkWidget* w) { return GTK_IS_SWITCH(w); });
    ASSERT_FALSE(switches.empty());
    for (GtkWidget* toggle : switches) {
        bool own = gtk_test_accessible_has_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL);
        bool labelled = gtk_test_accessible_has_relation(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
        EXPECT_TRUE(own != labelled) << gtk_widget_get_name(toggle) << (own ? " has two names" : " has no name");
    }
    GtkWidget* access = named("agent-access");
    ASSERT_TRUE(access);
    auto labels = widgetsUnder(gtk_widget_get_parent(access), [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "Agent access";
    });
    ASSERT_EQ(labels.size(), 1u);
    char* wrong = gtk_test_accessible_check_relation(GTK_ACCESSIBLE(access), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                                     labels[0], nullptr);
    EXPECT_EQ(wrong, nullptr) << (wrong ? wrong : "");
    g_free(wrong);
}

// Assistive technologies toggle a switch by activating it; of a check box GTK offers them only
// the actions of the box itself.
TEST_F(Accessibility, EverySwitchAndCheckBoxCanBeToggledByAnAssistiveTechnology) {
    auto toggles = widgetsUnder(root(), [](GtkWidget* w) {
        return (GTK_IS_SWITCH(w) || GTK_IS_CHECK_BUTTON(w)) && gtk_widget_is_sensitive(w) && gtk_widget_get_mapped(w);
    });
    ASSERT_GE(toggles.size(), 2u) << "the access switch and the disk cache switch";
    for (GtkWidget* toggle : toggles) {
        auto active = [&] {
            return GTK_IS_SWITCH(toggle) ? gtk_switch_get_active(GTK_SWITCH(toggle))
                                         : gtk_check_button_get_active(GTK_CHECK_BUTTON(toggle));
        };
        bool before = active();
        for (int flip = 0; flip < 2; ++flip) {
            if (GTK_IS_SWITCH(toggle)) {
                gtk_widget_activate(toggle);
            } else {
                const char* action = gtk_actionable_get_action_name(GTK_ACTIONABLE(toggle));
                ASSERT_TRUE(action) << gtk_widget_get_name(toggle) << " offers no action to toggle it";
                gtk_widget_activate_action_variant(toggle, action, nullptr);
            }
            bool wanted = flip == 0 ? !before : before;
            EXPECT_TRUE(runUntil([&] { return active() == wanted; }, 3000)) << gtk_widget_get_name(toggle);
        }
    }
}

// The keyboard's place shows: each control draws GTK's ring around itself once focused.
TEST_F(Accessibility, TheKeyboardFocusShowsARing) {
    auto& tabs = strip();
    std::vector<std::pair<std::string, GtkWidget*>> controls = {
        {"tab", GTK_WIDGET(tabs.items()[0]->button().gobj())},
        {"tab close button", GTK_WIDGET(tabs.items()[0]->closeButton().gobj())},
        {"new tab button", GTK_WIDGET(tabs.addButton().gobj())},
        {"Agents button", named("agents-button")},
        {"access switch", named("agent-access")},
        {"disk cache switch", named("agent-cache")},
    };
    for (auto& [what, control] : controls) {
        ASSERT_TRUE(control) << what;
        // Focus somewhere else first: the page, which draws no ring of GTK's.
        gtk_widget_grab_focus(GTK_WIDGET(browser->current().get()->web.get().get()));
        settle();
        // Drawn by the part of the window that holds it: the top bar or the panel.
        GtkWidget* holder = gtk_widget_get_ancestor(control, GTK_TYPE_HEADER_BAR);
        if (!holder) holder = named("agents-panel");
        auto before = render(*Glib::wrap(holder));
        ASSERT_GT(before.width, 0) << what;
        ASSERT_TRUE(gtk_widget_grab_focus(control)) << what;
        gtk_window_set_focus_visible(GTK_WINDOW(root()), TRUE);
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(control, holder, &bounds)) << what;
        // The ring lies along the control's edge, a little inside or outside it.
        int left = std::max(0, static_cast<int>(bounds.origin.x) - 4);
        int top = std::max(0, static_cast<int>(bounds.origin.y) - 4);
        int right = std::min(before.width, static_cast<int>(bounds.origin.x + bounds.size.width) + 4);
        int bottom = std::min(before.height, static_cast<int>(bounds.origin.y + bounds.size.height) + 4);
        int changed = 0;
        // The theme fades the ring in.
        runUntil(
            [&] {
                auto after = render(*Glib::wrap(holder));
                changed = 0;
                if (after.width != before.width || after.height != before.height) return false;
                for (int y = top; y < bottom; ++y)
                    for (int x = left; x < right; ++x) changed += before.at(x, y) != after.at(x, y);
                return changed > static_cast<int>(bounds.size.width + bounds.size.height);
            },
            2000);
        EXPECT_GT(changed, static_cast<int>(bounds.size.width + bounds.size.height)) << what << " shows no ring";
    }
    saveScreenshot(*window, "keyboard-focus");
}

}  // namespace

// Badges in the window: the strip's red badges, the bell's rows across windows (titles included),
// the website badges switch hiding both while the counts stay, and one run of attention events
// after each of which the strips, the bells, the dock and the notifications agree.

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/window/BadgeMenu.h"
#include "Brenlo/window/TabBadge.h"
#include "Brenlo/window/TabStripItem.h"
#include "tests/support/MainLoop.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo::testing {

namespace {

// Appends every widget called `name` in tree order, a parent before its children. Hidden widgets
// are found too, so callers that want only what shows must filter, and `out` is not cleared first.
void collect(GtkWidget* root, const char* name, std::vector<GtkWidget*>& out) {
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) out.push_back(root);
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        collect(child, name, out);
}

// The strip's badges that show, in tree order, so a test can index them by tab. The test is the
// badge's own visible flag, which says nothing about whether its ancestors are visible.
std::vector<TabBadge*> shownBadges(Gtk::Widget& window) {
    std::vector<GtkWidget*> found;
    collect(window.gobj(), "tab-badge", found);
    std::vector<TabBadge*> shown;
    for (GtkWidget* widget : found)
        if (gtk_widget_get_visible(widget)) shown.push_back(dynamic_cast<TabBadge*>(Glib::wrap(widget)));
    return shown;
}

// The first bell under the window, or null if there is none. A hidden bell is returned as well,
// which lets tests ask whether it is visible.
BadgeMenu* bellOf(Gtk::Widget& window) {
    std::vector<GtkWidget*> found;
    collect(window.gobj(), "badge-menu-button", found);
    return found.empty() ? nullptr : dynamic_cast<BadgeMenu*>(Glib::wrap(found.front()));
}

// The rows of the bell: each section's first label, then its submenus' labels.
std::vector<std::string> rows(const Glib::RefPtr<Gio::Menu>& menu) {
    // Looks exactly one level down: items of the top menu that link to no section add nothing, and
    // menus linked from a section's items are not entered. labelsIn below is the one that descends
    // all the way.
    std::vector<std::string> out;
    for (int i = 0; i < menu->get_n_items(); ++i) {
        auto section = menu->get_item_link(i, Gio::MenuModel::Link::SECTION);
        if (!section) continue;
        for (int j = 0; j < section->get_n_items(); ++j) {
            auto label = section->get_item_attribute(j, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING);
            out.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
        }
    }
    return out;
}

// Every label in `model` and the menus it links to, depth first.
void labelsIn(const Glib::RefPtr<Gio::MenuModel>& model, std::vector<std::string>& out) {
    for (int i = 0; i < model->get_n_items(); ++i) {
        auto label = model->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING);
        // An item that merely links to a section may carry no label, so a missing one is passed
        // over and its links are still followed.
        if (label) out.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
        for (auto link : {Gio::MenuModel::Link::SECTION, Gio::MenuModel::Link::SUBMENU})
            if (auto linked = model->get_item_link(i, link)) labelsIn(linked, out);
    }
}

}  // namespace

class BadgesInWindow : public BrowserWindowsTest {};

// The badge state is written straight into WebsiteBadges, with no page involved. The strip must
// show its own window's tabs only, while the bell of the first window lists the tabs of both.
TEST_F(BadgesInWindow, StripBadgesAndTheBellFollowEveryWindowsTabs) {
    session.showWebsiteBadges = true;
    auto* first = openWindow();
    auto dotted = first->browser()->current().get();
    dotted->title = std::string("Dotted");
    WebsiteBadges::of(*dotted).badgeOrigin = std::string("https://a.example");
    // A value of -1 stands for a dot without a number: the strip speaks the dot's label and the
    // bell's row starts with a bullet.
    WebsiteBadges::of(*dotted).badgeValue = -1;
    auto busy = first->browser()->newTab(std::nullopt, TabKind::personal, Select::no);
    busy->title = std::string("Busy");
    WebsiteBadges::of(*busy).badgeOrigin = std::string("https://b.example");
    // One past the largest number written out, so strip and bell show "99+" while the stored value
    // stays 100.
    WebsiteBadges::of(*busy).badgeValue = 100;
    auto* second = openWindow();
    auto asking = second->browser()->current().get();
    asking->title = std::string("Asking");
    WebsiteBadges::of(*asking).badgeOrigin = std::string("https://c.example");
    // No badge value is set on this tab: the single pending decision alone gives it the "1" in the
    // bell's row.
    WebsiteBadges::of(*asking).decisions = {std::make_shared<WebsiteDecision>(*asking, "pay-1", "Pay", std::nullopt, "D", nullptr)};
    settle();

    // Two, not three: the asking tab's badge is in the second window's strip.
    auto badges = shownBadges(*first);
    ASSERT_EQ(badges.size(), 2u);
    EXPECT_EQ(badges[0]->accessibleLabel(), TabBadge::dotAccessibleLabel);
    EXPECT_EQ(badges[1]->accessibleLabel(), "99+ notifications");
    EXPECT_LE(badges[0]->get_width(), TabBadge::dotSize + 2) << "a dot keeps its size";
    EXPECT_GE(badges[1]->get_height(), TabBadge::minimumSize);

    BadgeMenu* bell = bellOf(*first);
    ASSERT_TRUE(bell);
    EXPECT_TRUE(bell->get_visible());
    // Rows go window by window in tab order, and a tab's decisions come right after its own row,
    // here "Pay · pay-1" below the asking tab.
    EXPECT_EQ(rows(bell->menu()),
              (std::vector<std::string>{"\u2022  Dotted — https://a.example", "99+  Busy — https://b.example",
                                        "1  Asking — https://c.example", "Pay · pay-1"}));
    // The application menu carries the dock menu's rows.
    std::vector<std::string> menuLabels;
    // The application menu holds much else, so the expected labels are searched for one by one
    // instead of comparing the whole list. Its badge rows leave out the tab's title and put three
    // spaces after the count, where the bell puts two.
    labelsIn(commands().menu(), menuLabels);
    for (const char* expected : {"Needs Attention", "99+   https://b.example", "Pay · pay-1", "Approve…"})
        EXPECT_NE(std::find(menuLabels.begin(), menuLabels.end(), expected), menuLabels.end()) << expected;

    bell->popup();
    GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(bell->gobj()));
    ASSERT_TRUE(popover);
    // The popover is a surface of its own that appears some time after popup(), so the screenshot
    // has to wait for it and is handed it by name.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(popover)); }));
    settle();
    // A tab with a dot, one with "99+", and the bell's rows open over the window.
    auto shot = saveScreenshot(*first, {GTK_WIDGET(popover)}, "badges-and-bell");
    EXPECT_FALSE(shot.empty());
    bell->popdown();

    // Switching off must only hide. The value of 100 is read back while nothing shows, and
    // switching on again brings both badges back without any badge being written anew.
    session.showWebsiteBadges = false;
    settle();
    EXPECT_TRUE(shownBadges(*first).empty());
    EXPECT_FALSE(bell->get_visible());
    EXPECT_EQ(WebsiteBadges::of(*busy).badgeValue.get(), 100) << "the counts stay";
    session.showWebsiteBadges = true;
    settle();
    EXPECT_EQ(shownBadges(*first).size(), 2u);
    EXPECT_TRUE(bell->get_visible());
}

}  // namespace brenlo::testing

namespace brenlo::testing {

// Titles and site ids come from pages: their underscores show as written, never taken for the
// marks of access keys.
TEST_F(BadgesInWindow, MenuRowsShowUnderscoresAsWritten) {
    // Underscores are put in the title, the decision's id and its title, the three texts that
    // reach a menu row.
    session.showWebsiteBadges = true;
    auto* window = openWindow();
    auto tab = window->browser()->current().get();
    tab->title = std::string("my_inbox");
    auto& badges = WebsiteBadges::of(*tab);
    badges.badgeOrigin = std::string("https://a.example");
    badges.badgeValue = 2;
    badges.decisions = {std::make_shared<WebsiteDecision>(*tab, "pay_1", "Pay_now", std::nullopt, "D", nullptr)};
    BadgeMenu* bell = nullptr;
    // The bell is looked up in each round, so once this succeeds the pointer is set and the bell
    // is visible, ready to be opened.
    ASSERT_TRUE(runUntil([&] {
        bell = bellOf(*window);
        return bell && bell->get_visible();
    }));
    bell->popup();
    GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(bell->gobj()));
    ASSERT_TRUE(popover);
    std::vector<std::string> shown;
    auto showing = [&](const std::string& text) { return std::find(shown.begin(), shown.end(), text) != shown.end(); };
    // Reads the labels from the open popover's widgets, not from the menu model, because what
    // counts here is the text as drawn. The popover fills after popup(), hence the polling. The
    // tab's row says 2: its one decision is not added to the badge value.
    EXPECT_TRUE(runUntil([&] {
        shown = labelsIn(GTK_WIDGET(popover));
        return showing("2  my_inbox — https://a.example") && showing("Pay_now · pay_1");
    })) << ::testing::PrintToString(shown);
    bell->popdown();

    // The application menu's attention rows are as literal.
    std::vector<std::string> menuLabels;
    labelsIn(commands().menu(), menuLabels);
    // This is the model's text, before GTK draws it. In a label with access keys a doubled
    // underscore draws as a single one, so "Pay__now · pay__1" appears as "Pay_now · pay_1".
    EXPECT_NE(std::find(menuLabels.begin(), menuLabels.end(), "Pay__now · pay__1"), menuLabels.end())
        << ::testing::PrintToString(menuLabels);
}

// After the first settle() no main loop runs between a change and its check, so the bell's menu
// has to be up to date as soon as the title or the badge value is set.
TEST_F(BadgesInWindow, TheBellsRowsFollowATitleThatAloneChanges) {
    session.showWebsiteBadges = true;
    auto* window = openWindow();
    auto tab = window->browser()->current().get();
    tab->title = std::string("Inbox");
    WebsiteBadges::of(*tab).badgeOrigin = std::string("https://a.example");
    WebsiteBadges::of(*tab).badgeValue = 3;
    // Has no badge at first, so it stands for the tabs the bell must ignore; it gets one at the
    // end of the test.
    auto quiet = window->browser()->newTab(std::nullopt, TabKind::personal, Select::no);
    settle();
    BadgeMenu* bell = bellOf(*window);
    ASSERT_TRUE(bell);
    ASSERT_EQ(rows(bell->menu()), (std::vector<std::string>{"3  Inbox — https://a.example"}));

    // No badge is written: only the title moves, as a page's own title does.
    tab->title = std::string("Inbox (4 unread)");
    EXPECT_EQ(rows(bell->menu()), (std::vector<std::string>{"3  Inbox (4 unread) — https://a.example"}));
    // A tab the bell does not list changes nothing, and a tab that leaves the bell is let go of.
    quiet->title = std::string("Elsewhere");
    EXPECT_EQ(rows(bell->menu()), (std::vector<std::string>{"3  Inbox (4 unread) — https://a.example"}));
    // Zero means no badge and takes the row away. The title change after it must not bring the row
    // back.
    WebsiteBadges::of(*tab).badgeValue = 0;
    tab->title = std::string("Read");
    EXPECT_TRUE(rows(bell->menu()).empty());
    // A tab that enters the bell later must have its title followed from then on: the row shows
    // "Waiting", set after the badge.
    WebsiteBadges::of(*quiet).badgeOrigin = std::string("https://b.example");
    WebsiteBadges::of(*quiet).badgeValue = -1;
    quiet->title = std::string("Waiting");
    EXPECT_EQ(rows(bell->menu()), (std::vector<std::string>{"\u2022  Waiting — https://b.example"}));
}

}  // namespace brenlo::testing

namespace brenlo::testing {

namespace {

// Finds the items by their C++ type, not by widget name, and in tree order, which gives the tabs
// in the order of the strip.
void collectItems(GtkWidget* root, std::vector<TabStripItem*>& out) {
    if (auto* item = dynamic_cast<TabStripItem*>(Glib::wrap(root))) out.push_back(item);
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        collectItems(child, out);
}

// What the strip of `window` shows: each badged tab's title with its badge's spoken label.
std::vector<std::pair<std::string, std::string>> stripBadges(Gtk::Widget& window) {
    std::vector<TabStripItem*> items;
    collectItems(window.gobj(), items);
    std::vector<std::pair<std::string, std::string>> out;
    for (TabStripItem* item : items) {
        std::vector<GtkWidget*> found;
        // The search starts at the item, not the window, so a badge is always paired with the
        // title of its own tab.
        collect(GTK_WIDGET(item->gobj()), "tab-badge", found);
        // Tabs without a visible badge are left out, so an empty result means that the strip shows
        // no badge at all.
        if (found.empty() || !gtk_widget_get_visible(found.front())) continue;
        out.emplace_back(item->tab()->title.get(),
                         dynamic_cast<TabBadge*>(Glib::wrap(found.front()))->accessibleLabel());
    }
    return out;
}

}  // namespace

// One run of attention events over two windows. After every event the tab strips, every
// window's bell, the dock's label and the notifications left posted must tell the same story.
TEST_F(BadgesInWindow, StripsBellsDockAndNotificationsAgreeAfterEveryEvent) {
    // Notifications are caught in a map instead of reaching the desktop, and time moves only when
    // the test says so. The steps build on one another: each expectation describes the state after
    // all events so far, so moving or dropping a step changes those that follow.
    session.showWebsiteBadges = true;
    session.showDockBadges = true;
    ManualClock clock;
    auto& notes = session.notifications();
    notes.clock = &clock;
    notes.available = [] { return true; };
    // Asks the real windows, so which of them has the focus decides whether a badge is announced.
    notes.applicationActive = [] {
        auto windows = browserWindows();
        return std::any_of(windows.begin(), windows.end(), [](auto* w) { return w->is_active(); });
    };
    // What is posted and not withdrawn, by id, as the title of the tab it named when posted.
    std::map<std::string, std::string> posted;
    // Filled only after the windows are open; the lambdas hold it by reference and see the tabs
    // then.
    std::vector<std::shared_ptr<Tab>> all;
    // Turns a notification's id into something readable: a tab's own gives "a2", a decision's
    // gives "a1 asks". An id that fits neither becomes "unknown ...", which no step expects, so it
    // shows up as a failure.
    auto owner = [&](const std::string& id) {
        for (const auto& tab : all) {
            if (SmartNotifications::idPrefix + tab->id == id) return tab->title.get();
            for (const auto& decision : WebsiteBadges::of(*tab).decisions.get())
                if (SmartNotifications::idPrefix + decision->id == id) return tab->title.get() + " asks";
        }
        return std::string("unknown ") + id;
    };
    // The first function posts, the second withdraws. Posting an id again replaces its entry, and
    // withdrawing one that is not there does nothing.
    notes.poster = {[&](const SmartNotifications::Notification& n) { posted[n.id] = owner(n.id); },
                    [&](const std::string& id) { posted.erase(id); }};
    // The windows close after the test, and their tabs' badges go to the session's own clock.
    struct Restore {
        // Declared after the clock, the map and the lambdas, so it is destroyed before them, also
        // when an ASSERT ends the test early. Otherwise the session would keep a pointer and
        // references to locals that are gone.
        SmartNotifications& notes;
        ~Restore() {
            notes.clock = &Clock::shared();
            notes.poster = {};
        }
    } restore{notes};
    notes.setEnabled(true);
    // With notifications off nothing would be posted, and the steps would fail one after another
    // for the same reason.
    ASSERT_TRUE(notes.enabled.get());

    auto* first = openWindow();
    auto a1 = first->browser()->current().get();
    auto a2 = first->browser()->newTab(std::nullopt, TabKind::personal, Select::no);
    // Opened last, so this is the key window the steps speak of: b1 is in front of the user, while
    // a1 is the front tab of a window without the focus.
    auto* second = openWindow();
    auto b1 = second->browser()->current().get();
    auto b2 = second->browser()->newTab(std::nullopt, TabKind::personal, Select::no);
    all = {a1, a2, b1, b2};
    for (const auto& tab : all) {
        // The titles serve as keys further down. They must differ from one another and contain no
        // space, because the text up to the first space is taken as the tab's title.
        tab->title = tab == a1 ? "a1" : tab == a2 ? "a2" : tab == b1 ? "b1" : "b2";
        WebsiteBadges::of(*tab).badgeOrigin = "https://" + tab->title.get() + ".example";
    }
    // In the same order as the entries of Step::strips, which are matched by index.
    std::vector<BrowserWindow*> windows{first, second};

    using Badges = std::vector<std::pair<std::string, std::string>>;
    struct Step {
        const char* event;
        std::function<void()> run;
        // Per window, in tab order: title and the badge's spoken label.
        std::vector<Badges> strips;
        // No value means that the dock shows no label, which is not the same as a label of "0".
        std::optional<std::string> dock;
        // Compared as a whole, so a notification that should have been withdrawn fails the step
        // just like one that is missing.
        std::set<std::string> notified;
    };
    auto dot = std::string(TabBadge::dotAccessibleLabel);
    auto count = [](const char* label) { return std::string(label) + TabBadge::countSuffix; };
    auto ask = [&](const std::shared_ptr<Tab>& tab) {
        WebsiteBadges::of(*tab).decisions = {std::make_shared<WebsiteDecision>(*tab, "sign-1", "Sign", std::nullopt, "D", nullptr)};
    };
    // The dock adds up the counts of both windows. It starts at 3 for a2, stays 3 because a dot
    // adds nothing, becomes 5 with b1's 2, falls to 3 when a2 drops to 1, and is 4 while a1's
    // request is open. Notifications follow a different rule: b1 never gets one, a2 keeps its own
    // when its count falls, and switching website badges off withdraws them all until they are
    // switched on again.
    std::vector<Step> steps = {
        {"a badge rises on a background tab",
         [&] { WebsiteBadges::of(*a2).badgeValue = 3; },
         {{{"a2", count("3")}}, {}},
         "3",
         {"a2"}},
        {"a dot on a background tab of the other window",
         [&] { WebsiteBadges::of(*b2).badgeValue = -1; },
         {{{"a2", count("3")}}, {{"b2", dot}}},
         "3",
         {"a2", "b2"}},
        {"the tab in front of the key window counts without a notification",
         [&] { WebsiteBadges::of(*b1).badgeValue = 2; },
         {{{"a2", count("3")}}, {{"b1", count("2")}, {"b2", dot}}},
         "5",
         {"a2", "b2"}},
        {"a badge falls but stays",
         [&] { WebsiteBadges::of(*a2).badgeValue = 1; },
         {{{"a2", count("1")}}, {{"b1", count("2")}, {"b2", dot}}},
         "3",
         {"a2", "b2"}},
        {"a request is raised in the other window's front tab",
         [&] { ask(a1); },
         {{{"a1", count("1")}, {"a2", count("1")}}, {{"b1", count("2")}, {"b2", dot}}},
         "4",
         {"a1 asks", "a2", "b2"}},
        {"the request is withdrawn",
         [&] { WebsiteBadges::of(*a1).decisions = std::vector<std::shared_ptr<WebsiteDecision>>{}; },
         {{{"a2", count("1")}}, {{"b1", count("2")}, {"b2", dot}}},
         "3",
         {"a2", "b2"}},
        {"website badges off", [&] { session.showWebsiteBadges = false; }, {{}, {}}, std::nullopt, {}},
        {"website badges on again",
         [&] { session.showWebsiteBadges = true; },
         {{{"a2", count("1")}}, {{"b1", count("2")}, {"b2", dot}}},
         "3",
         {"a2", "b2"}},
        {"dock badges off",
         [&] { session.showDockBadges = false; },
         {{{"a2", count("1")}}, {{"b1", count("2")}, {"b2", dot}}},
         std::nullopt,
         {"a2", "b2"}},
        {"a badged tab is closed",
         [&] { first->browser()->close(a2, ClosedBy::user); },
         {{}, {{"b1", count("2")}, {"b2", dot}}},
         std::nullopt,
         {"b2"}},
        {"dock badges on again",
         [&] { session.showDockBadges = true; },
         {{}, {{"b1", count("2")}, {"b2", dot}}},
         "2",
         {"b2"}},
        {"the last badge of a window goes",
         [&] { WebsiteBadges::of(*b2).badgeValue = 0; },
         {{}, {{"b1", count("2")}}},
         "2",
         {}},
    };

    for (const auto& step : steps) {
        // Puts the event's name in front of the failures of this round, as the checks are the same
        // for every step.
        SCOPED_TRACE(step.event);
        // Past the throttle, so each notification follows its own event.
        clock.advance(SmartNotifications::throttleSeconds + 1);
        step.run();
        // Strips, bells, dock and notifications may each catch up in the main loop, so nothing is
        // compared before it has run.
        settle();

        // The bell's expected rows are built from what the strips show, not written out per step,
        // so a disagreement between the two is caught directly.
        std::vector<std::string> bellRows;
        std::vector<std::string> badged;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            auto shown = stripBadges(*windows[i]);
            EXPECT_EQ(shown, step.strips[i]) << "strip of window " << i;
            for (const auto& [title, label] : shown) {
                badged.push_back(title);
                // Dereferenced without a check: every title in these strips is one of the four
                // given above.
                auto tab = *std::find_if(all.begin(), all.end(), [&](auto& t) { return t->title.get() == title; });
                bellRows.push_back(WebsiteBadges::label(WebsiteBadges::visibleBadge(*tab)) + "  " + title + " — " +
                                   *WebsiteBadges::of(*tab).badgeOrigin.get());
                for (const auto& decision : WebsiteBadges::of(*tab).decisions.get())
                    bellRows.push_back(decision->title + " · " + decision->siteID);
            }
        }
        // Both bells are held against the same list, since a bell shows the badged tabs of all
        // windows and not just its own. With nothing badged the list is empty and the bell must be
        // hidden.
        for (auto* window : windows) {
            BadgeMenu* bell = bellOf(*window);
            ASSERT_TRUE(bell);
            EXPECT_EQ(bell->get_visible(), !badged.empty());
            EXPECT_EQ(rows(bell->menu()), bellRows) << "the bell lists what the strips show";
        }
        EXPECT_EQ(session.dockLabel.get(), step.dock);
        std::set<std::string> notified;
        for (const auto& [id, title] : posted) notified.insert(title);
        EXPECT_EQ(notified, step.notified);
        for (const auto& title : notified) {
            // "a1 asks" gives "a1". In a plain "a2" no space is found, and substr then takes the
            // whole text.
            std::string tab = title.substr(0, title.find(' '));
            // Holds in one direction only: a notification needs a badge to lead to, but a badge
            // such as b1's may have no notification.
            EXPECT_NE(std::find(badged.begin(), badged.end(), tab), badged.end()) << title << " has no badge to show";
        }
    }
}

}  // namespace brenlo::testing

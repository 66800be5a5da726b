// Badges in the window: the strip's red badges, the bell's rows across windows, and the website
// badges switch hiding both while the counts stay.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/window/BadgeMenu.h"
#include "Brenlo/window/TabBadge.h"
#include "tests/support/MainLoop.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo::testing {

namespace {

void collect(GtkWidget* root, const char* name, std::vector<GtkWidget*>& out) {
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) out.push_back(root);
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        collect(child, name, out);
}

std::vector<TabBadge*> shownBadges(Gtk::Widget& window) {
    std::vector<GtkWidget*> found;
    collect(window.gobj(), "tab-badge", found);
    std::vector<TabBadge*> shown;
    for (GtkWidget* widget : found)
        if (gtk_widget_get_visible(widget)) shown.push_back(dynamic_cast<TabBadge*>(Glib::wrap(widget)));
    return shown;
}

BadgeMenu* bellOf(Gtk::Widget& window) {
    std::vector<GtkWidget*> found;
    collect(window.gobj(), "badge-menu-button", found);
    return found.empty() ? nullptr : dynamic_cast<BadgeMenu*>(Glib::wrap(found.front()));
}

// The rows of the bell: each section's first label, then its submenus' labels.
std::vector<std::string> rows(const Glib::RefPtr<Gio::Menu>& menu) {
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
        if (label) out.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
        for (auto link : {Gio::MenuModel::Link::SECTION, Gio::MenuModel::Link::SUBMENU})
            if (auto linked = model->get_item_link(i, link)) labelsIn(linked, out);
    }
}

}  // namespace

class BadgesInWindow : public BrowserWindowsTest {};

TEST_F(BadgesInWindow, StripBadgesAndTheBellFollowEveryWindowsTabs) {
    session.showWebsiteBadges = true;
    auto* first = openWindow();
    auto dotted = first->browser()->current().get();
    dotted->title = std::string("Dotted");
    dotted->badgeOrigin = std::string("https://a.example");
    dotted->badgeValue = -1;
    auto busy = first->browser()->newTab(std::nullopt, TabKind::personal, Select::no);
    busy->title = std::string("Busy");
    busy->badgeOrigin = std::string("https://b.example");
    busy->badgeValue = 100;
    auto* second = openWindow();
    auto asking = second->browser()->current().get();
    asking->title = std::string("Asking");
    asking->badgeOrigin = std::string("https://c.example");
    asking->decisions = {std::make_shared<WebsiteDecision>(*asking, "pay-1", "Pay", std::nullopt, "D", nullptr)};
    runFor(100);

    auto badges = shownBadges(*first);
    ASSERT_EQ(badges.size(), 2u);
    EXPECT_EQ(badges[0]->accessibleLabel(), TabBadge::dotAccessibleLabel);
    EXPECT_EQ(badges[1]->accessibleLabel(), "99+ notifications");
    EXPECT_LE(badges[0]->get_width(), TabBadge::dotSize + 2) << "a dot keeps its size";
    EXPECT_GE(badges[1]->get_height(), TabBadge::minimumSize);

    BadgeMenu* bell = bellOf(*first);
    ASSERT_TRUE(bell);
    EXPECT_TRUE(bell->get_visible());
    EXPECT_EQ(rows(bell->menu()),
              (std::vector<std::string>{"\u2022  Dotted — https://a.example", "99+  Busy — https://b.example",
                                        "1  Asking — https://c.example", "Pay · pay-1"}));
    // The application menu carries the dock menu's rows.
    std::vector<std::string> menuLabels;
    labelsIn(commands().menu(), menuLabels);
    for (const char* expected : {"Needs Attention", "99+   https://b.example", "Pay · pay-1", "Approve…"})
        EXPECT_NE(std::find(menuLabels.begin(), menuLabels.end(), expected), menuLabels.end()) << expected;

    bell->popup();
    runFor(300);
    saveScreenshot(*first, "badges-and-bell");
    bell->popdown();

    session.showWebsiteBadges = false;
    runFor(50);
    EXPECT_TRUE(shownBadges(*first).empty());
    EXPECT_FALSE(bell->get_visible());
    EXPECT_EQ(busy->badgeValue.get(), 100) << "the counts stay";
    session.showWebsiteBadges = true;
    runFor(50);
    EXPECT_EQ(shownBadges(*first).size(), 2u);
    EXPECT_TRUE(bell->get_visible());
}

}  // namespace brenlo::testing

namespace brenlo::testing {

TEST_F(BadgesInWindow, TheBellsRowsFollowATitleThatAloneChanges) {
    session.showWebsiteBadges = true;
    auto* window = openWindow();
    auto tab = window->browser()->current().get();
    tab->title = std::string("Inbox");
    tab->badgeOrigin = std::string("https://a.example");
    tab->badgeValue = 3;
    auto quiet = window->browser()->newTab(std::nullopt, TabKind::personal, Select::no);
    runFor(50);
    BadgeMenu* bell = bellOf(*window);
    ASSERT_TRUE(bell);
    ASSERT_EQ(rows(bell->menu()), (std::vector<std::string>{"3  Inbox — https://a.example"}));

    // No badge is written: only the title moves, as a page's own title does.
    tab->title = std::string("Inbox (4 unread)");
    EXPECT_EQ(rows(bell->menu()), (std::vector<std::string>{"3  Inbox (4 unread) — https://a.example"}));
    // A tab the bell does not list changes nothing, and a tab that leaves the bell is let go of.
    quiet->title = std::string("Elsewhere");
    EXPECT_EQ(rows(bell->menu()), (std::vector<std::string>{"3  Inbox (4 unread) — https://a.example"}));
    tab->badgeValue = 0;
    tab->title = std::string("Read");
    EXPECT_TRUE(rows(bell->menu()).empty());
    quiet->badgeOrigin = std::string("https://b.example");
    quiet->badgeValue = -1;
    quiet->title = std::string("Waiting");
    EXPECT_EQ(rows(bell->menu()), (std::vector<std::string>{"\u2022  Waiting — https://b.example"}));
}

}  // namespace brenlo::testing

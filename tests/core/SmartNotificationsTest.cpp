// Attention beyond the tab strip on a manual clock and a pretend desktop: the dock's label,
// which notifications are posted and withdrawn, what choosing one does, and the dock menu.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/UUID.h"
#include "tests/core/SessionFixture.h"

namespace brenlo::testing {

class Attention : public SessionTest {
protected:
    ManualClock clock;
    SmartNotifications& notes = session.notifications();
    std::vector<SmartNotifications::Notification> posted;
    std::vector<std::string> withdrawn;
    bool active = false;
    // Composed before the first window, so that every tab has its badge state.
    bool composed = (WebsiteBadges::install(session), true);
    std::shared_ptr<Browser> browser = registered();

    Attention() {
        session.showWebsiteBadges = true;
        session.showDockBadges = true;
        notes.clock = &clock;
        notes.available = [] { return true; };
        notes.applicationActive = [this] { return active; };
        notes.poster = {[this](const auto& n) { posted.push_back(n); },
                        [this](const auto& id) { withdrawn.push_back(id); }};
        notes.setEnabled(true);
    }

    std::shared_ptr<Tab> tabOf(const std::string& origin, Select select = Select::no) {
        auto tab = browser->newTab(std::nullopt, TabKind::personal, select);
        WebsiteBadges::of(*tab).badgeOrigin = origin;
        return tab;
    }
    static std::shared_ptr<WebsiteDecision> raise(Tab& tab, const std::string& siteID) {
        auto decision = std::make_shared<WebsiteDecision>(tab, siteID, "Deploy", std::nullopt, "Details", nullptr);
        auto list = WebsiteBadges::of(tab).decisions.get();
        list.push_back(decision);
        WebsiteBadges::of(tab).decisions = list;
        return decision;
    }
};

TEST_F(Attention, TheDockCountsEachOriginOnceWithItsHighestBadge) {
    struct Case {
        std::vector<std::pair<std::string, int>> tabs;
        std::optional<std::string> label;
    };
    for (const Case& c : std::vector<Case>{
             {{}, std::nullopt},
             {{{"https://a.example", 3}, {"https://a.example", 5}}, "5"},
             {{{"https://a.example", 3}, {"https://b.example", 5}}, "8"},
             {{{"https://a.example", -1}, {"https://b.example", -1}}, "\u2022"},
             {{{"https://a.example", -1}, {"https://b.example", 2}}, "2"},
             {{{"https://a.example", 100}, {"https://b.example", 20}}, "99+"},
         }) {
        auto fresh = Browser::create(session);
        session.attach(*fresh, std::nullopt);
        std::vector<std::shared_ptr<Tab>> kept;
        for (const auto& [origin, badge] : c.tabs) {
            auto tab = fresh->newTab(std::nullopt, TabKind::personal, Select::no);
            WebsiteBadges::of(*tab).badgeOrigin = origin;
            WebsiteBadges::of(*tab).badgeValue = badge;
            kept.push_back(tab);
        }
        // Only this case's window counts.
        for (const auto& other : session.windows.get())
            if (other != fresh)
                for (const auto& tab : other->tabs.get()) WebsiteBadges::of(*tab).badgeValue = 0;
        EXPECT_EQ(session.dockLabel.get(), c.label) << c.tabs.size();
        for (const auto& tab : kept) WebsiteBadges::of(*tab).badgeValue = 0;
    }
}

TEST_F(Attention, DockBadgesOffClearsOnlyTheDockAndBadgesOffClearsEverything) {
    auto tab = tabOf("https://a.example");
    WebsiteBadges::of(*tab).badgeValue = 4;
    ASSERT_EQ(session.dockLabel.get(), "4");
    ASSERT_EQ(posted.size(), 1u);
    session.showDockBadges = false;
    EXPECT_FALSE(session.dockLabel.get());
    EXPECT_TRUE(withdrawn.empty());
    EXPECT_EQ(notes.dockMenu().size(), 2u);
    session.showWebsiteBadges = false;
    EXPECT_EQ(withdrawn, std::vector<std::string>{posted[0].id});
    EXPECT_TRUE(notes.dockMenu().empty());
    EXPECT_EQ(WebsiteBadges::of(*tab).badgeValue.get(), 4) << "the counts stay";
}

TEST_F(Attention, ARisingBadgePostsOnceAndGoingToNothingWithdraws) {
    auto tab = tabOf("https://a.example");
    WebsiteBadges::of(*tab).badgeValue = 2;
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0],
              (SmartNotifications::Notification{std::string(SmartNotifications::idPrefix) + tab->id,
                                                "https://a.example", SmartNotifications::attentionBody, false}));
    WebsiteBadges::of(*tab).badgeValue = 1;
    clock.advance(60);
    WebsiteBadges::of(*tab).badgeValue = 1;
    EXPECT_EQ(posted.size(), 1u) << "a falling badge posts nothing";
    EXPECT_TRUE(withdrawn.empty());
    WebsiteBadges::of(*tab).badgeValue = 0;
    EXPECT_EQ(withdrawn, std::vector<std::string>{posted[0].id});
}

TEST_F(Attention, OneOriginIsNotifiedOnceEveryThirtySeconds) {
    auto first = tabOf("https://a.example");
    auto second = tabOf("https://a.example");
    WebsiteBadges::of(*first).badgeValue = 1;
    WebsiteBadges::of(*second).badgeValue = 1;
    EXPECT_EQ(posted.size(), 1u);
    clock.advance(29);
    WebsiteBadges::of(*second).badgeValue = 2;
    EXPECT_EQ(posted.size(), 1u);
    clock.advance(1);
    WebsiteBadges::of(*second).badgeValue = 3;
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].id, std::string(SmartNotifications::idPrefix) + second->id);
}

TEST_F(Attention, TheTabInFrontRecordsItsCountWithoutANotification) {
    auto front = tabOf("https://a.example", Select::yes);
    session.commandWindow = browser.get();
    active = true;
    WebsiteBadges::of(*front).badgeValue = 3;
    EXPECT_TRUE(posted.empty());
    active = false;
    WebsiteBadges::of(*front).badgeValue = 3;
    EXPECT_TRUE(posted.empty()) << "switching away notifies only when the count rises";
    WebsiteBadges::of(*front).badgeValue = 4;
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(Attention, ARequestPostsItsBodyAndButtonsAndItsChoiceOnlyOpensTheReview) {
    // The current tab is another one: the request's tab is in the background.
    tabOf("https://b.example", Select::yes);
    auto tab = tabOf("https://a.example");
    auto decision = raise(*tab, "deploy");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, std::string(SmartNotifications::idPrefix) + decision->id);
    EXPECT_EQ(posted[0].body, SmartNotifications::decisionBody);
    EXPECT_TRUE(posted[0].decision);

    int presented = 0;
    std::vector<std::string> reviews;
    std::function<void()> finish;
    notes.present = [&] { ++presented; };
    notes.review = [&](auto, auto reviewed, bool approve, std::function<void()> done) {
        reviews.push_back(reviewed->id + (approve ? ":approve" : ":deny"));
        finish = done;
    };
    notes.handle(decision->id, SmartNotifications::approveAction);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(browser->current().get(), tab);
    EXPECT_EQ(reviews, std::vector<std::string>{decision->id + ":approve"});
    notes.handle(decision->id, SmartNotifications::denyAction);
    EXPECT_EQ(reviews.size(), 1u) << "one review at a time";
    finish();
    EXPECT_FALSE(notes.reviewing());
    EXPECT_FALSE(decision->submitted()) << "nothing was decided";
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions->size(), 1u);

    notes.handle(tab->id, SmartNotifications::approveAction);
    EXPECT_EQ(reviews.size(), 1u) << "a tab's id opens no review";
    notes.handle(newUUID(), SmartNotifications::showAction);
    EXPECT_EQ(presented, 3) << "an id of no badged tab does nothing";
}

TEST_F(Attention, WithoutANotificationServiceTurningOnGivesTheHint) {
    notes.setEnabled(false);
    notes.available = [] { return false; };
    notes.setEnabled(true);
    EXPECT_FALSE(notes.enabled.get());
    EXPECT_EQ(notes.hint.get(), std::string(SmartNotifications::deniedHint));
    EXPECT_EQ(session.defaults().boolean(SmartNotifications::enabledKey), false);
}

TEST_F(Attention, TheDockMenuListsEveryBadgedTabAndItsRequestsInWindowOrder) {
    auto a = tabOf("https://a.example");
    WebsiteBadges::of(*a).badgeValue = 120;
    auto second = Browser::create(session);
    session.attach(*second, std::nullopt);
    auto b = second->newTab(std::nullopt, TabKind::personal, Select::no);
    WebsiteBadges::of(*b).badgeOrigin = std::string("https://b.example");
    auto decision = std::make_shared<WebsiteDecision>(*b, "id-7", std::string(60, 'T'), std::nullopt, "D", nullptr);
    WebsiteBadges::of(*b).decisions = {decision};
    using Item = SmartNotifications::MenuItem;
    auto pair = [](const std::string& id, const char* action) { return std::make_pair(id, std::string(action)); };
    std::string heading = std::string(52, 'T') + " · id-7";
    std::vector<Item> expected{
        {"Needs Attention", std::nullopt, 0, false, {}},
        {"99+   https://a.example", pair(a->id, "show"), 0, false, {}},
        {"1   https://b.example", pair(b->id, "show"), 0, false, {}},
        {heading,
         std::nullopt,
         1,
         false,
         {{"Show on Website", pair(decision->id, "show"), 0, false, {}},
          {"", std::nullopt, 0, true, {}},
          {"Approve…", pair(decision->id, "approve"), 0, false, {}},
          {"Deny…", pair(decision->id, "deny"), 0, false, {}}}},
    };
    EXPECT_EQ(notes.dockMenu(), expected);
}

}  // namespace brenlo::testing

// Bookmarks keep the icons of their sites, and a store that fails never loses the list.

#include <signal.h>
#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/Bookmark.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Defaults.h"
#include "tests/core/SessionFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestImages.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

class BookmarkIcons : public SessionTest {
protected:
    const std::string red = pngImage(64, 64, Pixel{220, 20, 20, 255});
    const std::string blue = pngImage(64, 64, Pixel{20, 20, 220, 255});

    FaviconCache::Icon icon(const std::string& png) {
        auto made = FaviconCache::Icon::make(png);
        EXPECT_TRUE(made);
        return *made;
    }

    // How many times the list was written to the defaults file from here on.
    int writes = 0;
    void countWrites() {
        fresh.defaults.signalChanged().connect([this](const std::string& key) {
            if (key == BrowserSession::bookmarksKey) ++writes;
        });
    }
};

TEST_F(BookmarkIcons, AStoredEmptyListStaysEmptyAndAMissingOneGivesTheDefaults) {
    EXPECT_EQ(session.bookmarks().get(), Bookmark::defaults());
    session.setBookmarks({});
    Defaults reread(fresh.defaults.file());
    BrowserSession again(reread);
    EXPECT_TRUE(again.bookmarks().get().empty());
}

TEST_F(BookmarkIcons, SavedIconIsTheFirstOfTheOriginThatHasOne) {
    session.setBookmarks({{"Other", "https://other.example/", red},
                          {"No icon", "https://site.example/a", std::nullopt},
                          {"First", "https://SITE.example:443/b", blue},
                          {"Later", "https://site.example/c", red}});
    auto saved = session.savedIcon("https://site.example");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->png, blue);
    EXPECT_FALSE(session.savedIcon("https://none.example"));
    EXPECT_FALSE(session.savedIcon("http://site.example")) << "another scheme is another origin";

    // A first icon that fails the check ends the walk: the site shows none.
    session.setBookmarks({{"Broken", "https://site.example/", pngImage(16, 16, Pixel{0, 0, 0, 255})},
                          {"Good", "https://site.example/x", red}});
    EXPECT_FALSE(session.savedIcon("https://site.example"));
    EXPECT_FALSE(session.bookmarks().get()[0].image());
    EXPECT_TRUE(session.bookmarks().get()[1].image());
}

TEST_F(BookmarkIcons, SaveIconGivesEveryBookmarkOfTheOriginTheIconInOneWrite) {
    session.setBookmarks({{"A", "https://site.example/a", std::nullopt},
                          {"Elsewhere", "https://other.example/", std::nullopt},
                          {"B", "https://Site.Example/b?x=1", blue},
                          {"Port", "https://site.example:8443/", std::nullopt}});
    countWrites();
    auto fetched = icon(red);
    session.saveIcon(fetched, "https://site.example");
    EXPECT_EQ(writes, 1);
    const auto& list = session.bookmarks().get();
    EXPECT_EQ(list[0].iconPNG, red);
    EXPECT_EQ(list[1].iconPNG, std::nullopt);
    EXPECT_EQ(list[2].iconPNG, red);
    EXPECT_EQ(list[3].iconPNG, std::nullopt) << "another port is another origin";

    session.saveIcon(fetched, "https://site.example");
    session.saveIcon(icon(red), "https://site.example");
    EXPECT_EQ(writes, 1) << "an equal icon writes nothing";
    session.saveIcon(fetched, "https://nobody.example");
    EXPECT_EQ(writes, 1);

    Defaults reread(fresh.defaults.file());
    auto stored = reread.value(BrowserSession::bookmarksKey);
    ASSERT_TRUE(stored);
    EXPECT_TRUE((*stored)[0].contains("iconPNG"));
    EXPECT_FALSE((*stored)[1].contains("iconPNG")) << "a bookmark without icon has no iconPNG key";
}

TEST_F(BookmarkIcons, ABookmarkMadeFromATabKeepsItsIconExceptForAgentTabs) {
    auto browser = withTabs(1);
    auto tab = browser->current().get();
    tab->url = std::string("https://site.example/page");
    tab->favicon.force(icon(red));
    session.setBookmarks({});
    browser->toggleBookmark();
    ASSERT_EQ(session.bookmarks().get().size(), 1u);
    EXPECT_EQ(session.bookmarks().get()[0].iconPNG, red);

    auto agent = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    agent->url = std::string("https://agent.example/");
    agent->favicon.force(icon(blue));
    browser->toggleBookmark();
    ASSERT_EQ(session.bookmarks().get().size(), 2u);
    EXPECT_EQ(session.bookmarks().get()[1].iconPNG, std::nullopt);
}

TEST_F(BookmarkIcons, AListThatCannotBeWrittenLeavesThePreviousOneStored) {
    std::vector<Bookmark> before{{"Kept", "https://kept.example/", red}};
    session.setBookmarks(before);
    std::string stored = readFile(fresh.defaults.file());
    ASSERT_FALSE(stored.empty());

    // No file may grow beyond what the defaults file holds now: the next write of it fails.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = stored.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<Bookmark> after{{"Kept", "https://kept.example/", red}, {"New", "https://new.example/", blue}};
    session.setBookmarks(after);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(session.bookmarks().get(), after) << "this run keeps what the user did";
    EXPECT_EQ(readFile(fresh.defaults.file()), stored);
    Defaults reread(fresh.defaults.file());
    BrowserSession next(reread);
    EXPECT_EQ(next.bookmarks().get(), before);
}

}  // namespace

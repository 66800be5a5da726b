// Site icons over real pages from the local server: a page's linked icon reaches its tab and the
// cache of the tab's kind, results are remembered per origin on the cache's clock, the fullest
// cache gives up the entry that expires first, and a page that leaves while its icon is being
// read leaves nothing behind.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/Base64Text.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/SiteIcons.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "tests/core/TabFixture.h"
#include "tests/support/TestImages.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

class SiteIconsTest : public TabTest {
protected:
    SiteIconsTest() { SiteIcons::install(session); }

    const std::string glyph = glyphImage(64, Pixel{0, 0, 0, 255});

    // A page that links `icon`, served at `path` of the server.
    void sitePage(const std::string& path, const std::string& icon) {
        server.page(path,
                    "<!DOCTYPE html><html><head><title>Site</title><link rel=\"icon\" href=\"/icon.png\">"
                    "</head><body>site</body></html>");
        server.page("/icon.png", icon, "image/png");
    }

    std::optional<FaviconCache::Icon> loadIcon(FaviconCache& cache, const std::string& origin, Tab& tab) {
        auto loading = cache.load(origin, tab);
        return runTask(loading, 15000);
    }

    // Shows `html` in the tab as if it came from `base`, without any server.
    static bool showAt(Tab& tab, const std::string& html, const std::string& base) {
        webkit_web_view_load_html(tab.web.get().get(), html.c_str(), base.c_str());
        return runUntil([&] { return tab.url.get() == base; }) && settle(tab);
    }

    std::string origin() const { return *FaviconCache::origin(server.url("/")); }
};

TEST_F(SiteIconsTest, APagesLinkedIconShowsOnItsTabAndFillsOnlyTheCacheOfItsKind) {
    sitePage("/site", glyph);
    auto browser = window();
    session.setBookmarks({{"Site", server.url("/elsewhere"), std::nullopt}});
    auto tab = browser->current().get();

    auto agentTab = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    ASSERT_TRUE(open(*agentTab, server.url("/site")));
    ASSERT_TRUE(runUntil([&] { return agentTab->favicon.get().has_value(); }));
    EXPECT_TRUE(agentTab->favicon.get()->needsContrast) << "a black glyph on a transparent page";
    EXPECT_TRUE(session.agentIcons.cached(origin()));
    EXPECT_TRUE(session.personalIcons.entries().empty());
    EXPECT_FALSE(session.bookmarks().get()[0].iconPNG) << "agent tabs keep nothing in the user's bookmarks";

    tab->load(server.url("/site"));
    ASSERT_TRUE(settle(*tab));
    ASSERT_TRUE(runUntil([&] { return tab->favicon.get().has_value(); }));
    auto cached = session.personalIcons.cached(origin());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->image, tab->favicon.get()->image);
    EXPECT_EQ(gdk_texture_get_width(cached->image.get()), 64);
    ASSERT_TRUE(runUntil([&] { return session.bookmarks().get()[0].iconPNG.has_value(); }));
    EXPECT_EQ(session.bookmarks().get()[0].iconPNG, cached->png) << "the bookmark of that origin keeps the icon";

    // A new load starts without an icon, and the committed page shows the remembered one at once.
    bool sawNone = false;
    auto watch = tab->favicon.observe([&] { sawNone = sawNone || !tab->favicon.get(); });
    tab->reload();
    ASSERT_TRUE(settle(*tab));
    EXPECT_TRUE(sawNone);
    EXPECT_TRUE(tab->favicon.get());
    watch.disconnect();

    // Off: every tab loses its icon and both caches are emptied; on again brings it back.
    options([](Options& o) { o.siteIcons = false; });
    EXPECT_FALSE(tab->favicon.get());
    EXPECT_FALSE(agentTab->favicon.get());
    EXPECT_TRUE(session.personalIcons.entries().empty());
    EXPECT_TRUE(session.agentIcons.entries().empty());
    options([](Options& o) { o.siteIcons = true; });
    EXPECT_TRUE(runUntil([&] { return tab->favicon.get() && agentTab->favicon.get(); }));

    // Closing the last agent tab forgets the agent icons only when agent access is composed in;
    // the core session keeps them.
    browser->close(agentTab, ClosedBy::program);
}

TEST_F(SiteIconsTest, AMissIsNotAskedAgainForAMinuteAndAnIconForAQuarterHour) {
    options([](Options& o) { o.siteIcons = false; });
    server.page("/plain", titled("Plain"));
    ManualClock clock;
    FaviconCache cache(clock);
    auto tab = window()->current().get();
    ASSERT_TRUE(open(*tab, server.url("/plain")));
    EXPECT_FALSE(loadIcon(cache, origin(), *tab));
    EXPECT_EQ(server.hits("/favicon.ico"), 1) << "a page without icon links is asked for the site's default";
    ASSERT_EQ(cache.entries().size(), 1u);
    EXPECT_FALSE(cache.entries().at(origin()).icon);
    clock.advance(59);
    EXPECT_FALSE(loadIcon(cache, origin(), *tab));
    EXPECT_EQ(server.hits("/favicon.ico"), 1) << "a fresh miss is not retried";

    // Once the miss is stale the page is asked again; now it has an icon, kept for 900 seconds.
    clock.advance(2);
    // Never from WebKit's own cache: each ask must reach the server.
    auto uncached = [&](const std::string& body) {
        server.respond("/favicon.ico", {200, "image/png", body, {{"Cache-Control", "no-store"}}});
    };
    uncached(glyph);
    auto icon = loadIcon(cache, origin(), *tab);
    ASSERT_TRUE(icon);
    EXPECT_EQ(server.hits("/favicon.ico"), 2);
    clock.advance(899);
    EXPECT_EQ(loadIcon(cache, origin(), *tab)->image, icon->image);
    EXPECT_EQ(server.hits("/favicon.ico"), 2);

    // A stale icon is replaced by a miss when the page no longer offers one.
    clock.advance(2);
    uncached("not an image");
    // A document keeps the images it has loaded: the page is shown afresh.
    ASSERT_TRUE(open(*tab, server.url("/plain")));
    EXPECT_FALSE(loadIcon(cache, origin(), *tab));
    EXPECT_EQ(server.hits("/favicon.ico"), 3);
    EXPECT_FALSE(cache.cached(origin()));
    EXPECT_EQ(cache.entries().size(), 1u);
}

TEST_F(SiteIconsTest, TheNinetySeventhOriginEvictsTheEntryThatExpiresFirst) {
    options([](Options& o) { o.siteIcons = false; });
    ManualClock clock;
    FaviconCache cache(clock);
    auto tab = window()->current().get();
    server.page("/start", titled("Start"));
    ASSERT_TRUE(open(*tab, server.url("/start")));
    const std::string page =
        "<!DOCTYPE html><html><head><title>Icon</title><link rel=\"icon\" href=\"data:image/png;base64," +
        base64text::encode(glyph) + "\"></head><body>icon</body></html>";
    // Origins that differ by port only: one site to WebKit, so the pages share one web process.
    auto site = [](int n) { return "http://127.0.0.1:" + std::to_string(20000 + n); };
    auto remember = [&](int n) {
        ASSERT_TRUE(showAt(*tab, page, site(n) + "/")) << n;
        ASSERT_TRUE(loadIcon(cache, site(n), *tab)) << n;
    };
    // Site n expires at 900 + n seconds.
    for (int n = 1; n <= 96; ++n) {
        clock.advance(1);
        remember(n);
    }
    ASSERT_EQ(cache.entries().size(), 96u);
    // Site 1, stale by now, is fetched again: it gives up its own old entry and expires last.
    clock.advance(1000);
    remember(1);
    ASSERT_EQ(cache.entries().size(), 96u);
    remember(97);
    EXPECT_EQ(cache.entries().size(), 96u);
    EXPECT_FALSE(cache.entries().count(site(2))) << "site 2 expired first";
    EXPECT_TRUE(cache.entries().count(site(1)));
    EXPECT_TRUE(cache.entries().count(site(3)));
    EXPECT_TRUE(cache.entries().count(site(97)));
}

TEST_F(SiteIconsTest, APageThatLeavesForAnotherOriginWhileItsIconIsReadGivesNoIcon) {
    auto slow = stall("/slow.png", "");
    server.page("/waits",
                "<!DOCTYPE html><html><head><title>Waits</title><link rel=\"icon\" href=\"/slow.png\">"
                "</head><body>waits</body></html>");
    TestServer other;
    other.page("/", titled("Other"));
    auto tab = window()->current().get();

    // The tab's own fetch: the page it asked has gone when the answer could come.
    ASSERT_TRUE(open(*tab, server.url("/waits")));
    ASSERT_TRUE(runUntil([&] { return server.hits("/slow.png") > 0; }));
    ASSERT_TRUE(open(*tab, other.url("/")));
    slow->release();
    brenlo::testing::settle();
    EXPECT_FALSE(tab->favicon.get());
    EXPECT_FALSE(session.personalIcons.entries().count(origin()));

    // A load of the cache itself, however the page's leaving ends it, gives nothing and keeps nothing.
    options([](Options& o) { o.siteIcons = false; });
    ManualClock clock;
    FaviconCache cache(clock);
    ASSERT_TRUE(open(*tab, server.url("/waits")));
    auto loading = cache.load(origin(), *tab);
    ASSERT_TRUE(runUntil([&] { return server.hits("/slow.png") > 1; }));
    ASSERT_TRUE(open(*tab, other.url("/")));
    slow->release();
    if (!runUntil([&] { return loading.done(); }, 2000)) loading.cancel();
    EXPECT_FALSE(runTask(loading, 5000));
    EXPECT_TRUE(cache.entries().empty());
}

}  // namespace

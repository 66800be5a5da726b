// The agent pointer as a person watching the window sees it: over the current agent tab's page,
// with its tip on the spot, gone when its time is up, and never in the way of the page.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <cairomm/surface.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/AgentCursor.h"
#include "Brenlo/agents/PointerBadge.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/window/BrowserWindow.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/Pixels.h"
#include "tests/support/UserInput.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

// A white page that counts the clicks that reach it in its title.
constexpr const char* counterPage =
    "<html><head><title>Clicks 0</title><style>html,body{margin:0;height:100%;background:#fff}</style></head>"
    "<body><script>let clicks = 0;"
    "document.addEventListener('click', () => { document.title = 'Clicks ' + (++clicks); });</script></body></html>";

void animations(bool on) { g_object_set(gtk_settings_get_default(), "gtk-enable-animations", on, nullptr); }

class AgentCursorTest : public GtkTest {
protected:
    static void SetUpTestSuite() {
        // Clicks need the window to be active: an X server of this test's own. Without an
        // accessibility context (GTK_A11Y=none) nothing would answer what the overlay tells
        // assistive technologies; GTK's test context keeps it all in the process.
        ASSERT_TRUE(usePrivateDisplay());
        setenv("GDK_BACKEND", "x11", 1);
        setenv("GTK_A11Y", "test", 1);
        GtkTest::SetUpTestSuite();
    }

    // Outlives every tab, so that a pending expiry can always let go of it.
    ManualClock clock;
    ComposedSession fresh;
    BrowserSession& session = fresh.session;
    TestServer server;
    std::unique_ptr<BrowserWindow> window;
    std::shared_ptr<Browser> browser;

    void SetUp() override {
        session.preferences.setOptions(Options{});
        session.openWindow = nullptr;
        server.page("/counter", counterPage);
        window = std::make_unique<BrowserWindow>(session, std::nullopt, [](const std::optional<std::string>&) {});
        window->set_hide_on_close(true);
        window->set_default_size(1100, 760);
        window->present();
        browser = window->browser();
        ASSERT_TRUE(runUntil([&] { return browser->window() != nullptr && window->get_mapped(); }));
        session.enabled = true;
        animations(true);
    }
    void TearDown() override {
        // A test that stopped early may have left its clock in place.
        Clock::use(nullptr);
        animations(true);
        session.enabled = false;
        browser.reset();
        window.reset();
        runUntil([&] { return session.windows.get().empty(); }, 2000);
    }

    // A new current agent tab showing the counter page.
    std::shared_ptr<Tab> agentPage() {
        auto tab = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
        tab->load(server.url("/counter"));
        EXPECT_TRUE(runUntil([&] { return !tab->loading() && tab->title.get() == "Clicks 0"; }, 15000));
        settle();
        return tab;
    }

    // Shows `point` on `tab` and gives the overlay once the window has followed.
    AgentCursor* pointAt(const std::shared_ptr<Tab>& tab, const AgentPoint& point) {
        AgentPointer::of(*tab).show(point);
        settle();
        AgentCursor* cursor = overlay();
        EXPECT_TRUE(cursor);
        return cursor;
    }

    AgentCursor* overlay() const {
        GtkWidget* found = findNamed(GTK_WIDGET(window->gobj()), AgentCursor::widgetName);
        return found ? dynamic_cast<AgentCursor*>(Glib::wrap(found)) : nullptr;
    }

    // The overlay's point (x, y) in the window's coordinates.
    graphene_point_t inWindow(double x, double y) const {
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out{};
        EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(overlay()->gobj()), GTK_WIDGET(window->gobj()), &in, &out));
        return out;
    }
};

std::uint32_t pixelOf(const Cairo::RefPtr<Cairo::ImageSurface>& image, double x, double y) {
    return rgbAt(image, static_cast<int>(x), static_cast<int>(y));
}

bool near(std::uint32_t a, std::uint32_t b) { return nearColour(a, b, 8); }

TEST_F(AgentCursorTest, TheCaptionedPointerLiesWithItsTipOnThePageCentre) {
    auto tab = agentPage();
    AgentPoint point{0.5, 0.5, "click", "Bench"};
    AgentCursor* cursor = pointAt(tab, point);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->tab(), tab);
    double w = cursor->get_width(), h = cursor->get_height();
    ASSERT_GT(w, 100);
    EXPECT_EQ(cursor->tip(), (AgentCursor::Spot{w / 2, h / 2}));
    // The overlay covers the page exactly.
    GtkWidget* page = GTK_WIDGET(tab->web.get().get());
    EXPECT_EQ(gtk_widget_get_width(page), static_cast<int>(w));
    EXPECT_EQ(gtk_widget_get_height(page), static_cast<int>(h));

    std::string path = saveScreenshot(*window, "agent-pointer");
    ASSERT_FALSE(path.empty());
    auto shot = Cairo::ImageSurface::create_from_png(path);
    graphene_point_t tip = inWindow(w / 2, h / 2);
    // The arrow just below its tip, the page beside it, and the caption's capsule past its text.
    EXPECT_TRUE(near(pixelOf(shot, tip.x + 4, tip.y + 6), PointerBadge::blue))
        << std::hex << pixelOf(shot, tip.x + 4, tip.y + 6);
    EXPECT_EQ(pixelOf(shot, tip.x - 8, tip.y + 6), pixelOf(shot, tip.x - 200, tip.y + 6)) << "the page's own colour";
    auto caption = PointerBadge::layout(point.caption());
    double capsuleX = tip.x - PointerBadge::tipX + caption.x, capsuleY = tip.y - PointerBadge::tipY + caption.y;
    EXPECT_TRUE(near(pixelOf(shot, capsuleX + caption.width - 5, capsuleY + caption.height / 2), PointerBadge::blue));
    // Somewhere in the text: white glyphs on the blue capsule.
    bool glyphs = false;
    for (double x = capsuleX + PointerBadge::paddingX; x < capsuleX + caption.width - PointerBadge::paddingX; ++x)
        glyphs = glyphs || pixelOf(shot, x, capsuleY + caption.height / 2) == 0xFFFFFF;
    EXPECT_TRUE(glyphs) << "the caption's text shows";
}

TEST_F(AgentCursorTest, APointerGlidesToANewSpotUnlessAnimationsAreOff) {
    auto tab = agentPage();
    AgentCursor* cursor = pointAt(tab, AgentPoint{0.2, 0.2, "click", "Bench"});
    ASSERT_TRUE(cursor);
    double w = cursor->get_width(), h = cursor->get_height();

    animations(false);
    AgentPointer::of(*tab).show(AgentPoint{0.6, 0.4, "fill", "Bench"});
    EXPECT_EQ(cursor->tip(), (AgentCursor::Spot{0.6 * w, 0.4 * h})) << "moved at once";

    animations(true);
    const AgentCursor::Spot from{0.6 * w, 0.4 * h}, to{0.3 * w, 0.7 * h};
    AgentPointer::of(*tab).show(AgentPoint{0.3, 0.7, "click", "Bench"});
    EXPECT_EQ(cursor->tip(), from) << "still where it was until the next frame";
    bool between = false;
    ASSERT_TRUE(runUntil([&] {
        auto now = cursor->tip();
        if (now && *now != from && *now != to) between = true;
        return now == to;
    }));
    EXPECT_TRUE(between) << "it passed through the way between";
}

TEST_F(AgentCursorTest, TheOverlayFollowsTheCurrentTab) {
    auto first = agentPage();
    auto second = agentPage();
    AgentPointer::of(*first).show(AgentPoint{0.1, 0.1, "click", "Bench"});
    AgentPointer::of(*second).show(AgentPoint{0.9, 0.9, "click", "Scout"});
    settle();
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->tab(), second);
    double w = overlay()->get_width(), h = overlay()->get_height();
    EXPECT_EQ(overlay()->tip(), (AgentCursor::Spot{0.9 * w, 0.9 * h}));

    browser->setCurrent(first);
    settle();
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->tab(), first);
    EXPECT_EQ(overlay()->tip(), (AgentCursor::Spot{0.1 * w, 0.1 * h}));

    // A personal page while the Live panel is closed has no overlay.
    auto personal = browser->tabs.get().front();
    browser->setCurrent(personal);
    settle();
    EXPECT_FALSE(overlay());
}

TEST_F(AgentCursorTest, ThePointerGoesWhenItsTimeIsUpOrThePageChanges) {
    auto tab = agentPage();
    Clock::use(&clock);
    AgentPointer::of(*tab).show(AgentPoint{0.5, 0.5, "click", "Bench"});
    settle();
    ASSERT_TRUE(overlay() && overlay()->tip());
    clock.advance(2.5);
    settle();
    EXPECT_FALSE(AgentPointer::of(*tab).cursor.get());
    EXPECT_FALSE(overlay()->tip()) << "nothing drawn";
    Clock::use(nullptr);

    // A new page in the tab takes the pointer away at once.
    AgentPointer::of(*tab).show(AgentPoint{0.5, 0.5, "click", "Bench"});
    tab->load(server.url("/counter?again"));
    ASSERT_TRUE(runUntil([&] { return !AgentPointer::of(*tab).cursor.get(); }, 15000));
    ASSERT_TRUE(runUntil([&] { return !tab->loading(); }, 15000));
    // And so does tearing the page down.
    AgentPointer::of(*tab).show(AgentPoint{0.5, 0.5, "click", "Bench"});
    tab->detach();
    EXPECT_FALSE(AgentPointer::of(*tab).cursor.get());
}

TEST_F(AgentCursorTest, ClicksAndFocusPassThroughTheOverlayToThePage) {
    auto tab = agentPage();
    AgentPoint point{0.5, 0.5, "click", "Bench"};
    AgentCursor* cursor = pointAt(tab, point);
    ASSERT_TRUE(cursor);
    EXPECT_FALSE(cursor->get_can_target());
    EXPECT_FALSE(cursor->get_focusable());
    char* hidden = gtk_test_accessible_check_state(GTK_ACCESSIBLE(cursor->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE);
    EXPECT_EQ(hidden, nullptr) << (hidden ? hidden : "");
    g_free(hidden);

    // Right on the caption, which lies over the page.
    double w = cursor->get_width(), h = cursor->get_height();
    auto caption = PointerBadge::layout(point.caption());
    double x = w / 2 - PointerBadge::tipX + caption.x + caption.width / 2;
    double y = h / 2 - PointerBadge::tipY + caption.y + caption.height / 2;
    graphene_point_t at = inWindow(x, y);
    GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(window->gobj()), at.x, at.y, GTK_PICK_DEFAULT);
    GtkWidget* page = GTK_WIDGET(tab->web.get().get());
    EXPECT_TRUE(picked == page || (picked && gtk_widget_is_ancestor(picked, page)));

    ASSERT_TRUE(runUntil([&] { return window->is_active(); }, 10000));
    ASSERT_TRUE(click(*cursor, x, y));
    EXPECT_TRUE(runUntil([&] { return tab->title.get() == "Clicks 1"; }, 5000)) << tab->title.get();
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window->gobj()));
    EXPECT_NE(focus, GTK_WIDGET(cursor->gobj()));
}

}  // namespace

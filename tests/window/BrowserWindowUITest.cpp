/*
 * Checks the life of a browser window against its session: it binds once on screen, registers,
 * names itself after the current tab, and leaves the session when closed. Each test gets a session
 * of its own, and open() supplies the callback through which that session asks for more windows,
 * so those land in the same list as the ones a test opens. Binding happens some time after
 * present(), so tests that need it wait for bound() first.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/window/BrowserWindow.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/TestServer.h"

using namespace brenlo;
using brenlo::testing::runUntil;

namespace {

class BrowserWindowTest : public brenlo::testing::GtkTest {
protected:
    brenlo::testing::ComposedSession fresh;
    BrowserSession& session = fresh.session;
    // Declared after the session so that it is destroyed first, as the windows refer to the
    // session. Holding them by pointer keeps references returned by open() valid when a second
    // window makes the vector grow.
    std::vector<std::unique_ptr<BrowserWindow>> windows;

    void SetUp() override {
        session.preferences.setOptions(Options{});
        // Cleared so that finding it set later proves that a window installed it.
        session.openWindow = nullptr;
    }
    void TearDown() override {
        windows.clear();
        // Windows leave the session's list through the main loop, so it is run until the list is
        // empty while the session still exists.
        runUntil([&] { return session.windows.get().empty(); }, 2000);
    }

    BrowserWindow& open(const std::optional<std::string>& ticket = std::nullopt) {
        // The callback leads back into open(), so a window requested by the session is created,
        // stored and presented like any other, with its ticket passed on.
        windows.push_back(std::make_unique<BrowserWindow>(session, ticket, [this](const std::optional<std::string>& t) { open(t); }));
        auto& window = *windows.back();
        // Closing then hides the window instead of destroying it, so a test can still query it
        // afterwards.
        window.set_hide_on_close(true);
        window.present();
        return window;
    }

    static bool bound(const BrowserWindow& window) { return window.browser()->window() != nullptr; }
};

TEST_F(BrowserWindowTest, BindsOnceShownAndRegistersWithTheSession) {
    auto& window = open();
    EXPECT_FALSE(bound(window)) << "binding waits for the window to be on screen";
    ASSERT_TRUE(runUntil([&] { return bound(window); }));
    auto browser = window.browser();
    EXPECT_EQ(browser->window(), GTK_WINDOW(window.gobj()));
    EXPECT_EQ(session.windows.get(), std::vector<std::shared_ptr<Browser>>{browser});
    EXPECT_EQ(session.active.get(), browser.get());
    EXPECT_FALSE(browser->ticket());
    EXPECT_TRUE(session.openWindow) << "the window's open action reaches the session";

    int w = 0, h = 0;
    window.get_default_size(w, h);
    EXPECT_EQ(w, 1180);
    EXPECT_EQ(h, 780);
    window.get_size_request(w, h);
    EXPECT_EQ(w, 780);
    EXPECT_EQ(h, 510);

    // A second attach, to another window, changes nothing.
    Gtk::Window stranger;
    // The ticket offered here must be ignored too, so the checks below cover the window, the
    // ticket and the number of registered browsers.
    browser->attach(GTK_WINDOW(stranger.gobj()), std::string("ticket"), nullptr);
    EXPECT_EQ(browser->window(), GTK_WINDOW(window.gobj()));
    EXPECT_FALSE(browser->ticket());
    EXPECT_EQ(session.windows.get().size(), 1u);
}

TEST_F(BrowserWindowTest, TitleFollowsTheCurrentTab) {
    auto& window = open();
    auto browser = window.browser();
    EXPECT_EQ(window.get_title(), "Start Page");
    // Two hosts of the local server: the title shows each tab's host while its page loads.
    brenlo::testing::TestServer server;
    browser->current().get()->load(server.url("/a"));
    EXPECT_EQ(window.get_title(), "127.0.0.1");
    // Both names reach the same server, but the hosts differ, so the title shows which tab is
    // driving it.
    auto second = browser->newTab("http://localhost:" + std::to_string(server.port()) + "/", TabKind::personal, Select::yes);
    EXPECT_EQ(window.get_title(), "localhost");
    browser->close(second, ClosedBy::user);
    EXPECT_EQ(window.get_title(), "127.0.0.1");
    // The local pointer keeps the closed tab alive, so its title can still change and would show
    // if the window were still listening to it.
    second->title = std::string("a closed tab no longer drives the title");
    EXPECT_EQ(window.get_title(), "127.0.0.1");
}

TEST_F(BrowserWindowTest, ClosingTheOnlyTabByTheUserClosesTheWindow) {
    auto& window = open();
    ASSERT_TRUE(runUntil([&] { return bound(window); }));
    auto browser = window.browser();
    browser->close(browser->current().get(), ClosedBy::user);
    ASSERT_TRUE(runUntil([&] { return browser->closed(); }));
    EXPECT_FALSE(window.get_visible());
    EXPECT_TRUE(session.windows.get().empty());
    EXPECT_EQ(browser->window(), nullptr);
    EXPECT_EQ(session.active.get(), nullptr);
}

TEST_F(BrowserWindowTest, MoveTabToNewWindowEndToEnd) {
    auto& first = open();
    ASSERT_TRUE(runUntil([&] { return bound(first); }));
    auto source = first.browser();
    brenlo::testing::TestServer server;
    auto moving = source->newTab(server.url("/"), TabKind::personal, Select::yes);
    session.moveToWindow(moving);
    // Checked without a wait: moveToWindow() calls the fixture's callback before it returns. The
    // tab itself is looked for only after the new window has bound.
    ASSERT_EQ(windows.size(), 2u) << "the session opened a window with a ticket";
    auto& second = *windows.back();
    ASSERT_TRUE(runUntil([&] { return bound(second); }));
    auto target = second.browser();
    ASSERT_TRUE(target->ticket());
    EXPECT_EQ(target->tabs.get(), std::vector<Browser::TabRef>{moving});
    EXPECT_EQ(moving->browser.lock(), target);
    EXPECT_EQ(source->tabs.get().size(), 1u);
    EXPECT_EQ(second.get_title(), "127.0.0.1");
    EXPECT_EQ(first.get_title(), "Start Page");
    // The pending transfer must be used up once the tab has arrived.
    EXPECT_TRUE(session.transfers.empty());
}

TEST_F(BrowserWindowTest, ATicketedBlankWindowAsksForAddressFocus) {
    // No tab was set aside under this ticket, so the window starts blank and should ask for the
    // address field.
    auto& window = open(std::string("5A0D6A6E-0A3B-4E4B-9B57-3E3B5C3C0B11"));
    ASSERT_TRUE(runUntil([&] { return bound(window); }));
    EXPECT_EQ(window.browser()->ticket(), std::optional<std::string>("5A0D6A6E-0A3B-4E4B-9B57-3E3B5C3C0B11"));
    EXPECT_TRUE(window.browser()->addressFocusRequest.get());
}

TEST_F(BrowserWindowTest, AWindowWithoutATicketTakesTypingInItsAddressField) {
    auto& window = open(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return bound(window); }));
    EXPECT_FALSE(window.browser()->ticket());
    GtkWidget* bar = brenlo::testing::findNamed(GTK_WIDGET(window.gobj()), "navigation-bar");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(runUntil([&] {
        auto* focus = window.get_focus();
        // A GTK entry gives the focus to the GtkText inside it, so the test looks for that type
        // within the navigation bar.
        return focus && GTK_IS_TEXT(focus->gobj()) && gtk_widget_is_ancestor(focus->gobj(), bar);
    }));
}

}  // namespace

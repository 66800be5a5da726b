#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/app/Delegate.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/window/BrowserWindow.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/UpdateServiceStandIn.h"

using namespace brenlo;
using brenlo::testing::findNamed;
using brenlo::testing::settle;
using brenlo::testing::runUntil;
using brenlo::testing::UpdateServiceStandIn;

namespace {

// A browser window whose session's monitor asks the stand-in service on a clock the test moves.
class StoreMonitorWindowTest : public brenlo::testing::GtkTest {
protected:
    // The monitor lives in the session and is given this service and clock. Members are destroyed
    // in reverse order, so both outlive it.
    UpdateServiceStandIn service;
    ManualClock clock;
    brenlo::testing::ComposedSession fresh;
    BrowserSession& session = fresh.session;
    StoreMonitor* monitor = nullptr;
    std::unique_ptr<BrowserWindow> window;
    std::shared_ptr<Browser> browser;

    void SetUp() override {
        session.openWindow = nullptr;
        session.defaults().set(StoreMonitor::automaticKey, true);
        service.serveFeed(UpdateServiceStandIn::feed("1.1.0", service.release("1.2.0", 7, 5000, std::string(64, 'a'))));
        monitor = &session.updates.emplace(session.defaults(), "1.1.0", service.service(), clock);
        window = std::make_unique<BrowserWindow>(session, std::nullopt, [](const std::optional<std::string>&) {});
        window->set_hide_on_close(true);
        window->present();
        browser = window->browser();
        ASSERT_TRUE(runUntil([&] { return browser->window() != nullptr; }));
        settle();
    }
    void TearDown() override {
        // The browser reference goes before its window. The wait for the session's window list to
        // empty has its result ignored, so a slow close does not fail a test.
        browser.reset();
        window.reset();
        runUntil([&] { return session.windows.get().empty(); }, 2000);
    }

    GtkWidget* button() const { return findNamed(GTK_WIDGET(window->gobj()), "update-button"); }
    bool buttonShown() const { return button() && gtk_widget_is_visible(button()); }
};

TEST_F(StoreMonitorWindowTest, TheUpdateButtonAppearsAfterTheQuietCheckAndGoesWithTheSwitch) {
    Delegate delegate(session, nullptr);
    delegate.applicationDidBecomeActive();
    ASSERT_TRUE(monitor->pending());
    // The two steps bracket the delay: at 2 seconds nothing has been asked, at 2 + 1 = 3 the
    // request goes out.
    clock.advance(2);
    settle();
    EXPECT_FALSE(buttonShown());
    EXPECT_EQ(service.hits(UpdateServiceStandIn::feedPath), 0);

    clock.advance(1);
    ASSERT_TRUE(runUntil([&] { return buttonShown(); }));
    EXPECT_EQ(service.hits(UpdateServiceStandIn::feedPath), 1);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(button()), "Brenlo v1.2.0 is available");

    // The found release is still newer here, so only the switch can hide the button.
    monitor->setAutomatic(false);
    settle();
    EXPECT_FALSE(buttonShown());
}

TEST_F(StoreMonitorWindowTest, BecomingActiveWhileTheUpdateSheetShowsStartsNoCheck) {
    Delegate delegate(session, nullptr);
    browser->showUpdates = true;
    settle();
    delegate.applicationDidBecomeActive();
    EXPECT_FALSE(monitor->pending());
    browser->showUpdates = false;
    settle();
    // The sheet checks by itself when it opens, and a check it finished counts for the day: a
    // day later the daily check is due whatever the sheet did.
    clock.advance(std::chrono::duration<double>(StoreMonitor::checkInterval).count() + 1);
    delegate.applicationDidBecomeActive();
    EXPECT_TRUE(monitor->pending());
}

}  // namespace

#pragma once

// One browser window for each test, made as the application makes it and bound to its model,
// with a local page server at hand. Every test has a session of its own, composed as the
// application's is.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/BrowserWindow.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"

namespace brenlo::testing {

class WindowTest : public GtkTest {
protected:
    ComposedSession fresh;
    BrowserSession& session = fresh.session;
    TestServer server;
    std::unique_ptr<BrowserWindow> window;
    std::shared_ptr<Browser> browser;
    // The window's size, where a test needs one of its own (set before SetUp runs).
    int windowWidth = 0;
    int windowHeight = 0;

    void SetUp() override {
        window = std::make_unique<BrowserWindow>(session, std::nullopt, [](const std::optional<std::string>&) {});
        window->set_hide_on_close(true);
        if (windowWidth > 0) window->set_default_size(windowWidth, windowHeight);
        window->present();
        browser = window->browser();
        // A loaded machine may take a while to show the first window.
        ASSERT_TRUE(runUntil([&] { return browser->window() != nullptr; }));
    }
    void TearDown() override {
        browser.reset();
        window.reset();
        runUntil([&] { return session.windows.get().empty(); }, 2000);
    }

    GtkWidget* root() const { return GTK_WIDGET(window->gobj()); }
    GtkWidget* named(const std::string& name) const { return findNamed(root(), name); }
    bool shows(const std::string& name) const {
        GtkWidget* widget = named(name);
        return widget && gtk_widget_is_visible(widget);
    }
};

}  // namespace brenlo::testing

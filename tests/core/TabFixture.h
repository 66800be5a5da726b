#pragma once

// Tabs with real web views under Xvfb, in window models registered with the shared session,
// loading pages from a local server. Every test starts from default options and no windows.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "tests/support/GtkTest.h"
#include "tests/support/TestSession.h"

namespace brenlo::testing {

class TabTest : public GtkTest {
protected:
    TestSession fresh;
    BrowserSession& session = fresh.session;
    // Agent tabs share one store of their own, as the agent data store gives them.
    GObjectPtr<WebKitNetworkSession> agentStore = WebsiteDataStore::ephemeral();
    TestServer server;

    TabTest() {
        session.services.agentStore = [this] { return agentStore; };
    }
    std::vector<GtkWindow*> hosts;

    void TearDown() override {
        while (!session.windows.get().empty()) session.windows.get().front()->willClose();
        for (GtkWindow* host : hosts) gtk_window_destroy(host);
        hosts.clear();
    }

    template <typename Fn>
    void options(Fn&& change) {
        session.preferences.modify(std::forward<Fn>(change));
    }

    // A window model registered with the session, without a GTK window.
    std::shared_ptr<Browser> window() {
        auto browser = Browser::create(session);
        session.attach(*browser, std::nullopt);
        return browser;
    }

    // Places the tab's web view in a shown GTK window of its own.
    GtkWindow* host(Tab& tab) {
        auto* host = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(host, 900, 640);
        gtk_window_set_child(host, GTK_WIDGET(tab.web.get().get()));
        gtk_window_present(host);
        hosts.push_back(host);
        return host;
    }

    // Runs the main loop until the tab has stopped loading and shows the page's title (WebKit
    // may report the title a moment after the load finished).
    static bool settle(const Tab& tab, unsigned timeoutMs = 30000) {
        if (!runUntil([&] { return !tab.loading(); }, timeoutMs)) return false;
        if (!tab.web.get()) return true;
        std::string title = evaluate(tab.web.get().get(), "document.title");
        if (!title.empty() && title.rfind("error:", 0) != 0)
            runUntil([&] { return tab.title.get() == title.substr(0, 180); }, 2000);
        return true;
    }

    // Loads and waits; true when the page finished without a failure.
    static bool open(Tab& tab, const std::string& url) {
        tab.load(url);
        return settle(tab) && !tab.failure.get();
    }

    // Runs the main loop until the tab shows `text` as its title (WebKit reports titles late).
    static bool titleBecomes(const Tab& tab, const std::string& text) {
        return runUntil([&] { return tab.title.get() == text; }, 5000);
    }

    static std::string run(const Tab& tab, const std::string& script) { return evaluate(tab.web.get().get(), script); }

    // Lets the page's event loop take a turn and waits for it: whatever the page scheduled before
    // (a navigation, a message, a title) has reached the browser by then, and a load it started
    // shows. True once the turn came or the tab began loading something else.
    static bool pageTurn(const Tab& tab, unsigned timeoutMs = 15000) {
        static int turns = 0;
        if (!tab.web.get()) return true;
        const std::string mark = std::to_string(++turns);
        run(tab, "setTimeout(() => { window.brenloTestTurn = " + mark + " }, 0); 1");
        return runUntil([&] { return !tab.web.get() || tab.loading() || run(tab, "String(window.brenloTestTurn)") == mark; },
                        timeoutMs) &&
               (brenlo::testing::settle(), true);
    }

    static std::string titled(const std::string& title, const std::string& body = "") {
        return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
    }

    // Holds the responses to `path` until release() answers them with `body`.
    struct Stall {
        std::vector<SoupServerMessage*> held;
        std::string body;
        void release() {
            for (auto* message : held) {
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
                soup_server_message_unpause(message);
            }
            held.clear();
        }
    };
    std::shared_ptr<Stall> stall(const std::string& path, std::string body) {
        auto held = std::make_shared<Stall>();
        held->body = std::move(body);
        server.handle(path, [held](SoupServerMessage* message) {
            soup_server_message_pause(message);
            held->held.push_back(message);
        });
        return held;
    }

    static Clock::Monotonic in(std::chrono::milliseconds ms) { return Clock::shared().monotonic() + ms; }
};

}  // namespace brenlo::testing

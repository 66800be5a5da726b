#pragma once

// Agent tool calls as the listener hands them to the session, in real browser windows under
// Xvfb with pages from the local test server: the windows, the calls and their errors, and the
// agent tabs they name.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "agentwire/BrenloError.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo::testing {

class AgentCallsTest : public BrowserWindowsTest {
protected:
    static constexpr const char* succeeded = "(succeeded)";

    Peer agent{"agent-1", "Scout"};
    TestServer server;

    void SetUp() override {
        BrowserWindowsTest::SetUp();
        session.agents->setAccess(true);
        ASSERT_TRUE(session.enabled.get());
    }

    void TearDown() override {
        session.agents->setAccess(false);
        Dispatcher::loadTimeout = std::chrono::milliseconds(10000);
        BrowserWindowsTest::TearDown();
        session.requested.clear();
        session.agents->activity.set({});
    }

    // Opens a browser window as the application does: the window and its model are made at once
    // and shown; the model binds from the main loop once the window is on screen.
    static BrowserWindow* show(const std::optional<std::string>& ticket) {
        auto* window =
            new BrowserWindow(currentSession(), ticket, [](const std::optional<std::string>& t) { show(t); });
        window->set_hide_on_close(true);
        window->set_show_menubar(false);
        window->signal_hide().connect([window] { Glib::signal_idle().connect_once([window] { delete window; }); });
        application()->add_window(*window);
        window->present();
        return window;
    }

    // A bound browser window with its blank personal tab.
    std::shared_ptr<Browser> window() {
        BrowserWindow* shown = show(std::nullopt);
        EXPECT_TRUE(runUntil([&] { return shown->browser()->window() != nullptr; }));
        return shown->browser();
    }

    nlohmann::json call(const std::string& name, nlohmann::json arguments = nlohmann::json::object(),
                        std::optional<Peer> peer = std::nullopt) {
        auto running = session.agents->perform(name, std::move(arguments), peer.value_or(agent));
        return runTask(running, 30000);
    }

    // The error message of a call, or "(succeeded)".
    std::string error(const std::string& name, nlohmann::json arguments = nlohmann::json::object(),
                      std::optional<Peer> peer = std::nullopt) {
        try {
            call(name, std::move(arguments), std::move(peer));
            return succeeded;
        } catch (const BrenloError& e) {
            return e.message;
        }
    }

    // Opens an agent tab on `url` in the active window and gives its id.
    std::string open(const std::string& url) {
        nlohmann::json reply = call("browser_open", {{"url", url}});
        EXPECT_FALSE(reply.contains("failure")) << reply.dump();
        return reply.value("tab", std::string());
    }

    std::shared_ptr<Tab> tab(const std::string& id) const {
        for (const auto& candidate : session.agentTabs())
            if (candidate->id == id) return candidate;
        return nullptr;
    }
};

}  // namespace brenlo::testing

#pragma once

// Window models on the shared session, left as each test found it: default options, no
// registered windows, no pending tab moves.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"

namespace brenlo::testing {

class SessionTest : public ::testing::Test {
protected:
    BrowserSession& session = BrowserSession::shared();

    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    void reset() {
        while (!session.windows.get().empty()) session.windows.get().front()->willClose();
        session.transfers.clear();
        session.requested.clear();
        session.openWindow = nullptr;
        session.preferences.setOptions(Options{});
    }

    template <typename Fn>
    void options(Fn&& change) {
        session.preferences.modify(std::forward<Fn>(change));
    }

    // A model registered with the session as a bound window would be, without a GTK window.
    std::shared_ptr<Browser> registered(const std::optional<std::string>& ticket = std::nullopt) {
        auto browser = Browser::create();
        session.attach(*browser, ticket);
        return browser;
    }

    // A window model holding `count` personal tabs, the last one selected.
    static std::shared_ptr<Browser> withTabs(size_t count) {
        auto browser = Browser::create();
        for (size_t i = 1; i < count; ++i) browser->newTab(std::nullopt, false, true);
        return browser;
    }

    static size_t indexOf(const Browser& browser, const std::shared_ptr<Tab>& tab) {
        auto& tabs = browser.tabs.get();
        return static_cast<size_t>(std::find(tabs.begin(), tabs.end(), tab) - tabs.begin());
    }
};

}  // namespace brenlo::testing

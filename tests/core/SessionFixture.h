#pragma once

// Window models on a fresh session of the test's own, with no features composed in.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "tests/support/TestSession.h"

namespace brenlo::testing {

class SessionTest : public ::testing::Test {
protected:
    TestSession fresh;
    BrowserSession& session = fresh.session;

    template <typename Fn>
    void options(Fn&& change) {
        session.preferences.modify(std::forward<Fn>(change));
    }

    // A model registered with the session as a bound window would be, without a GTK window.
    std::shared_ptr<Browser> registered(const std::optional<std::string>& ticket = std::nullopt) {
        auto browser = Browser::create(session);
        session.attach(*browser, ticket);
        return browser;
    }

    // A window model holding `count` personal tabs, the last one selected.
    std::shared_ptr<Browser> withTabs(size_t count) {
        auto browser = Browser::create(session);
        for (size_t i = 1; i < count; ++i) browser->newTab(std::nullopt, TabKind::personal, Select::yes);
        return browser;
    }

    static size_t indexOf(const Browser& browser, const std::shared_ptr<Tab>& tab) {
        auto& tabs = browser.tabs.get();
        return static_cast<size_t>(std::find(tabs.begin(), tabs.end(), tab) - tabs.begin());
    }
};

}  // namespace brenlo::testing

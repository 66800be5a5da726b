// The features that follow tabs and windows hear every event in the order they were added, after
// the tab's own state has moved on; and the page scripts a feature registers reach the page's
// own script world or a named isolated one, with or without a reply.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/TabFeatures.h"
#include "tests/core/TabFixture.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

class TabFeaturesTest : public TabTest {
protected:
    std::vector<std::string> heard;

    // A stand-in feature that writes down every event it hears, under its name.
    std::function<void(Tab&)> recorder(const std::string& name) {
        return [this, name](Tab& tab) {
            tab.pageStarted.connect([this, name, &tab] {
                heard.push_back(name + " started" + (tab.failure.get() ? " with a failure" : ""));
            });
            tab.pageCommitted.connect([this, name] { heard.push_back(name + " committed"); });
            tab.pageFinished.connect([this, name] { heard.push_back(name + " finished"); });
            tab.pageGone.connect([this, name] { heard.push_back(name + " gone"); });
        };
    }
};

TEST_F(TabFeaturesTest, FeaturesHearEveryPageEventInTheOrderTheyWereAdded) {
    session.tabFeatures.add("first", recorder("first"));
    session.tabFeatures.add("second", recorder("second"));
    std::vector<std::string> windows;
    session.windowFeatures.add("window", [&](Browser&) { windows.push_back("attached"); });
    EXPECT_EQ(session.tabFeatures.names(), (std::vector<std::string>{"first", "second"}));

    server.page("/one", titled("One"));
    auto browser = window();
    EXPECT_EQ(windows, std::vector<std::string>{"attached"}) << "once per window";
    auto tab = browser->current().get();
    std::string document = tab->documentID;
    ASSERT_TRUE(open(*tab, server.url("/one")));
    EXPECT_NE(tab->documentID, document) << "the document id is renewed before anyone hears of the start";
    EXPECT_EQ(heard, (std::vector<std::string>{"first started", "second started", "first committed",
                                               "second committed", "first finished", "second finished"}));

    heard.clear();
    auto another = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    another->load(server.url("/one"));
    ASSERT_TRUE(settle(*another));
    EXPECT_EQ(heard.size(), 6u) << "new tabs get the features too";
    heard.clear();
    browser->close(tab, ClosedBy::program);
    EXPECT_EQ(heard, (std::vector<std::string>{"first gone", "second gone"}));
}

// A feature with state of its own: it counts the pages it heard of, and writes down when it goes
// and whether the tab's signals were still there to leave.
class Counter : public TabFeature {
public:
    Counter(Tab& tab, std::string name, std::shared_ptr<std::vector<std::string>> gone)
        : name_(std::move(name)), gone_(std::move(gone)) {
        started_ = tab.pageStarted.connect([this] { ++pages; });
    }
    ~Counter() override {
        gone_->push_back(name_ + (started_.connected() ? " left its tab" : " found no tab"));
        started_.disconnect();
    }
    int pages = 0;

private:
    std::string name_;
    // Shared: the session may destroy the last tabs after the test body.
    std::shared_ptr<std::vector<std::string>> gone_;
    sigc::connection started_;
};
class OtherCounter : public Counter {
    using Counter::Counter;
};

TEST_F(TabFeaturesTest, TheTabOwnsEachFeaturesObjectFindsItByTypeAndDestroysItFirst) {
    auto gone = std::make_shared<std::vector<std::string>>();
    session.tabFeatures.add("counter", [gone](Tab& tab) -> std::unique_ptr<TabFeature> {
        return std::make_unique<Counter>(tab, "counter", gone);
    });
    session.tabFeatures.add("subscriber", recorder("subscriber"));
    session.tabFeatures.add("other", [gone](Tab& tab) -> std::unique_ptr<TabFeature> {
        return tab.agent ? nullptr : std::make_unique<OtherCounter>(tab, "other", gone);
    });

    server.page("/one", titled("One"));
    auto browser = window();
    auto tab = browser->current().get();
    ASSERT_TRUE(tab->feature<Counter>());
    ASSERT_TRUE(tab->feature<OtherCounter>());
    EXPECT_NE(static_cast<Counter*>(tab->feature<OtherCounter>()), tab->feature<Counter>())
        << "the first of the asked type, in the order of the list";
    ASSERT_TRUE(open(*tab, server.url("/one")));
    EXPECT_EQ(tab->feature<Counter>()->pages, 1);
    auto agent = browser->newTab(std::nullopt, TabKind::agent, Select::no);
    EXPECT_TRUE(agent->feature<Counter>());
    EXPECT_FALSE(agent->feature<OtherCounter>()) << "a feature may keep nothing for some tabs";

    browser->close(tab, ClosedBy::program);
    tab.reset();
    ASSERT_TRUE(runUntil([&] { return gone->size() == 2; }));
    EXPECT_EQ(*gone, (std::vector<std::string>{"other left its tab", "counter left its tab"}))
        << "the last attached goes first, while the tab's signals are still there";
}

TEST_F(TabFeaturesTest, PageScriptsRunInTheirWorldAndAnswerMessages) {
    std::vector<std::string> messages;
    session.tabFeatures.add("scripts", [&](Tab& tab) {
        tab.installingScripts.connect([&](PageScripts& scripts) {
            const std::string isolated = PageScripts::world("tests");
            scripts.addScript("window.fromIsolated = 1; window.webkit.messageHandlers.note.postMessage({world: "
                              "'isolated', page: typeof window.pageValue});",
                              isolated, PageScripts::When::documentEnd, PageScripts::Frames::mainFrame);
            scripts.addHandler("note", isolated, [&](const std::string& json) { messages.push_back(json); });
            scripts.addReplyHandler("ask", "", [](const std::string& json, std::shared_ptr<PageScripts::Reply> reply) {
                reply->value("{\"echo\":" + json + "}");
            });
        });
    });
    server.page("/scripts", titled("Scripts", "<script>window.pageValue = 7;</script>"));
    auto browser = window();
    auto tab = browser->current().get();
    ASSERT_TRUE(open(*tab, server.url("/scripts")));
    host(*tab);
    ASSERT_TRUE(runUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(nlohmann::json::parse(messages.front()), (nlohmann::json{{"world", "isolated"}, {"page", "undefined"}}))
        << "the isolated world sees none of the page's own variables";
    EXPECT_EQ(run(*tab, "String(window.fromIsolated)"), "undefined") << "nor the page the world's";
    run(*tab,
        "window.webkit.messageHandlers.ask.postMessage(5).then(r => { document.title = JSON.stringify(r); }); 1");
    EXPECT_TRUE(titleBecomes(*tab, R"({"echo":5})"));
}

}  // namespace

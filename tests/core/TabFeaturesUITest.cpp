// The features that follow tabs and windows hear every event in the order they were added, after
// the tab's own state has moved on; and the page scripts a feature registers reach the page's
// own script world or a named isolated one, with or without a reply.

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
    TabFeatures::Attach recorder(const std::string& name) {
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
    browser->close(tab, false);
    EXPECT_EQ(heard, (std::vector<std::string>{"first gone", "second gone"}));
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

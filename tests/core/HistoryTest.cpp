#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/core/History.h"
#include "Brenlo/platform/Defaults.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"

using brenlo::Defaults;
using brenlo::History;
using brenlo::TabKind;
using nlohmann::json;
namespace fs = std::filesystem;
using brenlo::testing::freshDefaultsFile;

namespace {


std::vector<std::string> urls(const std::vector<History::Visit>& visits) {
    std::vector<std::string> out;
    for (const auto& v : visits) out.push_back(v.url);
    return out;
}

json entry(const std::string& url, const std::string& title, std::int64_t count) {
    return {{"url", url}, {"title", title}, {"count", count}};
}

}  // namespace

TEST(History, RecordingNormalisesTheAddressAndChoosesTheTitle) {
    std::string longPath = "/" + std::string(511, 'p');  // 512 bytes: kept
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> title;
        std::string expectedURL;
        std::string expectedTitle;
    } cases[] = {
        {"scheme and host lower, path case kept", "HTTPS://WwW.Example.COM/Some/Path", "Docs",
         "https://www.example.com/Some/Path", "Docs"},
        {"empty path becomes /", "http://example.com", "Home", "http://example.com/", "Home"},
        {"a query reduces to the root with the host as title", "https://example.com/search?q=1", "Results",
         "https://example.com/", "example.com"},
        {"a fragment reduces to the root", "https://example.com/page#top", "Page", "https://example.com/",
         "example.com"},
        {"an empty query still reduces", "https://example.com/page?", "Page", "https://example.com/", "example.com"},
        {"a path of 512 bytes is kept", "https://example.com" + longPath, "Long", "https://example.com" + longPath,
         "Long"},
        {"a longer path reduces", "https://example.com" + longPath + "q", "Long", "https://example.com/",
         "example.com"},
        {"the port stays", "https://Example.com:8443/a", "A", "https://example.com:8443/a", "A"},
        {"an IPv6 host keeps its brackets", "http://[::1]:8080/x", "X", "http://[::1]:8080/x", "X"},
        {"the path stays percent-encoded", "https://example.com/caf%C3%A9", "Café", "https://example.com/caf%C3%A9",
         "Café"},
        {"an international host is stored in its ASCII form", "https://Bücher.de/", std::nullopt,
         "https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        {"no title gives the host", "https://Example.org/a", std::nullopt, "https://example.org/a", "example.org"},
        {"a blank title gives the host", "https://example.org/b", " \t\n ", "https://example.org/b", "example.org"},
        {"the title is trimmed", "https://example.org/c", "  Hello  \n", "https://example.org/c", "Hello"},
    };
    for (const auto& c : cases) {
        History history;
        if (c.title) {
            history.record(c.url, *c.title, TabKind::personal);
        } else {
            history.record(c.url, std::nullopt, TabKind::personal);
        }
        ASSERT_EQ(history.visits().size(), 1u) << c.name;
        EXPECT_EQ(history.visits()[0].url, c.expectedURL) << c.name;
        EXPECT_EQ(history.visits()[0].title, c.expectedTitle) << c.name;
        EXPECT_EQ(history.visits()[0].count, 1) << c.name;
    }
}

// A page's title that arrives after its visit was recorded renames that visit, where recording
// would have used the title; nothing else about the list changes.
TEST(History, ALateTitleRenamesItsVisitOnly) {
    struct Case {
        const char* name;
        std::string recorded;
        std::string retitled;
        std::string title;
        bool agent;
        std::string expected;
    } cases[] = {
        {"the page's own title", "https://example.com/a", "https://example.com/a", "Docs", false, "Docs"},
        {"the address as the page reports it", "https://example.com/a", "HTTPS://EXAMPLE.COM/a", "Docs", false, "Docs"},
        {"trimmed and cut", "https://example.com/a", "https://example.com/a", "  " + std::string(130, 't') + " ", false,
         std::string(120, 't')},
        {"a blank title keeps the name", "https://example.com/a", "https://example.com/a", " \n", false, "example.com"},
        {"a reduced address keeps the site's name", "https://example.com/a?q=1", "https://example.com/a?q=1", "Results",
         false, "example.com"},
        {"another address changes nothing", "https://example.com/a", "https://example.com/b", "B", false,
         "example.com"},
        {"an agent tab changes nothing", "https://example.com/a", "https://example.com/a", "Docs", true, "example.com"},
    };
    for (const auto& c : cases) {
        History history;
        history.record("https://example.org/", "Other", TabKind::personal);
        history.record(c.recorded, std::nullopt, TabKind::personal);
        history.retitle(c.retitled, c.title, c.agent ? TabKind::agent : TabKind::personal);
        ASSERT_EQ(history.visits().size(), 2u) << c.name;
        EXPECT_EQ(history.visits()[0].title, c.expected) << c.name;
        EXPECT_EQ(history.visits()[0].count, 1) << c.name;
        EXPECT_EQ(history.visits()[1].title, "Other") << c.name;
    }

    // The stored list follows.
    auto file = freshDefaultsFile("history-retitle");
    Defaults defaults(file);
    History history(defaults);
    history.record("https://a.example/x", std::nullopt, TabKind::personal);
    history.retitle("https://a.example/x", "X", TabKind::personal);
    EXPECT_EQ(*defaults.value("personalVisits.v1"), json::array({entry("https://a.example/x", "X", 1)}));
}

TEST(History, TitlesAreCutAt120Characters) {
    History history;
    // "é" written as e and a combining accent is one character of two code points.
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "e\u0301";
    std::string expected;
    for (int i = 0; i < 120; ++i) expected += "e\u0301";
    history.record("https://example.com/a", accented, TabKind::personal);
    history.record("https://example.com/b", std::string(120, 'x'), TabKind::personal);
    EXPECT_EQ(history.visits()[1].title, expected);
    EXPECT_EQ(history.visits()[0].title, std::string(120, 'x'));
}

TEST(History, RefusedAddressesChangeNothing) {
    // Labels of 60 letters keep the host valid while the address grows.
    std::string label(60, 'h');
    std::string host;
    while (host.size() < 480) host += label + ".";
    host += "com";
    std::string path = "/" + std::string(511, 'p');
    std::string base = "https://" + host + path;  // "https://" + host + 512 bytes of path
    ASSERT_LT(base.size(), 1024u);
    std::string at1024 = "https://" + std::string(1024 - base.size(), 'a') + host + path;
    ASSERT_EQ(at1024.size(), 1024u);
    std::string at1025 = "https://a" + std::string(1024 - base.size(), 'a') + host + path;
    ASSERT_EQ(at1025.size(), 1025u);

    {
        History history;
        history.record(at1024, "Fits", TabKind::personal);
        EXPECT_EQ(history.visits().size(), 1u);
    }
    for (const std::string& url : {at1025, std::string("ftp://example.com/"), std::string("https://user:pw@example.com/"),
                                   std::string("about:blank"), std::string("example.com"), std::string("https:///path"),
                                   std::string("https://example.com:0/"), std::string("")}) {
        History history;
        history.record(url, "T", TabKind::personal);
        EXPECT_TRUE(history.visits().empty()) << url;
    }
    History history;
    history.record("https://example.com/", "Agent", TabKind::agent);
    EXPECT_TRUE(history.visits().empty());
}

TEST(History, ARepeatedVisitMovesToTheFrontAndCounts) {
    History history;
    history.record("https://a.example/", "A", TabKind::personal);
    history.record("https://b.example/", "B", TabKind::personal);
    history.record("HTTPS://A.example", "A again", TabKind::personal);
    ASSERT_EQ(urls(history.visits()), (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
    EXPECT_EQ(history.visits()[0].count, 2);
    EXPECT_EQ(history.visits()[0].title, "A again");
    // A reduced address keeps the root's earlier title, not the page's.
    history.record("https://b.example/?page=2", "Page two", TabKind::personal);
    EXPECT_EQ(history.visits()[0].url, "https://b.example/");
    EXPECT_EQ(history.visits()[0].title, "B");
    EXPECT_EQ(history.visits()[0].count, 2);
    // So does a visit with a blank title.
    history.record("https://b.example/", "   ", TabKind::personal);
    EXPECT_EQ(history.visits()[0].title, "B");
    EXPECT_EQ(history.visits()[0].count, 3);
}

TEST(History, CountsStopAt10000) {
    auto file = freshDefaultsFile("history");
    {
        Defaults defaults(file);
        defaults.set("personalVisits.v1", json::array({entry("https://a.example/", "A", 10000),
                                                       entry("https://b.example/", "B", 9999),
                                                       entry("https://c.example/", "C", INT64_MAX)}));
    }
    Defaults defaults(file);
    History history(defaults);
    ASSERT_EQ(history.visits().size(), 3u);
    for (const char* url : {"https://a.example/", "https://b.example/", "https://c.example/"}) {
        history.record(url, std::nullopt, TabKind::personal);
        EXPECT_EQ(history.visits()[0].count, 10000) << url;
    }
}

TEST(History, The501stDistinctVisitDropsTheOldest) {
    History history;
    for (int i = 0; i < 501; ++i) history.record("https://example.com/" + std::to_string(i), "P", TabKind::personal);
    ASSERT_EQ(history.visits().size(), 500u);
    EXPECT_EQ(history.visits().front().url, "https://example.com/500");
    EXPECT_EQ(history.visits().back().url, "https://example.com/1");
}

TEST(History, VisitsAndTheSwitchPersistInTheDefaults) {
    auto file = freshDefaultsFile("history");
    {
        Defaults defaults(file);
        History history(defaults);
        EXPECT_TRUE(history.enabled());
        EXPECT_FALSE(defaults.contains("disablePersonalHistory"));
        history.record("https://a.example/x", "X", TabKind::personal);
        history.record("https://b.example/y", "Y", TabKind::personal);
        history.record("https://a.example/x", "X", TabKind::personal);
        EXPECT_EQ(*defaults.value("personalVisits.v1"),
                  json::array({entry("https://a.example/x", "X", 2), entry("https://b.example/y", "Y", 1)}));
        history.setEnabled(false);
        EXPECT_EQ(defaults.boolean("disablePersonalHistory"), true);
    }
    {
        Defaults defaults(file);
        History history(defaults);
        EXPECT_FALSE(history.enabled());
        EXPECT_EQ(urls(history.visits()), (std::vector<std::string>{"https://a.example/x", "https://b.example/y"}));
        EXPECT_EQ(history.visits()[0].count, 2);
        history.setEnabled(true);
        EXPECT_EQ(defaults.boolean("disablePersonalHistory"), false);
        // Clearing forgets the visits and the stored list but leaves the switch alone.
        history.clear();
        EXPECT_TRUE(history.visits().empty());
        EXPECT_FALSE(defaults.contains("personalVisits.v1"));
        EXPECT_EQ(defaults.boolean("disablePersonalHistory"), false);
    }
}

TEST(History, ADamagedStoredListLoadsAsAnEmptyHistory) {
    json good = entry("https://a.example/", "A", 1);
    json damaged[] = {
        json::array({good, {{"url", "https://b.example/"}, {"title", "B"}}}),  // no "count"
        json::array({good, {{"url", "https://b.example/"}, {"title", 7}, {"count", 1}}}),
        json::array({good, {{"url", "https://b.example/"}, {"title", "B"}, {"count", 1.5}}}),
        json::array({good, {{"url", "https://b.example/"}, {"title", "B"}, {"count", "1"}}}),
        json::array({good, "https://b.example/"}),
        json::object({{"url", "https://a.example/"}}),
        json("W3sidXJsIjoiaHR0cHM6Ly9hLmV4YW1wbGUvIn1d"),
    };
    for (const auto& stored : damaged) {
        auto file = freshDefaultsFile("history");
        {
            Defaults defaults(file);
            defaults.set("personalVisits.v1", stored);
        }
        Defaults defaults(file);
        History history(defaults);
        EXPECT_TRUE(history.visits().empty()) << stored.dump();
    }
}

TEST(History, LoadingDropsUnusableEntriesAndLooksAtTheFirst500Only) {
    auto file = freshDefaultsFile("history");
    auto list = json::array({entry("https://a.example/", "A", 3), entry("https://b.example/", "B", 0),
                             entry("ftp://c.example/", "C", 1), entry("https://d.example/", "D", -4),
                             entry("https://e.example/", "E", 1)});
    // Extra keys are ignored.
    list[4]["time"] = 12;
    for (int i = 5; i < 600; ++i) list.push_back(entry("https://example.com/" + std::to_string(i), "P", 1));
    {
        Defaults defaults(file);
        defaults.set("personalVisits.v1", list);
    }
    Defaults defaults(file);
    History history(defaults);
    ASSERT_EQ(history.visits().size(), 497u);
    EXPECT_EQ(history.visits()[0], (History::Visit{"https://a.example/", "A", 3}));
    EXPECT_EQ(history.visits()[1].url, "https://e.example/");
    EXPECT_EQ(history.visits().back().url, "https://example.com/499");
}

TEST(History, OffNeitherRecordsNorSuggestsButKeepsTheVisits) {
    History history;
    history.record("https://example.com/", "Example", TabKind::personal);
    history.setEnabled(false);
    history.record("https://other.example/", "Other", TabKind::personal);
    EXPECT_EQ(urls(history.visits()), (std::vector<std::string>{"https://example.com/"}));
    EXPECT_TRUE(history.matches("exa", TabKind::personal).empty());
    history.setEnabled(true);
    EXPECT_EQ(history.matches("exa", TabKind::personal).size(), 1u);
    EXPECT_TRUE(history.matches("exa", TabKind::agent).empty());
}

TEST(History, CompletionFormsOfAVisit) {
    History::Visit www{"https://www.example.com/docs/intro", "Intro", 1};
    History::Visit plain{"http://example.org/", "Org", 1};
    struct Case {
        const History::Visit& visit;
        const char* typed;
        std::optional<std::string> form;
    } cases[] = {
        {www, "exa", "example.com/docs/intro"},
        {www, "EXAMPLE.COM/D", "example.com/docs/intro"},
        {www, "www.e", "www.example.com/docs/intro"},
        {www, "https://w", "https://www.example.com/docs/intro"},
        {www, "https://www.example.com/docs/intro", "https://www.example.com/docs/intro"},
        {www, "docs", std::nullopt},
        {www, "intro", std::nullopt},
        {www, "http://w", std::nullopt},
        {www, "example.org", std::nullopt},
        {plain, "http://ex", "http://example.org/"},
        {plain, "ex", "example.org/"},
        {plain, "www.", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.visit.completion(c.typed), c.form) << c.typed;
}

TEST(History, TextThatGetsNoSuggestions) {
    History history;
    history.record("https://example.com/" + std::string(511, 'a'), "Example", TabKind::personal);
    for (const std::string& text : {std::string(""), std::string("exa "), std::string(" exa"), std::string("exa\n"),
                                    std::string(512, 'a')}) {
        EXPECT_TRUE(history.matches(text, TabKind::personal).empty()) << '"' << text << '"';
    }
    EXPECT_EQ(history.matches(std::string(511, 'a'), TabKind::personal).size(), 1u);
    EXPECT_EQ(history.matches("ex am", TabKind::personal).size(), 0u);
}

TEST(History, SuggestionsRankByHowTheyMatchThenCountThenRecency) {
    History history;
    auto visit = [&](const std::string& url, const std::string& title, int times) {
        for (int i = 0; i < times; ++i) history.record(url, title, TabKind::personal);
    };
    // Recorded oldest first; the list is most recent first.
    visit("https://news.example/", "Daily news", 9);             // begins the address, most visits
    visit("https://shop.example/news-letter", "Shop", 1);        // inside the address
    visit("https://www.newsroom.example/", "Room", 1);           // begins the address
    visit("https://newsy.example/", "Newsy", 3);                 // begins, more visits
    visit("https://blog.example/", "All the NEWS today", 20);    // title, most visits
    visit("https://newt.example/", "Newt", 1);                   // begins "new" but not "news"
    auto found = history.matches("news", TabKind::personal);
    EXPECT_EQ(urls(found), (std::vector<std::string>{"https://news.example/", "https://newsy.example/",
                                                     "https://www.newsroom.example/",
                                                     "https://shop.example/news-letter", "https://blog.example/"}));

    // Equal class and count: the more recent first.
    History equal;
    equal.record("https://alpha.example/", "A", TabKind::personal);
    equal.record("https://alps.example/", "B", TabKind::personal);
    EXPECT_EQ(urls(equal.matches("al", TabKind::personal)),
              (std::vector<std::string>{"https://alps.example/", "https://alpha.example/"}));
}

TEST(History, AtMostFiveSuggestions) {
    History history;
    for (int i = 0; i < 8; ++i)
        history.record("https://site" + std::to_string(i) + ".example/", "S", TabKind::personal);
    auto found = history.matches("site", TabKind::personal);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found.front().url, "https://site7.example/");
}

TEST(History, TitlesMatchWithoutRegardToCase) {
    History history;
    history.record("https://example.com/a", "Straße am Café", TabKind::personal);
    for (const char* typed : {"CAFÉ", "café", "STRASSE", "straße am"}) {
        EXPECT_EQ(history.matches(typed, TabKind::personal).size(), 1u) << typed;
    }
    EXPECT_TRUE(history.matches("cafe", TabKind::personal).empty());
}

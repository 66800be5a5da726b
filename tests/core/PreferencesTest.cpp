#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/Options.h"
#include "Brenlo/core/Preferences.h"
#include "Brenlo/platform/Defaults.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"

using brenlo::BrowserAppearance;
using brenlo::Defaults;
using brenlo::Options;
using brenlo::Preferences;
using brenlo::SearchEngine;
using nlohmann::json;
namespace fs = std::filesystem;
using brenlo::testing::freshDefaultsFile;
using brenlo::testing::readFile;

namespace {

const std::string key(Preferences::key);



// A record unlike the defaults in every field.
Options changedEverywhere() {
    Options o;
    o.appearance = BrowserAppearance::dark;
    o.homepage = "example.org/start";
    o.windowHome = true;
    o.tabHome = true;
    o.shortcuts = false;
    o.siteIcons = false;
    o.search = SearchEngine::ecosia;
    o.fullAddress = false;
    o.backgroundLinks = true;
    o.adjacentTabs = true;
    o.closeLast = false;
    o.gestures = false;
    o.zoom = 125;
    o.javaScript = false;
    o.blockPopups = false;
    o.allowAutoplay = false;
    o.agentCursor = false;
    o.sidebar = true;
    o.autoLogin = false;
    return o;
}

}  // namespace

TEST(Options, DefaultsOfANewRecord) {
    Options o;
    EXPECT_EQ(o.appearance, BrowserAppearance::system);
    EXPECT_EQ(o.homepage, "");
    EXPECT_FALSE(o.windowHome);
    EXPECT_FALSE(o.tabHome);
    EXPECT_TRUE(o.shortcuts);
    EXPECT_TRUE(o.siteIcons);
    EXPECT_EQ(o.search, SearchEngine::duckDuckGo);
    EXPECT_TRUE(o.fullAddress);
    EXPECT_FALSE(o.backgroundLinks);
    EXPECT_FALSE(o.adjacentTabs);
    EXPECT_TRUE(o.closeLast);
    EXPECT_TRUE(o.gestures);
    EXPECT_EQ(o.zoom, 100);
    EXPECT_TRUE(o.javaScript);
    EXPECT_TRUE(o.blockPopups);
    EXPECT_TRUE(o.allowAutoplay);
    EXPECT_TRUE(o.agentCursor);
    EXPECT_FALSE(o.sidebar);
    EXPECT_TRUE(o.autoLogin);
}

TEST(Options, StoredFormUsesTheFieldNamesAndRawValues) {
    json stored = changedEverywhere().json();
    EXPECT_EQ(stored,
              json::parse(R"({"appearance":"Dark","homepage":"example.org/start","windowHome":true,"tabHome":true,
                  "shortcuts":false,"siteIcons":false,"search":"Ecosia","fullAddress":false,"backgroundLinks":true,
                  "adjacentTabs":true,"closeLast":false,"gestures":false,"zoom":125,"javaScript":false,
                  "blockPopups":false,"allowAutoplay":false,"agentCursor":false,"sidebar":true,"autoLogin":false})"));
    EXPECT_EQ(Options::fromJSON(stored), changedEverywhere());
    EXPECT_EQ(Options::fromJSON(Options{}.json()), Options{});
}

TEST(Options, DecodingRejectsTheWholeRecordForOneBadKey) {
    struct Case {
        const char* name;
        void (*damage)(json&);
    };
    const std::vector<Case> cases = {
        {"written before autoLogin existed", [](json& j) { j.erase("autoLogin"); }},
        {"missing homepage", [](json& j) { j.erase("homepage"); }},
        {"unknown search engine", [](json& j) { j["search"] = "Yahoo"; }},
        {"search engine in other case", [](json& j) { j["search"] = "google"; }},
        {"unknown appearance", [](json& j) { j["appearance"] = "Sepia"; }},
        {"Boolean as a number", [](json& j) { j["gestures"] = 1; }},
        {"Boolean as a string", [](json& j) { j["sidebar"] = "true"; }},
        {"zoom as a string", [](json& j) { j["zoom"] = "100"; }},
        {"zoom with a fraction", [](json& j) { j["zoom"] = 100.5; }},
        {"zoom beyond an integer", [](json& j) { j["zoom"] = 1e300; }},
        {"zoom too large", [](json& j) { j["zoom"] = 99999999999LL; }},
        {"homepage as null", [](json& j) { j["homepage"] = nullptr; }},
        {"not an object", [](json& j) { j = json::array({j}); }},
    };
    for (const auto& c : cases) {
        json stored = changedEverywhere().json();
        c.damage(stored);
        EXPECT_EQ(Options::fromJSON(stored), std::nullopt) << c.name;
    }
    json extra = changedEverywhere().json();
    extra["futureOption"] = 42;
    EXPECT_EQ(Options::fromJSON(extra), changedEverywhere()) << "keys beyond the nineteen are ignored";
}

TEST(Options, HomePageAddress) {
    struct Case {
        const char* homepage;
        std::optional<std::string> home;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"   \t\n", std::nullopt},
        {"example com", std::nullopt},
        {"example.com", "https://example.com"},
        {"  example.com/start?x=1  ", "https://example.com/start?x=1"},
        {"intranet", "https://intranet"},
        {"http://example.com:8080/", "http://example.com:8080/"},
        {"HTTPS://Example.COM", "HTTPS://Example.COM"},
        {"ftp://example.com", std::nullopt},
        {"https://user:secret@example.com", std::nullopt},
        {"https://example.com:0", std::nullopt},
        {"example.com:65536", std::nullopt},
    };
    for (const auto& c : cases) {
        Options o;
        o.homepage = c.homepage;
        EXPECT_EQ(o.home(), c.home) << "homepage [" << c.homepage << "]";
    }
}

TEST(BrowserAppearance, RawValuesAndSchemes) {
    using brenlo::ColorScheme;
    namespace ba = brenlo::browserAppearance;
    EXPECT_EQ(ba::allCases, (std::array{BrowserAppearance::system, BrowserAppearance::light, BrowserAppearance::dark}));
    EXPECT_EQ(ba::rawValue(BrowserAppearance::system), "System");
    EXPECT_EQ(ba::rawValue(BrowserAppearance::light), "Light");
    EXPECT_EQ(ba::rawValue(BrowserAppearance::dark), "Dark");
    for (auto a : ba::allCases) EXPECT_EQ(ba::fromRawValue(ba::rawValue(a)), a);
    EXPECT_EQ(ba::fromRawValue("dark"), std::nullopt);
    EXPECT_EQ(ba::scheme(BrowserAppearance::system), std::nullopt);
    EXPECT_EQ(ba::scheme(BrowserAppearance::light), ColorScheme::light);
    EXPECT_EQ(ba::scheme(BrowserAppearance::dark), ColorScheme::dark);
}

TEST(Preferences, NoStoredRecordGivesTheDefaultsAndWritesNothing) {
    auto file = freshDefaultsFile("none");
    Defaults defaults(file);
    Preferences preferences(defaults);
    EXPECT_EQ(preferences.options(), Options{});
    EXPECT_TRUE(preferences.options().fullAddress);
    EXPECT_FALSE(preferences.options().backgroundLinks);
    EXPECT_EQ(&preferences.defaults(), &defaults);
    EXPECT_FALSE(fs::exists(file));
}

TEST(Preferences, ARecordSurvivesARestart) {
    auto file = freshDefaultsFile("roundtrip");
    {
        Defaults defaults(file);
        Preferences(defaults).setOptions(changedEverywhere());
    }
    Defaults defaults(file);
    EXPECT_EQ(defaults.value(key), changedEverywhere().json());
    EXPECT_EQ(Preferences(defaults).options(), changedEverywhere());
}

TEST(Preferences, EveryChangeWritesTheWholeRecordAtOnce) {
    auto file = freshDefaultsFile("whole");
    Defaults defaults(file);
    Preferences preferences(defaults);
    int notified = 0, written = 0;
    preferences.observe([&] { ++notified; });
    defaults.signalChanged().connect([&](const std::string& k) {
        if (k == key) ++written;
    });

    preferences.modify([](Options& o) { o.zoom = 150; });
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(written, 1);
    Options expected;
    expected.zoom = 150;
    EXPECT_EQ(Defaults(file).value(key), expected.json()) << "written to the file, every key present";

    preferences.modify([](Options& o) { o.search = SearchEngine::brave; });
    expected.search = SearchEngine::brave;
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(Defaults(file).value(key), expected.json());

    // The same record again: stored silently, nothing written.
    preferences.setOptions(expected);
    preferences.modify([](Options&) {});
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(written, 2);
}

TEST(Preferences, ObserversSeeTheNewRecordAndTheirOwnChangesAreKept) {
    auto file = freshDefaultsFile("reentrant");
    Defaults defaults(file);
    Preferences preferences(defaults);
    std::vector<int> seen;
    preferences.observe([&] {
        seen.push_back(preferences.options().zoom);
        // A view that keeps the zoom within what it offers answers a change with its own.
        if (preferences.options().zoom > 200) preferences.modify([](Options& o) { o.zoom = 200; });
    });
    preferences.modify([](Options& o) { o.zoom = 300; });
    EXPECT_EQ(seen, (std::vector<int>{300, 200}));
    EXPECT_EQ(preferences.options().zoom, 200);
    EXPECT_EQ(Defaults(file).value(key)->at("zoom"), 200) << "the stored record is the one held";
}

TEST(Preferences, AStoredRecordOfTheWrongShapeGivesAllDefaultsAndStaysUntilAChange) {
    struct Case {
        const char* name;
        json stored;
    };
    json eighteen = changedEverywhere().json();
    eighteen.erase("autoLogin");
    json badEngine = changedEverywhere().json();
    badEngine["search"] = "AltaVista";
    const std::vector<Case> cases = {
        {"eighteen keys", eighteen},
        {"unknown engine", badEngine},
        {"a string", "not a record"},
        {"JSON text in a string", changedEverywhere().json().dump()},
        {"null", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto file = freshDefaultsFile("shape" + std::to_string(n++));
        {
            Defaults seed(file);
            seed.set(key, c.stored);
        }
        Defaults defaults(file);
        Preferences preferences(defaults);
        EXPECT_EQ(preferences.options(), Options{}) << c.name;
        EXPECT_EQ(defaults.value(key), c.stored) << c.name << ": loading never writes";

        preferences.modify([](Options& o) { o.sidebar = true; });
        Options expected;
        expected.sidebar = true;
        EXPECT_EQ(Defaults(file).value(key), expected.json()) << c.name << ": the first change writes a whole record";
    }
}

TEST(Preferences, OtherKeysOfTheDefaultsAreLeftAlone) {
    auto file = freshDefaultsFile("neighbours");
    Defaults defaults(file);
    defaults.set("showDockBadges", false);
    Preferences preferences(defaults);
    preferences.modify([](Options& o) { o.appearance = BrowserAppearance::light; });
    Defaults reread(file);
    EXPECT_EQ(reread.boolean("showDockBadges"), false);
    EXPECT_EQ(reread.value(key)->at("appearance"), "Light");
    EXPECT_NE(readFile(file).find("browserPreferences.v1"), std::string::npos);
}

/*
 * Checks which stored values LivePreferences accepts, what it falls back to and what it writes to
 * its Defaults store. Values enter either through storeWith, before a LivePreferences is built, or
 * by assignment to its fields. They are read back through get(), from the raw file with
 * fileContents, or through a second LivePreferences on the same store. The rules for acceptable
 * values act on loading, not on assignment, so seeing them at work takes a new object over a store
 * that already holds the value. The last test checks that two sessions do not share options.
 */
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/core/Browser.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveFeatures.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/platform/Defaults.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSession.h"

using namespace brenlo;
using brenlo::testing::freshDefaultsFile;
using nlohmann::json;
using P = LivePreferences;

namespace {

// A store holding exactly `values`, read back from its file as a later process would.
std::filesystem::path storeWith(const std::string& name, const json& values) {
    auto file = freshDefaultsFile(name);
    Defaults writer(file);
    // `values` has to be a JSON object: items() yields its keys as the setting names, while an
    // array would yield its indices.
    for (const auto& [key, value] : values.items()) writer.set(key, value);
    return file;
}

json fileContents(const std::filesystem::path& file) {
    auto text = brenlo::testing::readFile(file);
    // json::parse throws on empty text, so that case becomes an object without keys, on which
    // value() and contains() still work.
    return text.empty() ? json::object() : json::parse(text);
}

TEST(LivePreferences, AnEmptyStoreGivesEveryDefault) {
    Defaults store(freshDefaultsFile("live-prefs-empty"));
    // Having no store must give the same defaults as an empty one. The cast is needed because a
    // bare nullptr would leave the list without a single element type.
    for (Defaults* defaults : {&store, static_cast<Defaults*>(nullptr)}) {
        LivePreferences prefs(defaults);
        EXPECT_FALSE(prefs.fast.get());
        EXPECT_FALSE(prefs.priority.get());
        EXPECT_FALSE(prefs.browserControl.get());
        EXPECT_EQ(prefs.timing.get(), "medium");
        EXPECT_EQ(prefs.volume.get(), 1.0);
        EXPECT_FALSE(prefs.hasManualKey.get());
        EXPECT_EQ(prefs.source.get(), LiveSource::device);
        EXPECT_EQ(prefs.selected(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(store.file())) << "loading writes nothing";
}

TEST(LivePreferences, StoredValuesAreKeptOnlyWhenTheyFitTheirRule) {
    struct Case {
        json stored;
        std::string timing;
        double volume;
        LiveSource source;
    };
    // Timing and source must match a known text exactly, so "High" loads as medium and "manual" as
    // device. A number for the volume is clamped to 0 through 1: -0.2 becomes 0.0, not the default
    // 1.0. The string "0.5" is not converted and gives the default.
    const Case cases[] = {
        {{{"liveTiming", "low"}, {"liveSpeakerVolume", 0.25}, {"liveSource", "Manual"}},
         "low",
         0.25,
         LiveSource::manual},
        {{{"liveTiming", "high"}, {"liveSpeakerVolume", 0}, {"liveSource", "My credentials"}},
         "high",
         0.0,
         LiveSource::server},
        {{{"liveTiming", "High"}, {"liveSpeakerVolume", 1.7}, {"liveSource", "manual"}},
         "medium",
         1.0,
         LiveSource::device},
        {{{"liveTiming", "LOW"}, {"liveSpeakerVolume", -0.2}, {"liveSource", "On this Mac"}},
         "medium",
         0.0,
         LiveSource::device},
        {{{"liveTiming", 3}, {"liveSpeakerVolume", "0.5"}, {"liveSource", true}}, "medium", 1.0, LiveSource::device},
        {{{"liveTiming", "quick"}, {"liveSpeakerVolume", 1}}, "medium", 1.0, LiveSource::device},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has its own file name, live-prefs-rule-0 to live-prefs-rule-5, so no entry
        // carries over into the next case.
        Defaults store(storeWith("live-prefs-rule-" + std::to_string(n++), c.stored));
        LivePreferences prefs(&store);
        EXPECT_EQ(prefs.timing.get(), c.timing) << c.stored.dump();
        EXPECT_EQ(prefs.volume.get(), c.volume) << c.stored.dump();
        EXPECT_EQ(prefs.source.get(), c.source) << c.stored.dump();
        EXPECT_EQ(fileContents(store.file()), c.stored) << "loading leaves the stored values as written";
    }
}

TEST(LivePreferences, BooleansOfAnotherTypeReadAsFalse) {
    Defaults store(
        storeWith("live-prefs-bools",
                  {{"liveFast", true}, {"livePriority", "true"}, {"liveBrowserControl", 1}, {"liveHasKey", true}}));
    LivePreferences prefs(&store);
    EXPECT_TRUE(prefs.fast.get());
    // Only a JSON true counts. The string "true" and the number 1 are not converted, and give the
    // same result as a missing key.
    EXPECT_FALSE(prefs.priority.get());
    EXPECT_FALSE(prefs.browserControl.get());
    EXPECT_TRUE(prefs.hasManualKey.get());
}

TEST(LivePreferences, SelectedFollowsTheSourceAndEachSourceKeepsItsOwnChoice) {
    auto file = freshDefaultsFile("live-prefs-selected");
    Defaults store(file);
    LivePreferences prefs(&store);
    // The source must be set before setSelected, because the current source decides which key
    // receives the choice.
    prefs.source = LiveSource::server;
    prefs.setSelected("cred-1");
    EXPECT_EQ(fileContents(file).value("liveServerID", ""), "cred-1");
    EXPECT_FALSE(fileContents(file).contains("liveDeviceID"));

    prefs.source = LiveSource::device;
    EXPECT_EQ(prefs.selected(), "");
    prefs.setSelected("dev-7");
    prefs.source = LiveSource::server;
    EXPECT_EQ(prefs.selected(), "cred-1");
    prefs.source = LiveSource::device;
    EXPECT_EQ(prefs.selected(), "dev-7");

    prefs.source = LiveSource::manual;
    // Taken after the switch to manual, so that the written source is already included and any
    // difference could only come from setSelected.
    json before = fileContents(file);
    prefs.setSelected("ignored");
    EXPECT_EQ(prefs.selected(), "");
    EXPECT_EQ(fileContents(file), before) << "a manual source writes nothing for a choice";
    EXPECT_EQ(before.value("liveSource", ""), "Manual");

    LivePreferences reloaded(&store);
    EXPECT_EQ(reloaded.source.get(), LiveSource::manual);
    reloaded.source = LiveSource::device;
    EXPECT_EQ(reloaded.selected(), "dev-7");
}

TEST(LivePreferences, EveryAssignmentWritesButOnlyAChangeNotifies) {
    auto file = freshDefaultsFile("live-prefs-writes");
    Defaults store(file);
    LivePreferences prefs(&store);
    int notified = 0;
    prefs.fast.observe([&] { ++notified; });
    prefs.fast = false;
    EXPECT_EQ(notified, 0);
    // The fallback passed to value() is true, the opposite of what is expected, so a missing key
    // would fail here.
    EXPECT_EQ(fileContents(file).value("liveFast", true), false) << "an equal value is still written";
    prefs.fast = true;
    EXPECT_EQ(notified, 1);

    // Nothing is clamped on the way out; the rule is for loading.
    prefs.volume = 1.5;
    prefs.timing = std::string("Quick");
    EXPECT_EQ(fileContents(file)["liveSpeakerVolume"], 1.5);
    EXPECT_EQ(fileContents(file)["liveTiming"], "Quick");
    // The file now holds 1.5 and "Quick"; loading them again gives 1.0 and "medium".
    LivePreferences reloaded(&store);
    EXPECT_EQ(reloaded.volume.get(), 1.0);
    EXPECT_EQ(reloaded.timing.get(), "medium");
    EXPECT_TRUE(reloaded.fast.get());
}

TEST(LivePreferences, WithoutAStoreValuesLiveInMemoryOnly) {
    LivePreferences prefs(nullptr);
    prefs.browserControl = true;
    prefs.source = LiveSource::server;
    prefs.setSelected("x");
    EXPECT_TRUE(prefs.browserControl.get());
    EXPECT_EQ(prefs.selected(), "x");
}

}  // namespace

namespace brenlo::testing {

// Live's options belong to the session: each reads and writes its own defaults, and a window's
// call reads the options of the session it belongs to.
TEST(LivePreferencesOnTheSession, EachSessionKeepsItsOwnOptions) {
    TestSession first;
    TestSession second;
    live::install(first.session);
    live::install(second.session);
    first.session.livePreferences->fast = true;
    EXPECT_TRUE(first.session.livePreferences->fast.get());
    EXPECT_FALSE(second.session.livePreferences->fast.get());
    EXPECT_EQ(first.defaults.boolean(P::fastKey), true);
    // An empty optional, unlike false, shows that the key was not stored at all in the second
    // session.
    EXPECT_EQ(second.defaults.boolean(P::fastKey), std::nullopt);
    EXPECT_EQ(Defaults::standard().boolean(P::fastKey), std::nullopt) << "the user's own file is left alone";

    auto window = Browser::create(first.session);
    ASSERT_TRUE(window->live);
    // Comparing addresses proves that the call refers to the session's own object and not to a
    // copy, which would miss later changes.
    EXPECT_EQ(&window->live->preferences, first.session.livePreferences.get());
}

}  // namespace brenlo::testing

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/signing/AppDirectory.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "BuildConfig.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"
#include "tests/support/UpdateServiceStandIn.h"

using namespace brenlo;
using brenlo::testing::freshDefaultsFile;
using brenlo::testing::UpdateServiceStandIn;
using json = nlohmann::json;
using std::chrono::hours;
using std::chrono::seconds;

namespace {

const std::string digest(64, 'a');

using brenlo::testing::settle;

// A monitor on a fresh defaults file, asking the stand-in service, on a clock that moves only
// when the test moves it.
class StoreMonitorCheck : public ::testing::Test {
protected:
    // The monitor is built from the service, the clock and *defaults, so it is declared last:
    // members are destroyed in reverse order, and it has to go before the things it refers to.
    UpdateServiceStandIn service;
    ManualClock clock;
    std::filesystem::path file;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<StoreMonitor> monitor;

    // The file is named after the running test, so tests do not see each other's stored values.
    // Version 1.2.0 is on offer by default, newer than the 1.1.0 that start() takes as installed.
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        file = freshDefaultsFile(std::string("monitor-") + test->name());
        defaults = std::make_unique<Defaults>(file);
        offer("1.2.0");
    }
    // The monitor goes first, then the main loop runs whatever is still queued while the service
    // and the clock exist.
    void TearDown() override {
        monitor.reset();
        settle();
    }

    // Leaves the stored switch as it is, unlike checksOn(). When called again in a loop, the new
    // monitor is constructed before the assignment destroys the previous one, so both briefly
    // share the same defaults.
    void start(const std::string& installed = "1.1.0") {
        monitor = std::make_unique<StoreMonitor>(*defaults, installed, service.service(), clock);
    }
    // The switch is stored before start(), since a monitor built with checks off would not restore
    // a remembered offer.
    void checksOn(const std::string& installed = "1.1.0") {
        defaults->set(StoreMonitor::automaticKey, true);
        start(installed);
    }
    // With nullopt the feed is served without a release: a check that succeeds and finds nothing,
    // as opposed to one that fails.
    void offer(const std::optional<std::string>& latest) {
        std::optional<json> release;
        if (latest) release = service.release(*latest, 7, 5000, digest);
        service.serveFeed(UpdateServiceStandIn::feed("1.1.0", release));
    }
    int requests() const { return service.hits(UpdateServiceStandIn::feedPath); }

    // Settles the main loop but does not wait for a request to finish; checkRuns() is for spans in
    // which a check must complete.
    void advance(double s) {
        clock.advance(s);
        settle();
    }
    // Moves the clock past the wait and lets the check finish.
    void checkRuns() {
        clock.advance(StoreMonitor::checkDelay.count());
        // A failed ASSERT returns only from this helper, so the calling test still goes on to its
        // own expectations.
        ASSERT_TRUE(brenlo::testing::runUntil([&] { return !monitor->pending(); }));
    }
};

TEST_F(StoreMonitorCheck, NeverChecksWithoutTheSwitchOrAnInstalledVersion) {
    struct Case {
        const char* name;
        std::optional<bool> automatic;
        std::string installed;
    };
    const Case cases[] = {
        {"a fresh installation", std::nullopt, "1.1.0"},
        {"checks switched off", false, "1.1.0"},
        {"a build tree", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one defaults file; removing the key makes nullopt mean "never stored"
        // whatever the previous case wrote.
        defaults->remove(StoreMonitor::automaticKey);
        if (c.automatic) defaults->set(StoreMonitor::automaticKey, *c.automatic);
        start(c.installed);
        for (int day = 0; day < 2; ++day) {
            monitor->activated();
            EXPECT_FALSE(monitor->pending());
            // The extra 5 seconds outlast the 3 second wait, so a check scheduled by mistake would
            // have sent its request before the count is read.
            advance(StoreMonitor::checkInterval.count() + 5);
        }
        EXPECT_EQ(requests(), 0);
        EXPECT_FALSE(defaults->contains(StoreMonitor::lastCheckKey));
    }
}

TEST_F(StoreMonitorCheck, AsksOnceThreeSecondsAfterBecomingActiveAndRemembersTheNewerVersion) {
    checksOn();
    monitor->activated();
    advance(1);
    // Activated again a second later: the waiting check is the only one.
    monitor->activated();
    // Now 2.9 seconds after the first activation. If the second activation had restarted the wait,
    // the request would come at 4 seconds and the step of 0.1 below would not release it.
    advance(1.9);
    EXPECT_EQ(requests(), 0);
    EXPECT_TRUE(monitor->pending());
    EXPECT_FALSE(defaults->contains(StoreMonitor::lastCheckKey));

    // The wall time at which the wait ends, taken before the clock moves. The stored date is
    // compared with it to within a millisecond, which leaves room for rounding after steps of 1,
    // 1.9 and 0.1 seconds.
    auto asked = clock.wall() + std::chrono::milliseconds(100);
    clock.advance(0.1);
    ASSERT_TRUE(brenlo::testing::runUntil([&] { return !monitor->pending(); }));
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(service.queries(UpdateServiceStandIn::feedPath).at(0),
              std::string("app=brenlo&target=") + build::targetSlug + "&version=1.1.0&patch_algorithms=bsdiff");
    EXPECT_EQ(monitor->newerVersion.get(), std::optional<std::string>("1.2.0"));
    // A second Defaults on the same file shows what reached the disk rather than what the
    // monitor's own object holds.
    Defaults saved(file);
    EXPECT_EQ(saved.string(StoreMonitor::availableVersionKey), std::optional<std::string>("1.2.0"));
    EXPECT_EQ(saved.string(StoreMonitor::checkedVersionKey), std::optional<std::string>("1.1.0"));
    auto last = saved.date(StoreMonitor::lastCheckKey);
    ASSERT_TRUE(last);
    EXPECT_LT(std::chrono::abs(*last - asked), std::chrono::milliseconds(1));

    // Later the same day, becoming active asks nothing.
    advance(3600);
    monitor->activated();
    EXPECT_FALSE(monitor->pending());
    advance(StoreMonitor::checkDelay.count());
    EXPECT_EQ(requests(), 1);
}

TEST_F(StoreMonitorCheck, AFailedCheckStillCountsForTheDayAndKeepsTheOffer) {
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"the service fails", 500, "oops"},
        {"the reply is no feed", 200, "{\"status\": \"ok\"}"},
        {"no public release", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service keeps counting across the cases, so each one measures from its own starting
        // count.
        int before = requests();
        defaults->set(StoreMonitor::checkedVersionKey, "1.1.0");
        defaults->set(StoreMonitor::availableVersionKey, "1.1.5");
        // 25 hours is past the daily interval, so a check is due again even though the previous
        // case has just recorded one.
        defaults->setDate(StoreMonitor::lastCheckKey, clock.wall() - hours(25));
        service.serve(UpdateServiceStandIn::feedPath, c.body, c.status);
        checksOn();
        // 1.1.5 can only come from the stored values, as the service offered 1.2.0 in SetUp.
        // Seeing it again after the check shows that the failure left the offer alone.
        ASSERT_EQ(monitor->newerVersion.get(), std::optional<std::string>("1.1.5"));
        monitor->activated();
        // The clock stands still until checkRuns(), so the check falls exactly checkDelay from
        // here.
        auto asked = clock.wall() + StoreMonitor::checkDelay;
        checkRuns();
        EXPECT_EQ(requests(), before + 1);
        EXPECT_EQ(monitor->newerVersion.get(), std::optional<std::string>("1.1.5"));
        Defaults saved(file);
        EXPECT_EQ(saved.string(StoreMonitor::availableVersionKey), std::optional<std::string>("1.1.5"));
        EXPECT_LT(std::chrono::abs(*saved.date(StoreMonitor::lastCheckKey) - asked), std::chrono::milliseconds(1));

        advance(3600);
        monitor->activated();
        advance(StoreMonitor::checkDelay.count());
        EXPECT_EQ(requests(), before + 1);
    }
}

TEST_F(StoreMonitorCheck, ACheckFindingNoReleaseForgetsTheOneFoundBefore) {
    checksOn();
    monitor->activated();
    checkRuns();
    ASSERT_EQ(monitor->newerVersion.get(), std::optional<std::string>("1.2.0"));

    offer(std::nullopt);
    // The first check was recorded at the current clock time, so its age is now exactly the
    // interval, which due() already accepts.
    advance(StoreMonitor::checkInterval.count());
    monitor->activated();
    checkRuns();
    EXPECT_EQ(requests(), 2);
    EXPECT_FALSE(monitor->newerVersion.get());
    EXPECT_FALSE(Defaults(file).contains(StoreMonitor::availableVersionKey));
}

TEST_F(StoreMonitorCheck, SwitchingOffDuringTheWaitAsksNothingAndDropsTheOffer) {
    defaults->set(StoreMonitor::checkedVersionKey, "1.1.0");
    defaults->set(StoreMonitor::availableVersionKey, "1.1.5");
    checksOn();
    ASSERT_TRUE(monitor->newerVersion.get());
    // Counts changes of the switch, not writes: the first switching off makes 1, storing false
    // again adds nothing, and switching on makes 2.
    int heard = 0;
    monitor->automatic().observe([&] { ++heard; });
    monitor->activated();
    advance(1);
    monitor->setAutomatic(false);
    EXPECT_FALSE(monitor->pending());
    EXPECT_FALSE(monitor->newerVersion.get());
    // Far beyond the end of the original wait, so a timer left running would show up as a request.
    advance(StoreMonitor::checkDelay.count() * 2);
    EXPECT_EQ(requests(), 0);
    Defaults saved(file);
    EXPECT_FALSE(saved.contains(StoreMonitor::availableVersionKey));
    EXPECT_EQ(saved.boolean(StoreMonitor::automaticKey), std::optional<bool>(false));

    // Switching on again starts nothing by itself; every write is stored, only a change is heard.
    defaults->remove(StoreMonitor::automaticKey);
    // The monitor's value is already false, but the key was just removed behind its back; the
    // write has to happen even without a change.
    monitor->setAutomatic(false);
    EXPECT_EQ(Defaults(file).boolean(StoreMonitor::automaticKey), std::optional<bool>(false));
    monitor->setAutomatic(true);
    EXPECT_EQ(heard, 2);
    advance(StoreMonitor::checkDelay.count() * 2);
    EXPECT_FALSE(monitor->pending());
    EXPECT_EQ(requests(), 0);
    // The dropped wait recorded no date, so this activation finds a check due.
    monitor->activated();
    checkRuns();
    EXPECT_EQ(requests(), 1);
}

TEST_F(StoreMonitorCheck, TheSheetCancellingTheCheckLeavesNothingRecorded) {
    checksOn();
    monitor->activated();
    advance(2);
    // Two of the three seconds have passed, so the request has not gone out yet. As no date is
    // stored, the day's check is not used up.
    monitor->cancelBackgroundCheck();
    EXPECT_FALSE(monitor->pending());
    advance(StoreMonitor::checkDelay.count());
    EXPECT_EQ(requests(), 0);
    EXPECT_FALSE(defaults->contains(StoreMonitor::lastCheckKey));
    // The next activation starts a check of its own.
    monitor->activated();
    EXPECT_TRUE(monitor->pending());
}

TEST_F(StoreMonitorCheck, ACheckOutlivedByItsMonitorEndsQuietly) {
    checksOn();
    monitor->activated();
    advance(1);
    // Destroyed with one second of the wait gone; the clock then passes the deadline, and nothing
    // may reach the monitor that is no longer there.
    monitor.reset();
    advance(StoreMonitor::checkDelay.count());
    EXPECT_EQ(requests(), 0);
}

TEST(StoreMonitorDue, OnceADayForTheInstalledVersion) {
    ManualClock clock;
    const auto now = clock.wall();
    struct Case {
        const char* name;
        std::function<void(Defaults&)> prepare;
        bool due;
    };
    // Each case changes one thing from a baseline with checks on and 1.1.0 as the checked version.
    // An age equal to the interval is due, 23 hours is not. A date in the future is due as well,
    // so setting the system clock back does not hold off checks until that date.
    const Case cases[] = {
        {"nothing recorded", [](Defaults&) {}, true},
        {"checked just now", [&](Defaults& d) { d.setDate(StoreMonitor::lastCheckKey, now); }, false},
        {"checked 23 hours ago", [&](Defaults& d) { d.setDate(StoreMonitor::lastCheckKey, now - hours(23)); }, false},
        {"checked a day ago",
         [&](Defaults& d) { d.setDate(StoreMonitor::lastCheckKey, now - StoreMonitor::checkInterval); }, true},
        {"checked an hour in the future", [&](Defaults& d) { d.setDate(StoreMonitor::lastCheckKey, now + hours(1)); },
         true},
        {"a bare number instead of a date",
         [&](Defaults& d) {
             // 978307200 is the Unix time of 2001-01-01 00:00 UTC, so this is the current moment
             // in seconds since then. Stored as a plain number instead of through setDate(), it
             // does not count as a date, and the check is due although the moment is now.
             auto since2001 = std::chrono::duration<double>(now - std::chrono::sys_seconds(seconds(978307200)));
             d.set(StoreMonitor::lastCheckKey, since2001.count());
         },
         true},
        {"a text instead of a date", [](Defaults& d) { d.set(StoreMonitor::lastCheckKey, "2026-12-27"); }, true},
        {"checked another version",
         [&](Defaults& d) {
             // The date alone would make the check not due; the differing version overrides it.
             d.setDate(StoreMonitor::lastCheckKey, now);
             d.set(StoreMonitor::checkedVersionKey, "1.0.0");
         },
         true},
        {"no version recorded",
         [&](Defaults& d) {
             d.setDate(StoreMonitor::lastCheckKey, now);
             d.remove(StoreMonitor::checkedVersionKey);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults defaults(freshDefaultsFile(std::string("due-") + c.name));
        defaults.set(StoreMonitor::automaticKey, true);
        defaults.set(StoreMonitor::checkedVersionKey, "1.1.0");
        // Runs after the baseline is stored, so a case can overwrite or remove parts of it.
        c.prepare(defaults);
        StoreMonitor monitor(defaults, "1.1.0", StoreService(), clock);
        EXPECT_EQ(monitor.due(now), c.due);
        // An empty installed version is never due, even in the cases where the same defaults make
        // the other monitor due.
        StoreMonitor buildTree(defaults, "", StoreService(), clock);
        EXPECT_FALSE(buildTree.due(now));
    }
}

TEST(StoreMonitorDue, RecordingStoresTheVersionTheDateAndTheOffer) {
    auto file = freshDefaultsFile("recording");
    Defaults defaults(file);
    defaults.set(StoreMonitor::automaticKey, true);
    ManualClock clock;
    StoreMonitor monitor(defaults, "1.1.0", StoreService(), clock);
    StoreUpdate release;
    release.version = "1.3.0";
    // Hands over a result directly, without a request. The clock does not move afterwards, so the
    // stored date can be compared exactly.
    monitor.record(release, clock.wall());
    EXPECT_FALSE(monitor.due(clock.wall()));
    EXPECT_EQ(monitor.newerVersion.get(), std::optional<std::string>("1.3.0"));
    Defaults saved(file);
    EXPECT_EQ(saved.string(StoreMonitor::availableVersionKey), std::optional<std::string>("1.3.0"));
    EXPECT_EQ(saved.string(StoreMonitor::checkedVersionKey), std::optional<std::string>("1.1.0"));
    EXPECT_EQ(saved.date(StoreMonitor::lastCheckKey), std::optional<Clock::Wall>(clock.wall()));

    // After updating to the offered version the old offer is not restored, and a check is due.
    Defaults updated(file);
    // The stored checked version is still 1.1.0 while 1.3.0 is installed. That mismatch discards
    // the offer and also makes the check due, although the last one is zero seconds old.
    StoreMonitor next(updated, "1.3.0", StoreService(), clock);
    EXPECT_FALSE(next.newerVersion.get());
    EXPECT_TRUE(next.due(clock.wall()));
}

TEST(StoreMonitor, TheInstalledVersionIsTheOwnAppDirectorysTextVersion) {
    auto root = brenlo::testing::TestHome::current().root() / "installed";
    struct Case {
        const char* name;
        std::optional<std::string> info;
        std::string installed;
    };
    // Only a JSON string counts as a version; a number, a missing key and a missing file all give
    // the empty string, which keeps the monitor from checking.
    const Case cases[] = {
        {"a text version", R"({"CFBundleIdentifier":"app.brenlo.Brenlo","CFBundleShortVersionString":"1.4.2"})",
         "1.4.2"},
        {"a number", R"({"CFBundleShortVersionString":1.4})", ""},
        {"no version", R"({"CFBundleIdentifier":"app.brenlo.Brenlo"})", ""},
        {"no app.json", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = root / c.name / "Brenlo";
        // Clears what an earlier run may have left, since a leftover app.json would spoil the case
        // that has none.
        std::filesystem::remove_all(app);
        std::filesystem::create_directories(app / AppDirectory::binFolder);
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before installedVersion() reads it.
        if (c.info) std::ofstream(app / AppDirectory::infoFile) << *c.info;
        EXPECT_EQ(StoreMonitor::installedVersion(AppDirectory::at(app)), c.installed);
    }
    // The tests run from a build tree, which is no app directory.
    EXPECT_EQ(StoreMonitor::installedVersion(), "");
}

TEST(StoreMonitor, AFreshInstallationChecksNothing) {
    Defaults defaults(freshDefaultsFile("fresh"));
    // Without further arguments the monitor works out the installed version itself, which is empty
    // when run from a build tree.
    StoreMonitor monitor(defaults);
    EXPECT_EQ(monitor.installed, "");
    EXPECT_FALSE(monitor.automatic().get());
    EXPECT_FALSE(monitor.newerVersion.get());
    EXPECT_FALSE(monitor.installing.get());
    monitor.activated();
    EXPECT_FALSE(monitor.pending());
}

TEST(StoreMonitor, RestoresTheOfferOnlyForTheSameInstalledVersionWithChecksOn) {
    struct Case {
        const char* name;
        std::optional<bool> automatic;
        std::optional<std::string> checked;
        std::optional<std::string> newer;
    };
    const Case cases[] = {
        {"checks on, same version", true, "1.0.0", "1.1.0"},
        {"checks off", false, "1.0.0", std::nullopt},
        {"switch never stored", std::nullopt, "1.0.0", std::nullopt},
        {"checked another version", true, "0.9.0", std::nullopt},
        {"never checked", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults defaults(freshDefaultsFile(std::string("restore-") + c.name));
        // The keys are spelled out instead of taken from StoreMonitor's constants, so renaming a
        // constant's value fails here; settings already stored under the old name would no longer
        // be found.
        if (c.automatic) defaults.set("checkKestovaUpdates", *c.automatic);
        if (c.checked) defaults.set("checkedKestovaVersion", *c.checked);
        defaults.set("availableKestovaVersion", "1.1.0");
        StoreMonitor monitor(defaults, "1.0.0");
        EXPECT_EQ(monitor.newerVersion.get(), c.newer);
        EXPECT_EQ(monitor.automatic().get(), c.automatic.value_or(false));
        // Restoring writes nothing back.
        EXPECT_EQ(Defaults(defaults.file()).contains("checkKestovaUpdates"), c.automatic.has_value());
    }
}

}  // namespace

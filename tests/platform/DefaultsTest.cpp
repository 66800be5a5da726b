#include <fstream>
#include <vector>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/Paths.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"

using brenlo::Defaults;
namespace fs = std::filesystem;
using brenlo::testing::freshDefaultsFile;
using brenlo::testing::readFile;

namespace {



}  // namespace

TEST(Defaults, StandardStoreLivesInTheConfigFolder) {
    EXPECT_EQ(Defaults::standard().file(), brenlo::paths::config() / "defaults.json");
}

TEST(Defaults, TypedValuesSurviveARestart) {
    auto file = freshDefaultsFile("typed");
    {
        Defaults d(file);
        d.set("showDockBadges", true);
        d.set("liveSpeakerVolume", 0.5);
        d.set("count", 3);
        d.set("name", "Brenlo");
        d.set("record", {{"a", 1}});
    }
    Defaults d(file);
    EXPECT_EQ(d.boolean("showDockBadges"), true);
    EXPECT_EQ(d.number("liveSpeakerVolume"), 0.5);
    EXPECT_EQ(d.integer("count"), 3);
    EXPECT_EQ(d.string("name"), "Brenlo");
    EXPECT_EQ(d.value("record")->at("a"), 1);
    // A value of another type reads as missing rather than converted.
    EXPECT_EQ(d.boolean("name"), std::nullopt);
    EXPECT_EQ(d.integer("liveSpeakerVolume"), std::nullopt);
    EXPECT_TRUE(d.remove("name"));
    EXPECT_FALSE(Defaults(file).contains("name"));
}

TEST(Defaults, DamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
    std::vector<std::string> damages{"{\"a\": tru", "[1, 2]", "\"text\"", std::string("\xff\xfe garbage", 10)};
    for (size_t i = 0; i < damages.size(); ++i) {
        const std::string& damage = damages[i];
        auto file = freshDefaultsFile("damaged" + std::to_string(i));
        std::ofstream(file) << damage;
        Defaults d(file);
        EXPECT_FALSE(d.contains("a"));
        bool setAside = false;
        for (auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().rfind("defaults.json.damaged-", 0) == 0) {
                setAside = true;
                EXPECT_EQ(readFile(entry.path()), damage);
            }
        EXPECT_TRUE(setAside) << damage;
        d.set("a", 1);
        EXPECT_EQ(Defaults(file).integer("a"), 1);
    }
}

TEST(Defaults, AnInterruptedWriteLeavesTheOldFileWhole) {
    auto file = freshDefaultsFile("interrupted");
    Defaults(file).set("kept", "yes");
    // A child that dies in the middle of writing leaves at most a temporary file beside it.
    pid_t child = fork();
    if (child == 0) {
        Defaults d(file);
        std::string big(4 << 20, 'x');
        for (int i = 0; i < 50; ++i) d.set("big" + std::to_string(i), big);
        _exit(0);
    }
    usleep(20000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    Defaults after(file);
    EXPECT_EQ(after.string("kept"), "yes");
    // Whatever the child managed to write is a whole file, never half of one.
    auto parsed = nlohmann::json::parse(readFile(file), nullptr, false);
    EXPECT_FALSE(parsed.is_discarded());
}

TEST(Defaults, TheFileIsReadableOnlyByItsOwner) {
    auto file = freshDefaultsFile("mode");
    Defaults(file).set("a", 1);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Defaults, ADateIsToldFromANumberOrATextUnderItsKey) {
    auto file = freshDefaultsFile("dates");
    // 2001-01-01 plus one day and a half second.
    auto date = std::chrono::sys_seconds(std::chrono::seconds(978307200 + 86400)) + std::chrono::milliseconds(500);
    {
        Defaults d(file);
        d.setDate("lastKestovaCheck", date);
        d.set("number", 86400.5);
        d.set("text", "2001-01-02T00:00:00Z");
        d.set("otherRecord", {{Defaults::dateTag, 86400.5}, {"more", 1}});
        d.set("notANumber", {{Defaults::dateTag, "86400.5"}});
        d.set("farAway", {{Defaults::dateTag, 1e300}});
    }
    Defaults d(file);
    EXPECT_EQ(d.date("lastKestovaCheck"), std::optional<std::chrono::system_clock::time_point>(date));
    EXPECT_EQ(d.value("lastKestovaCheck")->at(Defaults::dateTag), 86400.5);
    for (const char* key : {"number", "text", "otherRecord", "notANumber", "farAway", "missing"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(d.date(key), std::nullopt);
    }
    // A date is no number, so readers of other types see none either.
    EXPECT_EQ(d.number("lastKestovaCheck"), std::nullopt);
}

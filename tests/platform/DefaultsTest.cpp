#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
using brenlo::testing::TestHome;

namespace {

// Every file beside `file` that a damaged file or a write would have left.
std::vector<std::string> leftBeside(const fs::path& file) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path() != file) names.push_back(entry.path().filename().string());
    return names;
}

// Runs `body` in a child process that cannot pass permission checks: the unprivileged "nobody"
// when the tests run as root (root reads and writes whatever the mode bits say), else this
// user. The child's exit status: 0 when every check in `body` held.
int runUnprivileged(const std::function<int()>& body) {
    passwd* nobody = ::getuid() == 0 ? ::getpwnam("nobody") : nullptr;
    pid_t child = fork();
    if (child == 0) {
        if (nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The peak resident memory of this process so far, in kilobytes.
long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Lets the unprivileged child reach a folder of the test home.
void openPathTo(const fs::path& dir) {
    for (fs::path p = dir; p != TestHome::current().root().parent_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), (st.st_mode & 07777) | 0111);
    }
}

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
    // Valid JSON, but nested far deeper than any record: reading it must not take the browser
    // down at every start.
    const std::string deep = "{\"a\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    // A valid record cut short by a NUL byte is damaged too, whatever follows it.
    std::vector<std::string> damages{"{\"a\": tru", "[1, 2]", "\"text\"", std::string("\xff\xfe garbage", 10), deep,
                                     std::string("{\"a\": 1}\0garbage", 16), std::string("{\"a\": \"1\0\"}", 12)};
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
                EXPECT_TRUE(readFile(entry.path()) == damage);
            }
        EXPECT_TRUE(setAside) << damage.substr(0, 20);
        EXPECT_FALSE(d.saveFailing.get());
        d.set("a", 1);
        EXPECT_EQ(Defaults(file).integer("a"), 1);
    }
}

// Files over the bound are set aside as they are, unread: the start takes no longer and no more
// memory than with a small file. Sparse files cost no disk.
TEST(Defaults, AFileTooLargeForAnyRecordIsSetAsideUnread) {
    constexpr off_t twoGB = off_t(2) << 30;
    // Reading a 2 GB file whole took 8 s and 2.1 GB; a start with a small file takes a
    // millisecond. Both bounds leave room for a loaded machine.
    constexpr auto startBound = std::chrono::milliseconds(1000);
    constexpr long memoryBoundKB = 32 * 1024;
    struct Case {
        const char* label;
        std::function<void(int fd)> write;
        bool kept;
    };
    auto writeText = [](int fd, const std::string& text) {
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    const std::vector<Case> cases = {
        {"2 GB sparse", [&](int fd) { ASSERT_EQ(::ftruncate(fd, twoGB), 0); }, false},
        {"2 GB sparse after an open brace and quote",
         [&](int fd) {
             writeText(fd, "{\"");
             ASSERT_EQ(::ftruncate(fd, twoGB), 0);
         },
         false},
        {"100 MB valid",
         [&](int fd) {
             writeText(fd, "{\"a\": 1, \"big\": \"");
             const std::string chunk(1 << 20, 'x');
             for (int i = 0; i < 100; ++i) writeText(fd, chunk);
             writeText(fd, "\"}");
         },
         false},
        {"normal", [&](int fd) { writeText(fd, "{\"a\": 1, \"name\": \"Brenlo\"}"); }, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        auto file = freshDefaultsFile("oversized" + std::to_string(i));
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        c.write(fd);
        ::close(fd);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        long peak = peakKilobytes();
        auto started = std::chrono::steady_clock::now();
        Defaults d(file);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, startBound);
        EXPECT_LT(peakKilobytes() - peak, memoryBoundKB);

        EXPECT_EQ(d.integer("a"), c.kept ? std::optional<std::int64_t>(1) : std::nullopt);
        EXPECT_FALSE(d.saveFailing.get());
        if (c.kept) {
            EXPECT_EQ(leftBeside(file), std::vector<std::string>{});
            continue;
        }
        // Moved, not copied: the same file, every byte of it.
        auto beside = leftBeside(file);
        ASSERT_EQ(beside.size(), 1u);
        EXPECT_EQ(beside[0].rfind("defaults.json.damaged-", 0), 0u) << beside[0];
        struct stat after {};
        ASSERT_EQ(::stat((file.parent_path() / beside[0]).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_FALSE(fs::exists(file));
        // The store goes on as after any damaged file.
        EXPECT_TRUE(d.set("a", 2));
        EXPECT_EQ(Defaults(file).integer("a"), 2);
        fs::remove_all(file.parent_path());
    }
}

// A change that would make the file larger than a start reads is refused, and the file keeps
// what it held.
TEST(Defaults, AWriteOverTheBoundIsRefusedAndTheFileKept) {
    auto file = freshDefaultsFile("toolarge");
    Defaults d(file);
    ASSERT_TRUE(d.set("kept", "yes"));
    const std::string stored = readFile(file);
    EXPECT_FALSE(d.set("big", std::string(Defaults::largestFile, 'x')));
    EXPECT_TRUE(d.saveFailing.get());
    EXPECT_EQ(readFile(file), stored);
    EXPECT_EQ(Defaults(file).string("kept"), "yes");
    EXPECT_TRUE(d.remove("big"));
    EXPECT_FALSE(d.saveFailing.get());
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

// A pipe or a folder where the file should be: the start must not wait on it, and nothing may
// replace it. Changes live in memory, and the store says that it cannot save them.
TEST(Defaults, SomethingThatIsNotAFileIsNeverReadOrReplaced) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;
        fs::file_type type;
    } cases[] = {
        {"folder",
         [](const fs::path& file) {
             fs::create_directory(file);
             std::ofstream(file / "inside") << "kept";
         },
         fs::file_type::directory},
        {"pipe without a writer", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         fs::file_type::fifo},
    };
    for (const auto& c : cases) {
        auto file = freshDefaultsFile(std::string("not-a-file-") + c.label);
        c.make(file);
        Defaults d(file);
        EXPECT_TRUE(d.saveFailing.get()) << c.label;
        EXPECT_FALSE(d.set("a", 1)) << c.label;
        EXPECT_EQ(d.integer("a"), 1) << c.label << ": the value lives on in memory";
        EXPECT_EQ(fs::symlink_status(file).type(), c.type) << c.label;
        EXPECT_EQ(leftBeside(file), std::vector<std::string>{}) << c.label;
    }
    EXPECT_EQ(readFile(TestHome::current().root() / "files" / "not-a-file-folder" / "defaults.json" / "inside"),
              "kept");
}

// Mode bits are no obstacle to root, so these run unprivileged (see runUnprivileged).
TEST(Defaults, AReadProtectedFileSurvivesAStartAndAChange) {
    if (::getuid() == 0 && !::getpwnam("nobody")) GTEST_SKIP() << "no unprivileged user to run as";
    const std::string stored = "{\"bookmarks\": [\"kept\"]}";
    auto file = freshDefaultsFile("read-protected");
    std::ofstream(file) << stored;
    openPathTo(file.parent_path());
    if (passwd* nobody = ::getuid() == 0 ? ::getpwnam("nobody") : nullptr) {
        ASSERT_EQ(::chown(file.parent_path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ::chmod(file.c_str(), 0);
    int status = runUnprivileged([&] {
        Defaults d(file);
        if (d.contains("bookmarks")) return 1;
        if (!d.saveFailing.get()) return 2;
        if (d.set("bookmarks", {"new"})) return 3;
        if (d.value("bookmarks") != nlohmann::json({"new"})) return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(readFile(file), stored);
    EXPECT_EQ(leftBeside(file), std::vector<std::string>{});
}

TEST(Defaults, AFolderThatCannotBeWrittenKeepsTheFileAsItWas) {
    if (::getuid() == 0 && !::getpwnam("nobody")) GTEST_SKIP() << "no unprivileged user to run as";
    const std::string stored = "{\"a\": 1}";
    auto file = freshDefaultsFile("read-only-folder");
    std::ofstream(file) << stored;
    ::chmod(file.c_str(), 0644);
    openPathTo(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0555);
    int status = runUnprivileged([&] {
        Defaults d(file);
        if (d.integer("a") != 1) return 1;
        if (d.saveFailing.get()) return 2;
        int told = 0;
        d.saveFailing.observe([&] { ++told; });
        if (d.set("a", 2) || d.set("b", 3)) return 3;
        if (!d.saveFailing.get() || told != 1) return 4;
        if (d.integer("a") != 2) return 5;
        return 0;
    });
    ::chmod(file.parent_path().c_str(), 0700);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(file), stored);
    EXPECT_EQ(leftBeside(file), std::vector<std::string>{});
}

// Once the folder can be made again, the next change writes everything kept in memory.
TEST(Defaults, AFailedWriteIsReportedUntilAWriteSucceeds) {
    auto file = freshDefaultsFile("blocked");
    const fs::path blocker = file.parent_path() / "sub";
    file = blocker / "defaults.json";
    std::ofstream(blocker) << "a file where the folder belongs";
    Defaults d(file);
    EXPECT_FALSE(d.saveFailing.get()) << "nothing is lost by writing where nothing is";
    int told = 0;
    d.saveFailing.observe([&] { ++told; });
    EXPECT_FALSE(d.set("first", 1));
    EXPECT_FALSE(d.set("second", 2));
    EXPECT_TRUE(d.saveFailing.get());
    EXPECT_EQ(told, 1);
    fs::remove(blocker);
    EXPECT_TRUE(d.set("third", 3));
    EXPECT_FALSE(d.saveFailing.get());
    Defaults again(file);
    EXPECT_EQ(again.integer("first"), 1);
    EXPECT_EQ(again.integer("second"), 2);
    EXPECT_EQ(again.integer("third"), 3);
}

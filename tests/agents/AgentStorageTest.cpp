/*
 * Checks on real files which agent stores are removed and which stay. Tests lay down store folders
 * and a marker file named by the store's id, then ask AgentStorage to recover or remove. Removal
 * goes on after the call returns, so they wait for pending() to turn false, or run finish(),
 * before looking at the disk. Where ownership depends on a lock or a pid, a forked child stands
 * for the other browser, and TearDown kills what is left.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Brenlo/agents/AgentStorage.h"
#include "Brenlo/platform/UUID.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestHome.h"

using namespace brenlo;
using brenlo::testing::runUntil;
namespace fs = std::filesystem;

namespace {

class AgentStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = brenlo::testing::TestHome::current().root() / "agent-storage" /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        defaults = std::make_unique<Defaults>(dir / "defaults.json");
        storage = std::make_unique<AgentStorage>(*defaults);
        fs::remove_all(storage->markers());
    }

    // A store of `id` on disk, with a marker holding `content`.
    void leaveStore(const std::string& id, const std::string& content) {
        for (const auto& folder : AgentStorage::storeFolders(id)) {
            fs::create_directories(folder);
            std::ofstream(folder / "data") << "x";
        }
        fs::create_directories(storage->markers());
        std::ofstream(storage->markers() / id) << content;
    }

    // True while even one folder is left, so a partly removed store still counts as existing.
    bool storeExists(const std::string& id) {
        for (const auto& folder : AgentStorage::storeFolders(id))
            if (fs::exists(folder)) return true;
        return false;
    }

    // The pid of a process that has ended.
    static pid_t endedProcess() {
        pid_t child = fork();
        if (child == 0) _exit(0);
        // Reaping matters: until waitpid returns, the child is a zombie and its pid still counts
        // as existing.
        waitpid(child, nullptr, 0);
        return child;
    }

    // A child process that writes its own marker for `id` as the browser does (locked, then its
    // pid) when `locked`, and otherwise just lives; it runs until killed.
    pid_t child(const std::string& id, bool locked) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const auto marker = storage->markers() / id;
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            if (locked) {
                // O_EXCL fails on an existing marker, so callers delete the one leaveStore wrote.
                // The descriptor stays open because the lock lasts only until the process ends.
                int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
                std::string own = std::to_string(getpid());
                if (write(fd, own.data(), own.size()) != ssize_t(own.size())) _exit(1);
            }
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            for (;;) pause();
        }
        // With the parent's write end closed, a child that exits early makes read return 0 and the
        // check fails instead of hanging. The byte comes after lock and pid are in place.
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        children.push_back(pid);
        return pid;
    }

    void TearDown() override {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Children still to be killed and reaped. A test that reaps one itself must erase it here, or
    // TearDown would signal a pid that may belong to another process.
    std::vector<pid_t> children;
    std::unique_ptr<Defaults> defaults;
    // Declared after `defaults`, so it is destroyed before the object it was built on.
    std::unique_ptr<AgentStorage> storage;
};

TEST_F(AgentStorageTest, TemporaryCacheIsOnUnlessStoredAsFalse) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> stored;
        bool expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, true}, {"a text", "no", true}, {"false", false, false}, {"true", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            defaults->set("useTemporaryAgentCache", *c.stored);
        else
            defaults->remove("useTemporaryAgentCache");
        // A new store for each case, so that the value just written is the one read. Only a JSON
        // false turns the cache off: the text "no" leaves it on.
        AgentStorage fresh(*defaults);
        EXPECT_EQ(fresh.useCache().get(), c.expected);
    }
    storage->setUseCache(true);
    EXPECT_EQ(defaults->boolean("useTemporaryAgentCache"), std::optional<bool>(true));
}

// A lock held by another process keeps a store, and so does this process's own pid. Content that
// gives no usable pid keeps it too: with an ended pid 1234, "+1234" is removed but "1234 " stays.
TEST_F(AgentStorageTest, RecoverRemovesOnlyStoresNoRunningBrowserHolds) {
    enum class Owner { text, killed, lockHolder, reusedPid };
    struct Case {
        const char* name;
        Owner owner;
        std::string content;
        bool removed;
    };
    const std::string ended = std::to_string(endedProcess());
    const Case cases[] = {
        {"a browser killed with SIGKILL", Owner::killed, "", true},
        {"a running browser holding its marker", Owner::lockHolder, "", false},
        {"a live process holding no lock, as after pid reuse", Owner::reusedPid, "", true},
        {"ended process", Owner::text, ended, true},
        {"ended process with a plus", Owner::text, "+" + ended, true},
        {"this process", Owner::text, std::to_string(getpid()), false},
        {"zero", Owner::text, "0", false},
        {"negative", Owner::text, "-5", false},
        {"letters", Owner::text, "abc", false},
        {"number and blank", Owner::text, ended + " ", false},
        {"empty", Owner::text, "", false},
        {"too large for 32 bits", Owner::text, "99999999999", false},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        ids.push_back(newUUID());
        const std::string& id = ids.back();
        switch (c.owner) {
            case Owner::text: leaveStore(id, c.content); break;
            case Owner::killed: {
                leaveStore(id, "");
                fs::remove(storage->markers() / id);
                pid_t pid = child(id, true);
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                // Already reaped here. The kill released the lock but left the marker with its pid
                // on disk.
                std::erase(children, pid);
                break;
            }
            case Owner::lockHolder:
                leaveStore(id, "");
                fs::remove(storage->markers() / id);
                child(id, true);
                break;
            // The marker names a live process, yet nobody locks it, so a running pid alone does
            // not save the store.
            case Owner::reusedPid: leaveStore(id, std::to_string(child(id, false))); break;
        }
    }
    // Holds an ended pid, so only its name can keep it from being removed.
    std::ofstream(storage->markers() / "not-a-uuid") << ended;
    storage->recover();
    EXPECT_TRUE(storage->pending());
    ASSERT_TRUE(runUntil([&] { return !storage->pending(); }, 5000));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(!storeExists(ids[i]), cases[i].removed);
        EXPECT_EQ(!fs::exists(storage->markers() / ids[i]), cases[i].removed);
    }
    EXPECT_TRUE(fs::exists(storage->markers() / "not-a-uuid"));
    EXPECT_FALSE(storage->warning.get());
}

TEST_F(AgentStorageTest, OneRemovalPerStoreAndFinishWaitsForIt) {
    std::string id = newUUID();
    // Recovery would keep a store marked with this process's pid; an explicit remove() takes it
    // all the same.
    leaveStore(id, std::to_string(getpid()));
    storage->remove(id);
    storage->remove(id);
    EXPECT_TRUE(storage->pending());
    brenlo::testing::runTask(storage->finish(), 5000);
    EXPECT_FALSE(storage->pending());
    EXPECT_FALSE(storeExists(id));
    EXPECT_FALSE(fs::exists(storage->markers() / id));
}

TEST_F(AgentStorageTest, FinishWithNothingRunningReturnsAtOnce) {
    auto task = storage->finish();
    // Done without the main loop having run.
    EXPECT_TRUE(task.done());
}

}  // namespace

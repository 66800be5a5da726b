#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>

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

    bool storeExists(const std::string& id) {
        for (const auto& folder : AgentStorage::storeFolders(id))
            if (fs::exists(folder)) return true;
        return false;
    }

    // The pid of a process that has ended.
    static pid_t endedProcess() {
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }

    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<AgentStorage> storage;
};

TEST_F(AgentStorageTest, TemporaryCacheIsOnUnlessStoredAsFalse) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> stored;
        bool expected;
    };
    const Case cases[] = {{"absent", std::nullopt, true}, {"a text", "no", true}, {"false", false, false}, {"true", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) defaults->set("useTemporaryAgentCache", *c.stored);
        else defaults->remove("useTemporaryAgentCache");
        AgentStorage fresh(*defaults);
        EXPECT_EQ(fresh.useCache().get(), c.expected);
    }
    storage->setUseCache(true);
    EXPECT_EQ(defaults->boolean("useTemporaryAgentCache"), std::optional<bool>(true));
}

TEST_F(AgentStorageTest, RecoverRemovesOnlyStoresOfEndedProcesses) {
    struct Case {
        const char* name;
        std::string content;
        bool removed;
    };
    const std::string ended = std::to_string(endedProcess());
    const Case cases[] = {
        {"ended process", ended, true},
        {"ended process with a plus", "+" + ended, true},
        {"this process", std::to_string(getpid()), false},
        {"zero", "0", false},
        {"negative", "-5", false},
        {"letters", "abc", false},
        {"number and blank", ended + " ", false},
        {"empty", "", false},
        {"too large for 32 bits", "99999999999", false},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        ids.push_back(newUUID());
        leaveStore(ids.back(), c.content);
    }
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
    EXPECT_TRUE(task.done());
}

}  // namespace

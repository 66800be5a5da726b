// The agent website-data store with real agent tabs: the store their pages share, its folders
// and marker, and their removal once no agent tab is left.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/AgentStorage.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "tests/agents/AgentCallsFixture.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestFiles.h"

namespace brenlo {
namespace {

namespace fs = std::filesystem;
using testing::settle;
using testing::runUntil;

class AgentStorePages : public testing::AgentCallsTest {
protected:
    void SetUp() override {
        AgentCallsTest::SetUp();
        server.page("/", "<html><head><title>Store</title></head><body>Stored</body></html>");
        window();
    }

    AgentStorage& storage() { return session.agents->storage; }

    std::vector<std::string> markers() {
        std::vector<std::string> names;
        // With the error code, a missing marker folder gives an empty list instead of an
        // exception.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(storage().markers(), error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    static bool folderExists(const std::string& id) {
        for (const auto& folder : AgentStorage::storeFolders(id))
            if (fs::exists(folder)) return true;
        return false;
    }

    // Borrowed pointer, good for comparing: two tabs with the same session object share one store.
    static WebKitNetworkSession* networkOf(const std::shared_ptr<Tab>& tab) {
        return webkit_web_view_get_network_session(tab->web.get().get());
    }
};

TEST_F(AgentStorePages, AgentTabsShareOneStoreThatGoesWithTheLastOfThem) {
    auto first = open(server.url("/"));
    auto second = open(server.url("/"));
    ASSERT_TRUE(tab(first) && tab(second));
    EXPECT_EQ(networkOf(tab(first)), networkOf(tab(second)));
    auto names = markers();
    ASSERT_EQ(names.size(), 1u);
    const std::string id = names[0];
    // The only marker's name is the store's id, and its content is this process's pid in decimal.
    EXPECT_EQ(testing::readFile(storage().markers() / id), std::to_string(getpid()));
    EXPECT_TRUE(folderExists(id));
    EXPECT_TRUE(storage().active.get());

    call("browser_close", {{"tab", first}});
    // Gives a removal started too early the time to show itself before the store is checked.
    settle();
    EXPECT_TRUE(storage().active.get());
    EXPECT_TRUE(fs::exists(storage().markers() / id));
    call("browser_close", {{"tab", second}});
    ASSERT_TRUE(runUntil([&] { return !storage().pending(); }, 10000));
    EXPECT_FALSE(storage().active.get());
    EXPECT_FALSE(folderExists(id));
    EXPECT_FALSE(fs::exists(storage().markers() / id));
    EXPECT_FALSE(storage().warning.get());
}

// The store may go only when nothing uses its network session. A view made by hand holds the
// session here, and a manual clock drives the repeated attempts.
TEST_F(AgentStorePages, ARemovalWaitsWhileAViewStillHoldsTheStore) {
    Defaults defaults(testing::freshDefaultsFile("held-store"));
    AgentStorage store(defaults);
    GObjectPtr<WebKitNetworkSession> network = store.acquire();
    // Lists the folder of the session's storage, which the test relies on `store` using as well.
    auto names = markers();
    ASSERT_FALSE(names.empty());
    GObjectPtr<WebKitWebView> view = adopt(WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", network.get(), nullptr))));
    ManualClock clock;
    Clock::use(&clock);
    // Puts the real clock back even when an ASSERT leaves the test early. Declared after `clock`,
    // it runs before that object is destroyed.
    struct Restore {
        ~Restore() { Clock::use(nullptr); }
    } restore;
    // After this and store.reset() the view is the holder that remains.
    network.reset();
    store.reset();
    // Past the third attempt: the live view kept every one from removing anything.
    for (double pause : {0.05, 0.15, 0.3}) {
        // Settling first lets the pending attempt reach its wait before the clock moves past it.
        // The steps add up to 0.5.
        settle();
        clock.advance(pause);
    }
    settle();
    EXPECT_TRUE(store.pending());
    bool anyFolder = false;
    for (const auto& name : names) anyFolder = anyFolder || folderExists(name);
    EXPECT_TRUE(anyFolder);
    view.reset();
    // The next attempts come as the time passes them.
    ASSERT_TRUE(runUntil(
        [&] {
            // The manual clock stands still by itself, so the condition must move it or no further
            // attempt would come due.
            clock.advance(0.05);
            return !store.pending();
        },
        10000));
    for (const auto& name : names) {
        EXPECT_FALSE(folderExists(name)) << name;
        EXPECT_FALSE(fs::exists(store.markers() / name)) << name;
    }
    EXPECT_FALSE(store.warning.get());
}

// Without a marker the store cannot be claimed on disk, so acquire() falls back to a session in
// memory and hands out the same one again.
TEST_F(AgentStorePages, AnUnwritableMarkerFolderGivesAMemoryStoreAndOneWarning) {
    Defaults defaults(testing::freshDefaultsFile("unwritable-markers"));
    AgentStorage store(defaults);
    // A file where the folder belongs refuses it even to root.
    fs::remove_all(store.markers());
    fs::create_directories(store.markers().parent_path());
    std::ofstream(store.markers()) << "in the way";
    ASSERT_TRUE(fs::is_regular_file(store.markers()));
    int warnings = 0;
    auto counting = store.warning.observe([&] { ++warnings; });
    auto first = store.acquire();
    auto again = store.acquire();
    // Cleared before the first ASSERT, which could otherwise leave the file in the way of later
    // tests.
    fs::remove_all(store.markers());
    counting.disconnect();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), again.get());
    EXPECT_TRUE(webkit_network_session_is_ephemeral(first.get()));
    EXPECT_TRUE(store.active.get());
    EXPECT_EQ(store.warning.get(), std::optional<std::string>(AgentStorage::memoryOnlyWarning));
    // Two acquisitions, one warning: the second reuses the session and does not report again.
    EXPECT_EQ(warnings, 1);
    // A store in memory leaves no folders to delete, so nothing is pending even right after the
    // reset.
    store.reset();
    EXPECT_FALSE(store.pending());
}

}  // namespace
}  // namespace brenlo

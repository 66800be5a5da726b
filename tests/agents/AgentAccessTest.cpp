#include <chrono>
#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/core/PointerFeatures.h"
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/Listener.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"
#include "tests/core/SessionFixture.h"
#include "tests/support/MainLoop.h"

namespace brenlo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::runUntil;

class AccessSwitch : public testing::SessionTest {
protected:
    AccessSwitch() {
        brenlo::AgentAccess::install(session);
        pointer::install(session);
    }

protected:
    std::string path = Channel::path(Channel::Environment::current(), true);
    Peer agent{"agent-1", "Scout"};

    void TearDown() override {
        session.agents->setAccess(false);
        session.agents->activity.set({});
        SessionTest::TearDown();
    }

    // One tool call through the real client code, answered while the main loop turns.
    json call(const std::string& name, json arguments = json::object()) {
        auto reply = std::async(std::launch::async, [this, name, arguments] {
            try {
                return Channel::request(Request{name, arguments, agent}, path);
            } catch (const BrenloError& e) {
                return json{{"thrown", e.message}};
            }
        });
        if (!runUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, 15000)) {
            throw std::runtime_error("no reply");
        }
        return reply.get();
    }

    ino_t socketInode() const {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(AccessSwitch, OnServesTheSocketAndLogsEachCall) {
    registered();
    const std::string before = session.generation.get();
    session.agents->setAccess(true);
    EXPECT_TRUE(session.enabled.get());
    EXPECT_NE(session.generation.get(), before);
    EXPECT_NE(socketInode(), 0u);

    // The window has only its personal start tab, so no agent tab is listed.
    EXPECT_EQ(call("browser_tabs"), (json{{"tabs", json::array()}}));
    ASSERT_EQ(session.agents->activity->size(), 1u);
    const Activity& entry = session.agents->activity->front();
    EXPECT_EQ(entry.name, "tabs");
    EXPECT_EQ(entry.peer, agent);
    EXPECT_TRUE(entry.success);
    EXPECT_EQ(session.agents->team.recent(), std::vector<Peer>{agent}) << "the caller was seen";

    // Calls the wire refuses end without a reply and never reach the log.
    EXPECT_EQ(call("browser_teleport"), (json{{"thrown", Channel::closedMessage}}));
    EXPECT_EQ(session.agents->activity->size(), 1u);
}

TEST_F(AccessSwitch, TurningOnTwiceRenewsTheGenerationAndBindsOnce) {
    registered();
    session.agents->setAccess(true);
    const std::string first = session.generation.get();
    const ino_t bound = socketInode();
    session.agents->setAccess(true);
    EXPECT_TRUE(session.enabled.get());
    EXPECT_NE(session.generation.get(), first);
    EXPECT_EQ(socketInode(), bound);
    EXPECT_TRUE(session.agents->listener.serving());
}

TEST_F(AccessSwitch, AFailedStartLeavesAccessOffAndTellsTheActiveWindow) {
    // Another browser holds the socket's lock.
    Listener other;
    other.start([](json, std::string, Peer) -> Task<json> { co_return json::object(); });

    session.agents->setAccess(true);
    EXPECT_FALSE(session.enabled.get()) << "without a window the message is dropped";

    auto window = registered();
    session.agents->setAccess(true);
    EXPECT_FALSE(session.enabled.get());
    EXPECT_EQ(window->message.get(), std::optional<std::string>(Listener::anotherInstanceMessage));
    EXPECT_EQ(call("browser_tabs"), json::object()) << "the other one still answers";
}

TEST_F(AccessSwitch, SwitchingOffResetsEveryOwner) {
    auto window = registered();
    auto second = registered();
    session.agents->setAccess(true);
    call("browser_tabs");
    session.agents->team.claim("T1", agent);
    session.agents->team.post("Working on the login form.", agent);
    session.agents->team.setRecordingOwner(agent);
    session.agents->inbox.send("Please check the invoice.", agent);
    const std::string on = session.generation.get();

    session.agents->setAccess(false);
    EXPECT_FALSE(session.enabled.get());
    EXPECT_NE(session.generation.get(), on);
    EXPECT_FALSE(session.agents->listener.serving());
    EXPECT_EQ(socketInode(), 0u);
    EXPECT_TRUE(session.agents->team.leases().empty());
    EXPECT_TRUE(session.agents->team.notes().empty());
    EXPECT_TRUE(session.agents->team.recent().empty());
    EXPECT_EQ(session.agents->team.recordingOwner(), std::nullopt);
    EXPECT_TRUE(session.agents->inbox.messages().empty());
    EXPECT_EQ(session.agents->activity->size(), 1u) << "the log stays for the panel";
    EXPECT_EQ(call("browser_tabs"), (json{{"thrown", Channel::accessOffMessage}}));

    // Off again changes nothing but the generation.
    const std::string off = session.generation.get();
    session.agents->setAccess(false);
    EXPECT_NE(session.generation.get(), off);
    EXPECT_FALSE(session.enabled.get());
}

TEST_F(AccessSwitch, SwitchingOffHidesThePointerOfEveryAgentTab) {
    auto window = registered();
    auto second = registered();
    auto one = window->newTab(std::nullopt, TabKind::agent, Select::no);
    auto two = second->newTab(std::nullopt, TabKind::agent, Select::yes);
    // Live's pointer on a personal page is not agent access's to hide.
    auto personal = second->tabs.get().front();
    session.agents->setAccess(true);
    for (const auto& tab : {one, two, personal}) AgentPointer::of(*tab).show(AgentPoint{0.5, 0.5, "click", "Scout"});

    session.agents->setAccess(false);
    EXPECT_FALSE(AgentPointer::of(*one).cursor.get());
    EXPECT_FALSE(AgentPointer::of(*two).cursor.get());
    EXPECT_TRUE(AgentPointer::of(*personal).cursor.get());
}

TEST_F(AccessSwitch, TheLogKeepsTheNewestThirtyNewestFirst) {
    ManualClock clock;
    Clock::use(&clock);
    for (int i = 0; i <= 30; ++i) {
        clock.advance(1);
        session.agents->log("browser_call" + std::to_string(i), agent, i % 2 == 0);
    }
    session.agents->log("browser_record_status", Peer("agent-2", "Builder"), false);
    Clock::use(nullptr);

    const auto& list = session.agents->activity.get();
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list[0].name, "record_status");
    EXPECT_EQ(list[0].peer, Peer("agent-2", "Builder"));
    EXPECT_EQ(list[0].time, clock.wall());
    EXPECT_EQ(list[1].name, "call30");
    EXPECT_TRUE(list[1].success);
    EXPECT_FALSE(list[2].success);
    EXPECT_EQ(list[29].name, "call2") << "the two oldest are gone";
    std::set<std::string> ids;
    for (const auto& entry : list) ids.insert(entry.id);
    EXPECT_EQ(ids.size(), list.size());
}

}  // namespace
}  // namespace brenlo

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "agentwire/BrenloError.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/passwords/LockwynClient.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/passwords/LockwynWire.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/passwords/Passkeys.h"
#include "Brenlo/platform/Defaults.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestHome.h"

using namespace brenlo;
using nlohmann::json;

namespace {

std::filesystem::path freshDefaults(const std::string& name) {
    auto dir = brenlo::testing::TestHome::current().root() / "passwords" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir / "defaults.json";
}

TEST(LockwynWire, RequestsCarryOnlyTheFieldsThatAreSet) {
    struct Case {
        const char* name;
        LockwynWire::Request request;
        std::string expected;
    };
    LockwynWire::Request fill{LockwynWire::Action::fill, "https://a.example", {}, {}, {}, {}, {}, {}, {}, {}, {}};
    LockwynWire::Request account = fill;
    account.account = "login/1";
    LockwynWire::Request save{LockwynWire::Action::save, "https://b.example:8443", {}, "zoë", "p\"w", {}, {}, {}, {}, {}, {}};
    LockwynWire::Request live{LockwynWire::Action::liveSession, "https://api.example", "k", {}, {}, true, "o", "t", false, true, false};
    const Case cases[] = {
        {"self-test", LockwynWire::Request{}, R"({"action":"check","site":""})"},
        {"fill without account", fill, R"({"action":"fill","site":"https:\/\/a.example"})"},
        {"fill with account", account, R"({"account":"login\/1","action":"fill","site":"https:\/\/a.example"})"},
        {"save", save, "{\"action\":\"save\",\"password\":\"p\\\"w\",\"site\":\"https:\\/\\/b.example:8443\",\"username\":\"zoë\"}"},
        {"live session", live,
         R"({"account":"k","action":"liveSession","control":false,"deviceKeys":true,"fast":true,"offer":"o","priority":false,"site":"https:\/\/api.example","timing":"t"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.encoded(), c.expected);
    }
}

TEST(LockwynWire, AnswersAreReadStrictly) {
    EXPECT_EQ(LockwynWire::Answer::decode("{}"), std::optional<LockwynWire::Answer>(LockwynWire::Answer{}));
    EXPECT_EQ(LockwynWire::Answer::decode(R"({"ready":true,"other":1})").value().ready, std::optional<bool>(true));
    EXPECT_EQ(LockwynWire::Answer::decode(R"({"ready":null})").value().ready, std::nullopt);
    EXPECT_FALSE(LockwynWire::Answer::decode(R"({"ready":"yes"})")) << "a text instead of a Boolean is invalid";
    EXPECT_FALSE(LockwynWire::Answer::decode("[true]"));
    EXPECT_FALSE(LockwynWire::Answer::decode("{"));
}

TEST(LockwynClient, FailsWithTheMissingPasswordManagerSentence) {
    EXPECT_FALSE(LockwynClient::developmentPair());
    try {
        brenlo::testing::runTask(LockwynClient::send(LockwynWire::Request{}));
        FAIL() << "send succeeded";
    } catch (const BrenloError& error) {
        EXPECT_EQ(error.message, "Install the compatible signed edition of Lockwyn in Applications.");
    }
}

TEST(Passkeys, NotAllowedWithoutThePermission) { EXPECT_FALSE(Passkeys::allowedBySignature()); }

TEST(LoginApprovals, ReadsOnlyAWellFormedDictionaryAndStoresEveryAssignment) {
    struct Case {
        const char* name;
        json stored;
        LoginApprovals::Rules expected;
    };
    const Case cases[] = {
        {"well formed", {{"https://a.example", {"ann", "bob"}}}, {{"https://a.example", {"ann", "bob"}}}},
        {"not a dictionary", json::array({"x"}), {}},
        {"a list holding a number", {{"https://a.example", {"ann", 3}}}, {}},
        {"a value that is no list", {{"https://a.example", "ann"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults defaults(freshDefaults(c.name));
        defaults.set(LoginApprovals::defaultsKey, c.stored);
        LoginApprovals approvals(defaults);
        EXPECT_EQ(approvals.rules().get(), c.expected);
    }

    auto file = freshDefaults("writes");
    Defaults defaults(file);
    LoginApprovals approvals(defaults);
    EXPECT_TRUE(approvals.rules().get().empty()) << "nothing stored gives no approvals";
    approvals.setRules({{"https://b.example", {"carol"}}});
    EXPECT_EQ(Defaults(file).value("LockwynAutoLogin.v1"), std::optional<json>(json{{"https://b.example", {"carol"}}}));
    approvals.setRules({});
    EXPECT_EQ(Defaults(file).value("LockwynAutoLogin.v1"), std::optional<json>(json::object())) << "emptying is written too";
}

TEST(LockwynController, CloseHidesTheSheetAndInvalidateOnlyActsOnItsTab) {
    Defaults defaults(freshDefaults("controller"));
    LoginApprovals approvals(defaults);
    LockwynController controller(approvals);
    Tab tab(false);
    EXPECT_FALSE(controller.bound(tab)) << "a tab without a page cannot be bound";
    controller.presented = true;
    controller.invalidate(tab);
    EXPECT_TRUE(controller.presented.get()) << "not bound to that tab";
    controller.considerAutomatic(tab);
    controller.close();
    EXPECT_FALSE(controller.presented.get());
}

}  // namespace

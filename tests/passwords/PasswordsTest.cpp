/*
 * Checks passkey permission, stored login approvals and the controller of the password sheet.
 * Approvals are tested in both directions: raw JSON is stored before a LoginApprovals is built on
 * it, and rules are assigned and then reread from disk through a new Defaults. The tests that need
 * settings take their file from freshDefaults, which empties one folder per name, so an earlier
 * run can't influence them.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/Focus.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/passwords/Passkeys.h"
#include "Brenlo/platform/Defaults.h"
#include "tests/support/TestHome.h"

using namespace brenlo;
using nlohmann::json;

namespace {

std::filesystem::path freshDefaults(const std::string& name) {
    auto dir = brenlo::testing::TestHome::current().root() / "passwords" / name;
    // Leftovers would be read as stored settings, so the folder is emptied first. Asking for the
    // same name twice therefore deletes the file handed out before.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir / "defaults.json";
}

TEST(Passkeys, NotAllowedWithoutThePermission) { EXPECT_FALSE(Passkeys::allowedBySignature()); }

TEST(LoginApprovals, ReadsOnlyAWellFormedDictionaryAndStoresEveryAssignment) {
    struct Case {
        const char* name;
        json stored;
        LoginApprovals::Rules expected;
    };
    // One bad entry voids what is stored: the list holding "ann" and 3 gives no rules at all, not
    // a list with just "ann".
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
    // A second Defaults on the same path sees what reached the file, so the match shows that
    // setRules wrote it. The literal key pins the name under which existing settings are found.
    EXPECT_EQ(Defaults(file).value("LockwynAutoLogin.v1"), std::optional<json>(json{{"https://b.example", {"carol"}}}));
    approvals.setRules({});
    EXPECT_EQ(Defaults(file).value("LockwynAutoLogin.v1"), std::optional<json>(json::object()))
        << "emptying is written too";
}

TEST(LockwynController, CloseHidesTheSheetAndInvalidateOnlyActsOnItsTab) {
    Defaults defaults(freshDefaults("controller"));
    LoginApprovals approvals(defaults);
    Focus focus;
    LockwynController controller(approvals, focus);
    Tab tab(false);
    EXPECT_FALSE(controller.bound(tab)) << "a tab without a page cannot be bound";
    controller.presented = true;
    // The flag was set by hand and no tab is bound, so invalidate must leave the sheet up.
    controller.invalidate(tab);
    EXPECT_TRUE(controller.presented.get()) << "not bound to that tab";
    controller.considerAutomatic(tab);
    controller.close();
    EXPECT_FALSE(controller.presented.get());
}

}  // namespace

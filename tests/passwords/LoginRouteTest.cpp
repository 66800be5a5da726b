#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/passwords/LoginRoute.h"
#include "Brenlo/platform/Defaults.h"
#include "tests/support/TestFiles.h"

using namespace brenlo;
using brenlo::testing::freshDefaultsFile;
using nlohmann::json;

namespace {

bool isKey(const std::string& key) {
    return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(LoginRoute, APageIsItsOriginAndItsPathAsWritten) {
    struct Case {
        const char* address;
        bool agent;
        std::optional<LoginRoute> expected;
    };
    const LoginRoute root{"https://example.com", "/"};
    const Case cases[] = {
        {"https://example.com", false, root},
        {"https://example.com/", false, root},
        {"https://EXAMPLE.com/", false, root},
        {"https://example.com:443/", false, root},
        {"https://example.com/?next=a#top", false, root},
        {"https://example.com:8443/login", false, LoginRoute{"https://example.com:8443", "/login"}},
        {"https://example.com/a%20b", false, LoginRoute{"https://example.com", "/a%20b"}},
        {"https://example.com/", true, std::nullopt},
        {"http://example.com/", false, std::nullopt},
        {"https://example.com./", false, std::nullopt},
        {"https://ex%61mple.com/", false, std::nullopt},
        {"not an address", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(LoginRoute::make(c.address, c.agent), c.expected);
    }
}

TEST(LoginRoute, KeysAreHexDigestsAndAPageKeyNeverEqualsItsSiteKey) {
    EXPECT_EQ(LoginRoute::key("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto route = *LoginRoute::make("https://example.com/", false);
    EXPECT_TRUE(isKey(route.siteKey()));
    EXPECT_TRUE(isKey(route.pageKey()));
    EXPECT_EQ(route.pageKey(), LoginRoute::key("https://example.com/"));
    EXPECT_NE(route.pageKey(), route.siteKey());
    EXPECT_EQ(LoginRoute::make("https://example.com/login?x=1", false)->pageKey(),
              LoginRoute::make("https://example.com/login#y", false)->pageKey());
}

TEST(LoginApprovals, RulesSurviveInAFreshStoreAndEveryChangeWritesThemWhole) {
    auto file = freshDefaultsFile("approvals-whole");
    {
        Defaults defaults(file);
        defaults.set(LoginApprovals::defaultsKey, json{{"site-a", "page"}});
        LoginApprovals approvals(defaults);
        EXPECT_TRUE(approvals.rules().get().empty()) << "a text in place of a list empties the store";
        approvals.setRule("site-b", {"page-b", "account-b"});
        approvals.setRule("site-c", {"one"});
        approvals.setRule("site-d", {"page-d", "account-d", "extra"});
    }
    {
        Defaults defaults(file);
        LoginApprovals approvals(defaults);
        EXPECT_EQ(approvals.rules().get(), (LoginApprovals::Rules{{"site-b", {"page-b", "account-b"}},
                                                                  {"site-c", {"one"}},
                                                                  {"site-d", {"page-d", "account-d", "extra"}}}))
            << "the damaged value was overwritten, and rules of one or three entries are kept";
        EXPECT_EQ(approvals.rule("site-c"), std::optional<std::vector<std::string>>({"one"}));
        EXPECT_EQ(approvals.rule("site-x"), std::nullopt);
        EXPECT_TRUE(approvals.attempts.empty()) << "attempts are never stored";
        approvals.removeRule("site-b");
        approvals.removeRule("site-c");
        approvals.removeRule("site-d");
    }
    EXPECT_EQ(Defaults(file).value(LoginApprovals::defaultsKey), std::optional<json>(json::object()))
        << "forgetting the last rule stores an empty dictionary";
}

}  // namespace

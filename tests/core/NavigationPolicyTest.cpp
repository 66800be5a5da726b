#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "Brenlo/core/NavigationPolicy.h"

using namespace brenlo;
using Verdict = NavigationPolicy::Verdict;

namespace {

TEST(NavigationPolicy, DecidesEveryActionByItsAddressAndKeys) {
    struct Case {
        const char* name;
        NavigationPolicy::Action action;
        bool backgroundLinks;
        NavigationPolicy::Decision expected;
    };
    using A = NavigationPolicy::Action;
    const Case cases[] = {
        {"no address", A{std::nullopt}, false, {Verdict::cancel}},
        {"empty address", A{""}, false, {Verdict::cancel}},
        {"local file", A{"file:///etc/passwd"}, false, {Verdict::cancel}},
        {"local file, scheme in capitals", A{"FILE:///etc/passwd"}, false, {Verdict::cancel}},
        {"script address", A{"javascript:alert(1)"}, false, {Verdict::cancel}},
        {"web address", A{"https://example.com/"}, false, {Verdict::allow}},
        // The main frame refuses these at its start; a sub-frame may load them.
        {"data address", A{"data:text/html,x"}, false, {Verdict::allow}},
        {"web address with credentials", A{"https://u:p@example.com/"}, false, {Verdict::allow}},
        {"new window to a web address", A{"https://example.com/", true}, false, {Verdict::allow}},
        {"new window to a blank page", A{"about:blank", true}, false, {Verdict::allow}},
        {"new window to a data address", A{"data:text/html,x", true}, false, {Verdict::cancel}},
        {"new window to an ftp address", A{"ftp://example.com/", true}, false, {Verdict::cancel}},
        {"new window with credentials", A{"https://u:p@example.com/", true}, false, {Verdict::cancel}},
        {"plain link", A{"https://example.com/", false, true}, false, {Verdict::allow}},
        {"Ctrl-click shows the new tab", A{"https://example.com/", false, true, true}, false, {Verdict::openInNewTab, true}},
        {"Ctrl-Shift-click opens it behind", A{"https://example.com/", false, true, true, true}, false,
         {Verdict::openInNewTab, false}},
        {"Ctrl-click with background links opens it behind", A{"https://example.com/", false, true, true}, true,
         {Verdict::openInNewTab, false}},
        {"Ctrl-Shift-click with background links shows it", A{"https://example.com/", false, true, true, true}, true,
         {Verdict::openInNewTab, true}},
        {"Ctrl-click on a target=_blank link", A{"https://example.com/", true, true, true}, false,
         {Verdict::openInNewTab, true}},
        {"Ctrl held on a form submission", A{"https://example.com/?q=1", false, false, true}, false, {Verdict::allow}},
        {"Shift-click alone", A{"https://example.com/", false, true, false, true}, false, {Verdict::allow}},
        {"Ctrl-click on a script link", A{"javascript:void(0)", false, true, true}, false, {Verdict::cancel}},
        {"Ctrl-click on a data link", A{"data:text/html,x", false, true, true}, false, {Verdict::allow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decision = NavigationPolicy::navigation(c.action, c.backgroundLinks);
        EXPECT_EQ(decision.verdict, c.expected.verdict);
        if (c.expected.verdict == Verdict::openInNewTab) {
            EXPECT_EQ(decision.select, c.expected.select);
        }
    }
}

TEST(NavigationPolicy, MainFrameShowsOnlyWebAddressesAndTheBlankPage) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://example.com/", true},
        {"http://127.0.0.1:8080/page", true},
        {"about:blank", true},
        {"about:srcdoc", false},
        {"data:text/html,x", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/", false},
        {"https://user:secret@example.com/", false},
        {"https://user@example.com/", false},
        {"https://example.com:0/", false},
        {"blob:https://example.com/1234", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NavigationPolicy::mainFrameAccepts(c.url), c.accepted) << c.url;
}

TEST(NavigationPolicy, ShowsOnlyResponsesThatNeitherDownloadNorLeaveTheMainFrameRules) {
    struct Case {
        const char* name;
        bool mainFrame;
        const char* url;
        bool attachment;
        bool supported;
        bool shown;
    };
    const Case cases[] = {
        {"a page", true, "https://example.com/", false, true, true},
        {"an attachment", true, "https://example.com/file.txt", true, true, false},
        {"a type WebKit cannot show", true, "https://example.com/app.bin", false, false, false},
        {"a main-frame data response", true, "data:text/html,x", false, true, false},
        {"a main-frame response with credentials", true, "https://u:p@example.com/", false, true, false},
        {"a sub-frame data response", false, "data:text/html,x", false, true, true},
        {"a sub-frame attachment", false, "https://example.com/file.txt", true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NavigationPolicy::response(c.mainFrame, c.url, c.attachment, c.supported), c.shown) << c.name;
}

// The code alone says nothing: 302 and 102 are used by other domains for real failures.
TEST(NavigationPolicy, IgnoresOnlyReplacedAndInterruptedLoadsByDomainAndCode) {
    struct Case {
        const char* name;
        GQuark domain;
        int code;
        bool ignored;
    };
    const Case cases[] = {
        {"cancelled load", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, true},
        {"interrupted by a policy change", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, true},
        {"network failure with the interrupted code", WEBKIT_NETWORK_ERROR, 102, false},
        {"policy failure with the cancelled code", WEBKIT_POLICY_ERROR, 302, false},
        {"refused connection", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false},
        {"I/O error with the cancelled code", G_IO_ERROR, 302, false},
        {"restricted port", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, false},
        {"the old cancelled number", WEBKIT_NETWORK_ERROR, -999, false},
    };
    for (const auto& c : cases) {
        GError* error = g_error_new_literal(c.domain, c.code, "x");
        EXPECT_EQ(NavigationPolicy::ignoredFailure(error), c.ignored) << c.name;
        g_error_free(error);
    }
    EXPECT_FALSE(NavigationPolicy::ignoredFailure(nullptr));
}

TEST(NavigationPolicy, OnlyAPersonalPageInAWindowMayAskForFiles) {
    EXPECT_TRUE(NavigationPolicy::filePicker(false, true));
    EXPECT_FALSE(NavigationPolicy::filePicker(false, false));
    EXPECT_FALSE(NavigationPolicy::filePicker(true, true));
    EXPECT_FALSE(NavigationPolicy::filePicker(true, false));
}

}  // namespace

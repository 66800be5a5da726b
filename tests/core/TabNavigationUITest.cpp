#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/platform/Paths.h"
#include "tests/core/TabFixture.h"

using namespace brenlo;
using namespace std::chrono_literals;
using brenlo::testing::TabTest;
using brenlo::testing::settle;
using brenlo::testing::runUntil;

namespace {

class TabNavigation : public TabTest {};

// Sub-frames: script and file addresses load nowhere, anything else loads. Each frame that
// loads tells the page so.
TEST_F(TabNavigation, SubFramesLoadAnythingButScriptAndFileAddresses) {
    const std::string tell = "<script>parent.postMessage(FRAME, '*')</script>";
    auto frame = [&](const std::string& name) {
        std::string script = tell;
        script.replace(script.find("FRAME"), 5, "'" + name + "'");
        return script;
    };
    std::string body =
        "<script>window.heard = []; addEventListener('message', e => heard.push(e.data));</script>"
        "<iframe src=\"data:text/html," + frame("data") + "\"></iframe>"
        "<iframe src=\"javascript:'" + frame("javascript") + "'\"></iframe>"
        "<iframe id=blank src=\"about:blank\"></iframe>"
        "<iframe src=\"/inner\"></iframe>";
    server.page("/frames", titled("Frames", body));
    server.page("/inner", titled("Inner", frame("web")));
    auto browser = window();
    for (bool agent : {false, true}) {
        SCOPED_TRACE(agent ? "agent tab" : "personal tab");
        auto tab = browser->newTab(std::nullopt, agent ? TabKind::agent : TabKind::personal, Select::yes);
        ASSERT_TRUE(open(*tab, server.url("/frames")));
        ASSERT_TRUE(runUntil([&] { return run(*tab, "heard.length >= 2") == "true"; }));
        ASSERT_TRUE(pageTurn(*tab));
        EXPECT_EQ(run(*tab, "JSON.stringify(heard.slice().sort())"), "[\"data\",\"web\"]");
        EXPECT_EQ(run(*tab, "document.getElementById('blank').contentDocument !== null"), "true");
    }
}

// Main frames show only web addresses and the blank page; everything else is refused: the page
// stays, no failure, nothing recorded.
TEST_F(TabNavigation, MainFramesRefuseEverythingButWebAddressesSilently) {
    server.page("/start", titled("Start"));
    server.page("/secret", titled("Secret"));
    const std::string port = std::to_string(server.port());
    const std::string refused[] = {
        "ftp://127.0.0.1:" + port + "/file",
        "http://user:password@127.0.0.1:" + port + "/secret",
        "data:text/html,<title>Data</title>",
        "file:///etc/hostname",
    };
    auto browser = window();
    for (bool agent : {false, true}) {
        auto tab = browser->newTab(std::nullopt, agent ? TabKind::agent : TabKind::personal, Select::yes);
        ASSERT_TRUE(open(*tab, server.url("/start")));
        for (const auto& address : refused) {
            SCOPED_TRACE(std::string(agent ? "agent: " : "personal: ") + address);
            run(*tab, "location.href = '" + address + "'; 1");
            ASSERT_TRUE(pageTurn(*tab));
            ASSERT_TRUE(settle(*tab));
            EXPECT_EQ(tab->url.get(), server.url("/start"));
            EXPECT_EQ(tab->title.get(), "Start");
            EXPECT_FALSE(tab->failure.get());
            EXPECT_EQ(run(*tab, "document.title"), "Start");
        }
    }
    EXPECT_EQ(session.history.visits().size(), 1u) << "only the personal start page";

    // Asked for directly, the refusal comes before the navigation counts at all.
    auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    ASSERT_TRUE(open(*tab, server.url("/start")));
    std::string document = tab->documentID;
    tab->load("data:text/html,<title>Data</title>");
    ASSERT_TRUE(settle(*tab));
    EXPECT_EQ(tab->documentID, document);
    EXPECT_EQ(run(*tab, "document.title"), "Start");
    EXPECT_FALSE(tab->failure.get());
}

TEST_F(TabNavigation, CtrlClickOpensATabOfTheSameKindInFrontOrBehind) {
    struct Case {
        const char* name;
        bool agent;
        bool shift;
        bool backgroundLinks;
        bool selected;
    };
    const Case cases[] = {
        {"personal Ctrl-click", false, false, false, true},
        {"personal Ctrl-Shift-click", false, true, false, false},
        {"personal Ctrl-click with background links", false, false, true, false},
        {"personal Ctrl-Shift-click with background links", false, true, true, true},
        {"agent Ctrl-click", true, false, false, true},
        {"agent Ctrl-Shift-click", true, true, false, false},
    };
    server.page("/start", titled("Start"));
    server.page("/linked", titled("Linked"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options([&](Options& o) { o.backgroundLinks = c.backgroundLinks; });
        auto browser = window();
        auto tab = browser->newTab(std::nullopt, c.agent ? TabKind::agent : TabKind::personal, Select::yes);
        ASSERT_TRUE(open(*tab, server.url("/start")));
        size_t before = browser->tabs.get().size();
        NavigationPolicy::Action click{server.url("/linked"), false, true, true, c.shift};
        EXPECT_FALSE(tab->decideNavigation(click)) << "the click itself goes nowhere";
        ASSERT_EQ(browser->tabs.get().size(), before + 1);
        auto opened = browser->tabs.get().back();
        EXPECT_EQ(opened->agent, c.agent);
        EXPECT_EQ(browser->current().get() == opened, c.selected);
        ASSERT_TRUE(settle(*opened));
        EXPECT_EQ(opened->title.get(), "Linked");
        EXPECT_EQ(tab->url.get(), server.url("/start"));
        browser->willClose();
    }
}

TEST_F(TabNavigation, PageWindowsBecomeTabsOfTheSameKindInTheSameStore) {
    server.page("/opener", titled("Opener"));
    server.page("/popup", titled("Popup"));
    auto browser = window();
    for (bool agent : {false, true}) {
        SCOPED_TRACE(agent ? "agent tab" : "personal tab");
        auto opener = browser->newTab(std::nullopt, agent ? TabKind::agent : TabKind::personal, Select::yes);
        ASSERT_TRUE(open(*opener, server.url("/opener")));
        run(*opener, std::string("document.cookie = 'opener=") + (agent ? "agent" : "personal") + "; path=/'");
        size_t before = browser->tabs.get().size();
        EXPECT_EQ(run(*opener, "window.open('/popup') ? 'opened' : 'blocked'"), "opened");
        ASSERT_EQ(browser->tabs.get().size(), before + 1);
        auto popup = browser->current().get();
        EXPECT_NE(popup, opener);
        EXPECT_EQ(popup->agent, agent);
        ASSERT_TRUE(runUntil([&] { return popup->title.get() == "Popup" && !popup->loading(); }));
        EXPECT_EQ(popup->url.get(), server.url("/popup"));
        EXPECT_EQ(run(*popup, "document.cookie"), std::string("opener=") + (agent ? "agent" : "personal"))
            << "the new page shares its opener's store";

        EXPECT_EQ(run(*opener, "window.open('data:text/html,x') ? 'opened' : 'blocked'"), "blocked");
        EXPECT_EQ(browser->tabs.get().size(), before + 1);
    }
}

TEST_F(TabNavigation, APageThatClosesItsWindowClosesItsTab) {
    server.page("/closing", titled("Closing"));
    auto browser = window();
    for (bool agent : {false, true}) {
        SCOPED_TRACE(agent ? "agent tab" : "personal tab");
        auto keep = browser->current().get();
        auto tab = browser->newTab(std::nullopt, agent ? TabKind::agent : TabKind::personal, Select::yes);
        ASSERT_TRUE(open(*tab, server.url("/closing")));
        run(*tab, "window.close(); 1");
        ASSERT_TRUE(runUntil([&] { return browser->tabs.get().size() == 1; }));
        EXPECT_EQ(browser->tabs.get().front(), keep);
        EXPECT_FALSE(tab->web.get()) << "the closed tab let go of its page";
        EXPECT_TRUE(tab->browser.expired());
    }
    // The only tab closing itself leaves a blank personal tab (a page's close is no user's close).
    auto only = browser->current().get();
    ASSERT_TRUE(open(*only, server.url("/closing")));
    run(*only, "window.close(); 1");
    ASSERT_TRUE(runUntil([&] { return browser->current().get() != only; }));
    ASSERT_EQ(browser->tabs.get().size(), 1u);
    EXPECT_FALSE(browser->current().get()->agent);
    EXPECT_FALSE(browser->current().get()->web.get());
}

TEST_F(TabNavigation, AnAgentFileInputGetsNoFilesAndShowsNoChooser) {
    server.page("/upload", titled("Upload", "<input id=file type=file>"
                                            "<script>document.getElementById('file').addEventListener('cancel', () => "
                                            "document.title = 'cancelled');</script>"));
    auto browser = window();
    auto tab = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    ASSERT_TRUE(open(*tab, server.url("/upload")));
    host(*tab);
    brenlo::testing::settle();
    guint windows = g_list_model_get_n_items(gtk_window_get_toplevels());
    run(*tab, "document.getElementById('file').click(); 1");
    ASSERT_TRUE(runUntil([&] { return tab->title.get() == "cancelled"; }));
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), windows) << "no chooser window";
    EXPECT_EQ(run(*tab, "document.getElementById('file').files.length"), "0");
}

TEST_F(TabNavigation, AttachmentsAndDownloadLinksWriteNothing) {
    server.page("/start", titled("Start", "<a id=link href='/file.txt' download>file</a>"));
    server.respond("/file.txt", {200, "text/plain", "attached", {{"Content-Disposition", "attachment; filename=file.txt"}}});
    int started = 0;
    auto count = [](WebKitNetworkSession*, WebKitDownload*, gpointer data) { ++*static_cast<int*>(data); };
    auto browser = window();
    for (bool agent : {false, true}) {
        SCOPED_TRACE(agent ? "agent tab" : "personal tab");
        auto tab = browser->newTab(std::nullopt, agent ? TabKind::agent : TabKind::personal, Select::yes);
        ASSERT_TRUE(open(*tab, server.url("/start")));
        WebKitNetworkSession* store = webkit_web_view_get_network_session(tab->web.get().get());
        gulong counting = g_signal_connect(store, "download-started", G_CALLBACK(+count), &started);
        int before = started;
        run(*tab, "location.href = '/file.txt'; 1");
        ASSERT_TRUE(runUntil([&] { return server.hits("/file.txt") >= 1 && !tab->loading(); }));
        ASSERT_TRUE(pageTurn(*tab));
        EXPECT_EQ(started, before) << "the refused response starts no download";
        EXPECT_FALSE(tab->failure.get());
        EXPECT_EQ(tab->url.get(), server.url("/start"));
        run(*tab, "document.getElementById('link').click(); 1");
        ASSERT_TRUE(pageTurn(*tab));
        g_signal_handler_disconnect(store, counting);
    }
    std::error_code error;
    EXPECT_TRUE(!std::filesystem::exists(paths::downloads(), error) || std::filesystem::is_empty(paths::downloads(), error));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(paths::home(), error))
        EXPECT_NE(entry.path().filename(), "file.txt") << entry.path();
}

TEST_F(TabNavigation, PersonalCookiesPersistInTheUsersFolder) {
    server.page("/cookie", titled("Cookie"));
    auto browser = window();
    auto tab = browser->current().get();
    ASSERT_TRUE(open(*tab, server.url("/cookie")));
    run(*tab, "document.cookie = 'kept=1; max-age=3600; path=/'");
    auto file = WebsiteDataStore::cookieFile(paths::data() / "website-data");
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(file); }));
}

}  // namespace

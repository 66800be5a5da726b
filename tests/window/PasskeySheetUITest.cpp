// The passkey sheet on real windows: what it says for the current tab, and "Open in Default
// Browser" starting the desktop's default browser. That browser is a recorder registered in the
// test home's data folder as the handler of HTTPS addresses, as a desktop registers one.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gio/gio.h>
#include <webkit/webkit.h>

#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/passwords/PasskeySettings.h"
#include "Brenlo/window/SheetWindow.h"
#include "BuildConfig.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::BrowserWindowsTest;
using brenlo::testing::runUntil;
using brenlo::testing::TestCertificates;
using brenlo::testing::TestServer;
namespace fs = std::filesystem;

namespace {

const std::string recorderID = "brenlo-test-browser.desktop";
const std::string ownID = std::string(build::appID) + ".desktop";
const std::string brokenID = "org.brenlo.BrokenBrowser.desktop";

class PasskeySheet : public BrowserWindowsTest {
protected:
    fs::path applications = fs::path(g_get_user_data_dir()) / "applications";
    fs::path log = fs::path(g_get_user_data_dir()) / "opened.log";
    GObjectPtr<GTlsCertificate> certificate = TestCertificates::shared().server();
    TestServer secure{certificate.get()};
    TestServer plain;

    PasskeySheet() {
        fs::create_directories(applications);
        fs::path recorder = fs::path(g_get_user_data_dir()) / "record-arguments";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
        fs::permissions(recorder, fs::perms::owner_all);
        desktopFile(recorderID, recorder.string() + " %u");
        desktopFile(ownID, recorder.string() + " %u");
        // A browser started through the session bus that no service on the bus answers for: it
        // cannot start, and the desktop says so.
        desktopFile(brokenID, recorder.string() + " %u", true);
        webkit_network_session_allow_tls_certificate_for_host(WebsiteDataStore::personal(), certificate.get(),
                                                              "127.0.0.1");
        secure.page("/sign/in", "<title>Sign in</title>");
        plain.page("/sign/in", "<title>Plain</title>");
    }

    void desktopFile(const std::string& id, const std::string& exec, bool busActivated = false) {
        std::ofstream(applications / id) << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << exec
                                         << "\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n"
                                         << (busActivated ? "DBusActivatable=true\n" : "");
    }
    // Makes `id` the desktop's default browser and waits until GIO reads it so.
    void useDefault(const std::string& id) {
        std::ofstream(applications / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=" << id << "\nx-scheme-handler/http=" << id << "\n";
        ASSERT_TRUE(runUntil([&] {
            auto found = adopt(g_app_info_get_default_for_uri_scheme("https"));
            return found && g_app_info_get_id(found.get()) == id;
        }, 20000)) << id;
    }

    // Opens the window's passkey sheet and gives its content.
    PasskeySettings* sheet(Browser& browser) {
        browser.showPasskeys = true;
        PasskeySettings* content = nullptr;
        EXPECT_TRUE(runUntil([&] {
            for (Gtk::Window* window : Gtk::Window::list_toplevels())
                if (auto* each = dynamic_cast<SheetWindow*>(window); each && each->get_name() == "passkey-sheet")
                    if (each->get_mapped()) content = dynamic_cast<PasskeySettings*>(&each->content());
            return content != nullptr;
        }));
        return content;
    }
    void closeSheet(Browser& browser) {
        browser.showPasskeys = false;
        ASSERT_TRUE(runUntil([&] {
            for (Gtk::Window* window : Gtk::Window::list_toplevels())
                if (window->get_name() == "passkey-sheet") return false;
            return true;
        }));
    }
    std::string opened() {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(PasskeySheet, SaysWhatThisBuildCannotDoAndOffersTheDefaultBrowserForAnHTTPSPage) {
    Browser& browser = *openWindow()->browser();
    std::string origin = secure.url("/");
    std::string siteHint = PasskeySettings::siteHintPrefix + origin + PasskeySettings::siteHintSuffix;
    struct Row {
        const char* what;
        std::string url;  // empty: the start page
        bool agent;
        std::string handler;
        std::optional<std::string> hint;
        bool offered;
    } rows[] = {
        {"personal HTTPS", secure.url("/sign/in?next=%2Fhome#top"), false, recorderID, siteHint, true},
        {"default browser is Brenlo", secure.url("/sign/in?next=%2Fhome#top"), false, ownID, siteHint, false},
        {"personal HTTP", plain.url("/sign/in"), false, recorderID, std::string(PasskeySettings::httpsHint), false},
        {"agent HTTPS", secure.url("/sign/in"), true, recorderID, std::string(PasskeySettings::agentHint), false},
        {"start page", "", false, recorderID, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        useDefault(row.handler);
        if (row.agent) {
            auto tab = browser.newTab(row.url, TabKind::agent, Select::yes);
            ASSERT_TRUE(runUntil([&] { return tab->url.get() == row.url; }));
        } else {
            auto tab = browser.newTab(std::nullopt, TabKind::personal, Select::yes);
            if (!row.url.empty()) showPage(tab, row.url);
        }
        PasskeySettings* shown = sheet(browser);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(std::string(shown->title.get_text()), PasskeySettings::unprovisionedTitle);
        EXPECT_EQ(std::string(shown->explanation.get_text()), PasskeySettings::unprovisionedText);
        EXPECT_TRUE(shown->otherMethod.get_visible());
        EXPECT_FALSE(shown->action.get_visible()) << "no Allow Passkeys… and no Check Again";
        EXPECT_FALSE(shown->failure.get_visible());
        EXPECT_EQ(shown->hint.get_visible(), row.hint.has_value());
        if (row.hint) {
            EXPECT_EQ(std::string(shown->hint.get_text()), *row.hint);
        }
        EXPECT_EQ(shown->open.get_visible(), row.offered);
        if (row.offered) {
            EXPECT_EQ(std::string(shown->open.get_tooltip_text()), origin);
            EXPECT_TRUE(runUntil([&] { return shown->get_mapped() && shown->get_width() > 0; }));
            saveScreenshot(*dynamic_cast<Gtk::Window*>(shown->get_root()), "passkey-sheet");
            g_signal_emit_by_name(shown->open.gobj(), "clicked");
            // Exactly the origin followed by "/", and the sheet goes: the sign-in goes on there.
            EXPECT_TRUE(runUntil([&] { return opened() == origin + "\n"; }, 20000)) << opened();
            EXPECT_TRUE(runUntil([&] { return !browser.showPasskeys.get(); }));
        }
        closeSheet(browser);
    }
}

TEST_F(PasskeySheet, ADefaultBrowserThatCannotStartLeavesTheSheetOpenAndSaysSo) {
    useDefault(brokenID);
    Browser& browser = *openWindow()->browser();
    showPage(browser.current().get(), secure.url("/sign/in"));
    PasskeySettings* shown = sheet(browser);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->open.get_visible()) << browser.current().get()->url.get() << ": " << shown->hint.get_text();
    g_signal_emit_by_name(shown->open.gobj(), "clicked");
    ASSERT_TRUE(runUntil([&] { return shown->failure.get_visible() || !browser.showPasskeys.get(); }, 30000));
    ASSERT_TRUE(browser.showPasskeys.get()) << "the sheet went as if the browser had started";
    EXPECT_EQ(std::string(shown->failure.get_text()), PasskeySettings::openFailedText);
    EXPECT_TRUE(browser.showPasskeys.get());
    // Return presses "Done", which dismisses the sheet.
    auto* window = dynamic_cast<Gtk::Window*>(shown->get_root());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->get_default_widget(), &shown->done);
    EXPECT_EQ(std::string(window->get_title()), PasskeySettings::sheetTitle);
    EXPECT_TRUE(window->get_modal());
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(shown->gobj()), "default.activate", nullptr));
    EXPECT_TRUE(runUntil([&] { return !browser.showPasskeys.get(); }));
}

// The rules of the states a platform with a passkey permission reports, which this build never
// reaches: the sheet shows what this function gives.
TEST(PasskeySheetRules, EveryStateHasItsTitleTextAndButtons) {
    using Access = Passkeys::Access;
    using Action = PasskeySettings::Action;
    const std::string https = "https://example.com/sign/in?x=1#y";
    struct Case {
        Access access;
        bool requesting;
        const char* title;
        Action action;
        bool actionEnabled;
        bool siteHint;
    } cases[] = {
        {Access::unprovisioned, false, PasskeySettings::unprovisionedTitle, Action::none, true, true},
        {Access::undecided, false, PasskeySettings::undecidedTitle, Action::allow, true, true},
        {Access::undecided, true, PasskeySettings::undecidedTitle, Action::allow, false, true},
        {Access::denied, false, PasskeySettings::deniedTitle, Action::checkAgain, true, true},
        {Access::unknown, false, PasskeySettings::unknownTitle, Action::checkAgain, true, true},
        {Access::authorized, false, PasskeySettings::authorizedTitle, Action::none, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        PasskeySettings::Situation s;
        s.access = c.access;
        s.url = https;
        s.defaultBrowser = true;
        s.requesting = c.requesting;
        auto shown = PasskeySettings::shown(s);
        EXPECT_EQ(shown.title, c.title);
        EXPECT_EQ(shown.otherMethod, c.access == Access::unprovisioned);
        EXPECT_EQ(shown.action, c.action);
        EXPECT_EQ(shown.actionEnabled, c.actionEnabled);
        EXPECT_EQ(shown.hint.has_value(), c.siteHint);
        EXPECT_EQ(shown.open.has_value(), c.siteHint);
        if (shown.open) {
            EXPECT_EQ(*shown.open, "https://example.com/");
            EXPECT_EQ(shown.openEnabled, !c.requesting);
        }
    }
    // Without the permission the state is the same whatever is asked.
    EXPECT_EQ(Passkeys::state(), Access::unprovisioned);
    auto asked = Passkeys::request();
    EXPECT_EQ(brenlo::testing::runTask(asked), Access::unprovisioned);
}

}  // namespace

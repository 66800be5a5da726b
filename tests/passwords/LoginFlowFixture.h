#pragma once

// Real browser windows on HTTPS login pages that WebKit trusts for real (the launcher's own trust
// store with the test authority in it), the window's login flow paired with the stand-in Lockwyn,
// and a manual clock. Shared by the tests of the login flow and of the password sheet.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/platform/Clock.h"
#include "tests/support/LockwynStandin.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSigners.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo::testing {

class LoginFlowTest : public BrowserWindowsTest {
protected:
    static constexpr const char* lockwynID = "app.lockwyn.Test";
    static constexpr const char* brenloID = "app.brenlo.Test";
    static constexpr const char* team = "TEAMTEST01";

    // A login form that posts to /session, and a page asking for a one-time code.
    static constexpr const char* loginPage = R"(<!DOCTYPE html><html><head><title>Sign in</title></head><body>
<form id="login" method="post" action="/session">
  <label>Email <input id="user" name="user" type="email" autocomplete="username"></label>
  <label>Password <input id="pass" name="pass" type="password" autocomplete="current-password"></label>
  <button type="submit">Sign in</button>
</form></body></html>)";
    static constexpr const char* codePage = R"(<!DOCTYPE html><html><head><title>Code</title></head><body>
<form method="post" action="/verify"><input id="otp" name="otp" inputmode="numeric" autocomplete="one-time-code">
</form></body></html>)";

    // Waits still pending when a test's session goes cancel on the clock they waited on, so it
    // outlives every session: one for the process.
    static ManualClock& processClock() {
        static ManualClock* clock = new ManualClock();
        return *clock;
    }
    ManualClock& clock = processClock();
    // One certificate for the whole fixture: every call makes a new one.
    GObjectPtr<GTlsCertificate> certificate = TestCertificates::shared().server();
    TestServer secure{certificate.get()};
    TestServer plain;
    std::filesystem::path folder;
    std::filesystem::path hold;
    // The bodies of the sign-ins the server received.
    std::vector<std::string> posts;
    BrowserWindow* shown = nullptr;
    std::shared_ptr<Browser> browser;
    LockwynController* controller = nullptr;

    void SetUp() override {
        BrowserWindowsTest::SetUp();
        ASSERT_TRUE(TestCertificates::shared().systemTrusts())
            << "run through tests/support/headless with BRENLO_TEST_TRUST=1 (ctest does)";
        Clock::use(&clock);
        folder = TestHome::current().root() / "pairing" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "opt");
        hold = folder / "hold";
        LockwynStandin::reset();
        LockwynStandin::Signing signing;
        signing.identifier = lockwynID;
        signing.team = team;
        LockwynStandin::install(folder / "opt", TestSigners::release(), signing);

        secure.page("/login", loginPage);
        secure.page("/other", loginPage);
        secure.page("/code", codePage);
        plain.page("/login", loginPage);
        secure.handle("/session", [this](SoupServerMessage* message) {
            SoupMessageBody* body = soup_server_message_get_request_body(message);
            posts.emplace_back(body->data ? body->data : "", body->length);
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, "<title>Welcome</title>", 22);
        });

        shown = openWindow();
        browser = shown->browser();
        controller = &*browser->passwords;
        controller->pairing = pairing();
    }

    void TearDown() override {
        BrowserWindowsTest::TearDown();
        Clock::use(nullptr);
    }

    LockwynPairing pairing() const {
        return LockwynPairing(std::nullopt, {folder / "opt"}, lockwynID, brenloID, TestSigners::keys(team));
    }

    std::shared_ptr<Tab> tab() const { return browser->current().get(); }
    WebKitWebView* view() const { return tab()->web.get().get(); }

    // Shows `url` in the current tab and waits until its form is laid out, as a person sees it.
    void open(const std::string& url) {
        showPage(tab(), url);
        ASSERT_TRUE(runUntil([&] { return evaluate(view(), "String(innerWidth > 0)") == "true"; }));
    }
    // The login page over HTTPS, bound.
    void bindLogin(const std::string& path = "/login") {
        open(secure.url(path));
        ASSERT_TRUE(controller->bound(*tab()));
    }

    std::string field(const std::string& id) {
        return evaluate(view(), "document.getElementById('" + id + "').value");
    }

    // What the stand-in answers from now on.
    static void answer(const LockwynStandin::Login& login) { LockwynStandin::play({login.text()}); }
    static LockwynStandin::Login login(const std::string& account, const std::string& username,
                                       const std::string& password) {
        LockwynStandin::Login found;
        found.account = account;
        found.username = username;
        found.password = password;
        return found;
    }

    // The requests the stand-in read, oldest first, as JSON.
    static std::vector<nlohmann::json> requests() {
        std::vector<nlohmann::json> found;
        for (auto& entry : LockwynStandin::log())
            if (entry.value("event", "") == "request")
                found.push_back(nlohmann::json::parse(entry.value("received", "null"), nullptr, false));
        return found;
    }
    static bool terminated() {
        for (auto& entry : LockwynStandin::log())
            if (entry.value("event", "") == "SIGTERM") return true;
        return false;
    }

    // Runs one action and waits for it to end.
    void perform(LockwynWire::Action action, std::optional<std::string> account = std::nullopt,
                 bool fillAfterSaving = false) {
        controller->perform(action, std::move(account), false, fillAfterSaving);
        EXPECT_TRUE(runUntil([&] { return !controller->busy.get(); }, 60000));
    }

    std::string message() const { return controller->message.get().value_or(""); }

    // The window's password sheet, when shown.
    static GtkWindow* sheet() {
        GListModel* windows = gtk_window_get_toplevels();
        GtkWindow* found = nullptr;
        for (guint i = 0; i < g_list_model_get_n_items(windows) && !found; ++i) {
            auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
            if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
                std::string(gtk_widget_get_name(GTK_WIDGET(window))) == "password-sheet")
                found = window;
            g_object_unref(window);
        }
        return found;
    }
};

}  // namespace brenlo::testing

// Attention on a desktop session bus: a stand-in notification service records what the browser
// posts and withdraws, another process calls the attention action as any program of the user
// could, and the launcher-entry signal follows the dock's count.

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/app/DesktopAttention.h"
#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo::testing {

namespace {

constexpr const char* requestingPage =
    "<!DOCTYPE html><title>asking</title><script>"
    "brenloBadges.request('pay-1', 'Pay invoice', 'Amount: 42')"
    "  .then((v) => { document.title = 'answer:' + v; }, (e) => { document.title = 'error:' + e.message; });"
    "</script>";

bool alertShown() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        if (g_strcmp0(gtk_widget_get_name(window), "review-alert") == 0 && gtk_widget_get_visible(window)) return true;
    }
    return false;
}

// The stand-in service, started before the application registers: GLib picks its notification
// backend once, when it does.
struct NotificationService {
    std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("notifications-" + std::to_string(getpid()) + ".log");
    std::unique_ptr<ChildProcess> process;
    NotificationService() {
        std::filesystem::remove(log);
        ChildProcess::Launch launch;
        launch.executable = BRENLO_NOTIFICATION_STANDIN;
        launch.arguments = {log.string()};
        process = ChildProcess::start(launch);
        runUntil([this] { return readFile(log).find("ready") != std::string::npos; }, 5000);
    }
    ~NotificationService() {
        process->terminate();
        process->wait();
        std::filesystem::remove(log);
    }
    std::string lines() const { return readFile(log); }
};

}  // namespace

class DesktopAttentionOnBus : public BrowserWindowsTest {
protected:
    NotificationService service;
    TestServer server;
};

TEST_F(DesktopAttentionOnBus, ARequestInABackgroundTabIsPostedAndItsActionOnlyOpensTheReview) {
    ASSERT_NE(service.lines().find("ready"), std::string::npos);
    auto* app = G_APPLICATION(application()->gobj());
    DesktopAttention attention(session, app, [] { return true; });

    // The launcher entry, as a dock hears it.
    std::vector<std::string> launcher;
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    ASSERT_TRUE(bus);
    auto heard = [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                    gpointer data) {
        GVariant* properties = g_variant_get_child_value(parameters, 1);
        gint64 count = -1;
        gboolean visible = FALSE, urgent = FALSE;
        g_variant_lookup(properties, "count", "x", &count);
        g_variant_lookup(properties, "count-visible", "b", &visible);
        g_variant_lookup(properties, "urgent", "b", &urgent);
        g_variant_unref(properties);
        static_cast<std::vector<std::string>*>(data)->push_back(
            std::to_string(count) + (visible ? " shown" : " hidden") + (urgent ? " urgent" : ""));
    };
    guint subscription = g_dbus_connection_signal_subscribe(bus, nullptr, DesktopAttention::launcherInterface,
                                                            DesktopAttention::launcherSignal, nullptr, nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, heard, &launcher, nullptr);

    session.showWebsiteBadges = true;
    session.notifications().setEnabled(true);
    ASSERT_TRUE(session.notifications().enabled.get());
    auto* window = openWindow();
    auto browser = window->browser();
    auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::no);
    server.page("/ask", requestingPage);
    showPage(tab, server.url("/ask"));
    ASSERT_TRUE(runUntil([&] { return WebsiteBadges::of(*tab).decisions->size() == 1; }, 15000));
    auto decision = WebsiteBadges::of(*tab).decisions->front();
    std::string id = std::string(SmartNotifications::idPrefix) + decision->id;
    ASSERT_TRUE(runUntil([&] { return service.lines().find("add ") != std::string::npos; }));
    EXPECT_NE(
        service.lines().find(id + " " + server.url("") + "|" + SmartNotifications::decisionBody + "|Approve…,Deny…"),
        std::string::npos)
        << service.lines();
    ASSERT_TRUE(runUntil([&] { return !launcher.empty(); }));
    EXPECT_EQ(launcher.back(), "1 shown");

    // Another process of the user calls the action a notification's "Approve…" button names.
    std::string target = "[<('" + decision->id + "', 'approve')>]";
    ChildProcess::Launch call;
    call.executable = "/usr/bin/gdbus";
    call.arguments = {"call",
                      "--session",
                      "--dest",
                      g_dbus_connection_get_unique_name(bus),
                      "--object-path",
                      g_application_get_dbus_object_path(app),
                      "--method",
                      "org.freedesktop.Application.ActivateAction",
                      DesktopAttention::actionName,
                      target,
                      "{}"};
    auto caller = ChildProcess::start(call);
    EXPECT_TRUE(runUntil(alertShown, 10000));
    EXPECT_EQ(browser->current().get(), tab);
    brenlo::testing::settle();
    EXPECT_FALSE(decision->submitted()) << "the action decides nothing";
    EXPECT_EQ(tab->title.get(), "asking");
    caller->wait();

    // The page leaves: its notification goes, and so does the dock's count.
    WebsiteBadges::of(*tab).clearBadge();
    EXPECT_TRUE(runUntil([&] { return service.lines().find("remove ") != std::string::npos; }));
    EXPECT_NE(service.lines().find("remove " + std::string(g_application_get_application_id(app)) + " " + id),
              std::string::npos);
    EXPECT_TRUE(runUntil([&] { return launcher.back() == "-1 hidden"; }));
    // A dot alone is the urgent hint without a number.
    WebsiteBadges::of(*tab).badgeOrigin = server.url("");
    WebsiteBadges::of(*tab).badgeValue = -1;
    EXPECT_TRUE(runUntil([&] { return launcher.back() == "-1 hidden urgent"; }));
    g_dbus_connection_signal_unsubscribe(bus, subscription);
}

}  // namespace brenlo::testing

/*
 * Joins the session's notifications and dock label to a GApplication. The constructor registers
 * one application action and fills in the session's callbacks; from then on a posted notification
 * carries that action with an id and an action word as its target, and a click comes back through
 * activated to the session's handler. Label changes take a separate path, through sendLauncher,
 * out as a D-Bus signal. The session and the application are held by plain reference and pointer,
 * so both must outlive this object, whose destructor takes the callbacks back.
 */
#include "Brenlo/app/DesktopAttention.h"

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/platform/Freed.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Guarded.h"
#include "BuildConfig.h"

namespace brenlo {

namespace {

// GLib picks its notification backend from these, in this order.
constexpr const char* notificationServices[] = {"org.gtk.Notifications", "org.freedesktop.Notifications"};

// The result is a floating reference that the notification setters take over, so callers must not
// release it.
GVariant* target(const std::string& id, const char* action) { return g_variant_new("(ss)", id.c_str(), action); }

}  // namespace

DesktopAttention::DesktopAttention(BrowserSession& session, GApplication* application, std::function<bool()> active)
    : session_(session), application_(application) {
    // The "(ss)" parameter type has to match what target builds and what activated unpacks.
    action_ = adopt(g_simple_action_new(actionName, G_VARIANT_TYPE("(ss)")));
    g_signal_connect(action_.get(), "activate", G_CALLBACK(activated), this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action_.get()));

    // Two of the callbacks set here capture this, which is why the destructor has to replace them.
    auto& notes = session_.notifications();
    notes.available = serviceRunning;
    notes.applicationActive = std::move(active);
    notes.poster.post = [this](const SmartNotifications::Notification& shown) {
        std::string name = std::string("app.") + actionName;
        // Clicks carry the id without its prefix, while sending and withdrawing use the whole id.
        // The id must be at least as long as the prefix, or substr throws.
        std::string id = shown.id.substr(std::string_view(SmartNotifications::idPrefix).size());
        auto notification = adopt(g_notification_new(shown.title.c_str()));
        g_notification_set_body(notification.get(), shown.body.c_str());
        g_notification_set_default_action_and_target_value(notification.get(), name.c_str(),
                                                           target(id, SmartNotifications::showAction));
        if (shown.decision) {
            g_notification_add_button_with_target_value(notification.get(), SmartNotifications::approveTitle,
                                                        name.c_str(), target(id, SmartNotifications::approveAction));
            g_notification_add_button_with_target_value(notification.get(), SmartNotifications::denyTitle, name.c_str(),
                                                        target(id, SmartNotifications::denyAction));
        }
        // The same id replaces what it posted before.
        g_application_send_notification(application_, shown.id.c_str(), notification.get());
    };
    notes.poster.withdraw = [this](const std::string& id) {
        g_application_withdraw_notification(application_, id.c_str());
    };
    labelWatch_ = session_.dockLabel.observe([this] { sendLauncher(session_.dockLabel.get()); });
}

// Both queries are replaced with ones that answer false, so the session can still call them
// afterwards; the poster is left with no functions at all. The signal handler goes too, because it
// holds a raw pointer to this object.
DesktopAttention::~DesktopAttention() {
    labelWatch_.disconnect();
    auto& notes = session_.notifications();
    notes.poster = {};
    notes.available = [] { return false; };
    notes.applicationActive = [] { return false; };
    g_signal_handlers_disconnect_by_data(action_.get(), this);
    g_action_map_remove_action(G_ACTION_MAP(application_), actionName);
}

// Belongs before destruction, since the destructor removes the callbacks through which a
// withdrawal reaches the application.
void DesktopAttention::quit() { session_.notifications().withdrawAll(); }

// Blocks the caller: each name may take up to 2000 ms, so two unanswered queries can add up to
// four seconds. Without a session bus the answer is false. NameHasOwner counts only names owned
// now, not services the bus could start on demand.
bool DesktopAttention::serviceRunning() {
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    bool owned = false;
    for (const char* name : notificationServices) {
        Freed<GVariant, g_variant_unref> answer(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
        // A failed or timed-out query says nothing about the other name, so the search goes on.
        if (!answer) continue;
        gboolean has = FALSE;
        g_variant_get(answer.get(), "(b)", &has);
        if (has) {
            owned = true;
            break;
        }
    }
    return owned;
}

void DesktopAttention::sendLauncher(const std::optional<std::string>& label) {
    GDBusConnection* bus = g_application_get_dbus_connection(application_);
    const char* path = g_application_get_dbus_object_path(application_);
    // Both are null while the application is not registered on a bus. Leaving before the builder
    // is set up means there is nothing to clear.
    if (!bus || !path) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    // No label hides the count and the urgent mark, the dot shows the mark without a count, and
    // other text is read as a number, so "7" gives a visible count of 7.
    if (!label) {
        g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(FALSE));
        g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(FALSE));
    } else if (*label == urgentDot) {
        g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(FALSE));
        g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(TRUE));
    } else {
        // "99+" stands for more than 99: the dock shows a number.
        gint64 count = *label == "99+" ? 100 : g_ascii_strtoll(label->c_str(), nullptr, 10);
        g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
        g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(FALSE));
    }
    std::string app = std::string("application://") + build::appID + ".desktop";
    // Passing the builder to g_variant_new ends and clears it, so it needs no cleanup here.
    g_dbus_connection_emit_signal(bus, nullptr, path, launcherInterface, launcherSignal,
                                  g_variant_new("(sa{sv})", app.c_str(), &properties), nullptr);
}

void DesktopAttention::activated(GSimpleAction*, GVariant* parameter, gpointer data) {
    guarded("attention action", [&] {
        // g_variant_get requires a matching type, so a missing or different parameter is dropped
        // first.
        if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE("(ss)"))) return;
        const char *id = nullptr, *action = nullptr;
        // The "&s" form borrows the strings from the parameter; they must not be kept past this
        // call.
        g_variant_get(parameter, "(&s&s)", &id, &action);
        // Whoever calls, this shows the tab or opens the review: it never decides.
        static_cast<DesktopAttention*>(data)->session_.notifications().handle(id, action);
    });
}

}  // namespace brenlo

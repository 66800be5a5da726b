// A stand-in for the desktop's notification service: owns org.gtk.Notifications on the session
// bus, as the desktop's service does, and writes every notification it is given or told to
// withdraw as one line to the file named by its first argument:
//
//   add <app id> <notification id> <title>|<body>|<button labels, comma-separated>
//   remove <app id> <notification id>
//
// It runs until it is terminated.

#include <cstdio>
#include <string>

#include <gio/gio.h>

namespace {

// GDBus checks the arguments of incoming calls against these signatures before it runs the
// handler, so the formats that called() unpacks with must stay in step with them.
constexpr const char* introspection =
    "<node><interface name='org.gtk.Notifications'>"
    "<method name='AddNotification'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/></method>"
    "<method name='RemoveNotification'><arg type='s' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

const char* logPath = nullptr;

// Opens and closes the file for each line, so a test reading it meanwhile does not wait for bytes
// held in a buffer.
void record(const std::string& line) {
    if (FILE* file = std::fopen(logPath, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// A missing key and a value that is not a string both give an empty text. The borrowed pointer is
// copied before the dictionary can go away.
std::string text(GVariant* dict, const char* key) {
    const char* value = nullptr;
    return g_variant_lookup(dict, key, "&s", &value) && value ? value : "";
}

void called(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "AddNotification") == 0) {
        const char *app = nullptr, *id = nullptr;
        GVariant* notification = nullptr;
        // "&s" borrows from the parameters, while "@a{sv}" hands over a reference, which is why
        // only the notification is released below.
        g_variant_get(parameters, "(&s&s@a{sv})", &app, &id, &notification);
        std::string buttons;
        if (GVariant* list = g_variant_lookup_value(notification, "buttons", G_VARIANT_TYPE("aa{sv}"))) {
            for (gsize i = 0; i < g_variant_n_children(list); ++i) {
                GVariant* button = g_variant_get_child_value(list, i);
                if (!buttons.empty()) buttons += ",";
                buttons += text(button, "label");
                g_variant_unref(button);
            }
            g_variant_unref(list);
        }
        record(std::string("add ") + app + " " + id + " " + text(notification, "title") + "|" +
               text(notification, "body") + "|" + buttons);
        g_variant_unref(notification);
    } else if (g_strcmp0(method, "RemoveNotification") == 0) {
        const char *app = nullptr, *id = nullptr;
        g_variant_get(parameters, "(&s&s)", &app, &id);
        record(std::string("remove ") + app + " " + id);
    }
    // Both methods answer with an empty reply, and only after the line is written, so a caller
    // that has its reply can already find the line in the file.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    logPath = argv[1];
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {called, nullptr, nullptr, {}};
    // The object is in place before the name is requested, so a client that sees the name appear
    // can call it at once.
    g_dbus_connection_register_object(bus, "/org/gtk/Notifications", node->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The "ready" line marks the moment the name is held. Without queueing, a name that another
    // process owns counts as lost, which ends the loop and the program with status 0.
    g_bus_own_name_on_connection(
        bus, "org.gtk.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, gpointer) { record("ready"); },
        [](GDBusConnection*, const char*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
        nullptr);
    g_main_loop_run(loop);
    return 0;
}

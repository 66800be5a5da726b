#include "Brenlo/platform/Reveal.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

namespace {

constexpr const char* fileManagerName = "org.freedesktop.FileManager1";
constexpr const char* fileManagerPath = "/org/freedesktop/FileManager1";
constexpr int fileManagerTimeoutMs = 5000;

std::string uriOf(const std::filesystem::path& path) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);
    return uri ? uri.get() : std::string();
}

void openFolder(const std::string& folderURI) {
    if (folderURI.empty()) return;
    g_app_info_launch_default_for_uri_async(folderURI.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void reveal(const std::filesystem::path& file) {
    std::string fileURI = uriOf(file);
    auto folderURI = std::make_unique<std::string>(uriOf(file.parent_path()));
    if (fileURI.empty()) return;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        openFolder(*folderURI);
        return;
    }
    const char* items[] = {fileURI.c_str(), nullptr};
    g_dbus_connection_call(
        bus.get(), fileManagerName, fileManagerPath, fileManagerName, "ShowItems", g_variant_new("(^ass)", items, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, fileManagerTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            g_error_free(error);
            openFolder(*folder);
        },
        folderURI.release());
}

}  // namespace brenlo

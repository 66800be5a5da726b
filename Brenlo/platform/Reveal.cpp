/*
 * Asks the file manager on the session bus to show a file, and opens the containing folder when
 * that fails. One heap-allocated `Request` travels through the asynchronous calls: each gets it as
 * a raw pointer, and its callback takes ownership back first. Each outcome leads to `finish`, so
 * `done` runs after a failure too. Errors are freed without being logged.
 */
#include "Brenlo/platform/Reveal.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "Brenlo/platform/Freed.h"
#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

namespace {

constexpr const char* fileManagerName = "org.freedesktop.FileManager1";
constexpr const char* fileManagerPath = "/org/freedesktop/FileManager1";
constexpr int fileManagerTimeoutMs = 5000;

// `GCharHolder` turns a null result into an empty string, which the callers test for.
std::string uriOf(const std::filesystem::path& path) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GCharHolder uri(g_file_get_uri(file.get()));
    return uri.c_str();
}

struct Request {
    std::string folderURI;
    std::function<void()> done;
    void finish() {
        if (done) done();
    }
};

// Opens the folder and then finishes `request`.
void openFolder(std::unique_ptr<Request> request) {
    if (request->folderURI.empty()) return request->finish();
    // From here the callback owns the request. GIO runs it later from the main loop, so `pending`
    // stays valid for the arguments below.
    auto* pending = request.release();
    g_app_info_launch_default_for_uri_async(
        pending->folderURI.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            GErrorHolder error;
            g_app_info_launch_default_for_uri_finish(result, error.out());
            request->finish();
        },
        pending);
}

}  // namespace

void reveal(const std::filesystem::path& file, std::function<void()> done) {
    std::string fileURI = uriOf(file);
    auto request = std::make_unique<Request>(Request{uriOf(file.parent_path()), std::move(done)});
    if (fileURI.empty()) return request->finish();
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Without a session bus there is no file manager to ask, so the folder is opened directly.
    if (!bus) return openFolder(std::move(request));
    const char* items[] = {fileURI.c_str(), nullptr};
    // `^as` copies the null-terminated array into the message, so `items` and `fileURI` may go
    // when this function returns. The call takes over the floating variant.
    g_dbus_connection_call(
        bus.get(), fileManagerName, fileManagerPath, fileManagerName, "ShowItems", g_variant_new("(^ass)", items, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, fileManagerTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            GErrorHolder error;
            Freed<GVariant, g_variant_unref> reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            // No reply means an error of whatever kind, a timeout after 5000 ms included.
            if (reply) return request->finish();
            openFolder(std::move(request));
        },
        request.release());
}

}  // namespace brenlo

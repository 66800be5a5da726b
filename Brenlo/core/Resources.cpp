/*
 * Looks up a name below a fixed path among the resources compiled into the executable and returns
 * a copy of its bytes.
 */
#include "Brenlo/core/Resources.h"

#include <gio/gio.h>

#include "Brenlo/platform/Freed.h"
#include "Brenlo/platform/GObjectPtr.h"

extern "C" GResource* brenlo_get_resource(void);

namespace brenlo::Resources {

namespace {
constexpr const char* prefix = "/app/brenlo/Brenlo/";
}

std::string text(const std::string& name) {
    // Two dots in a row are refused anywhere, even inside a file name such as a..b.
    if (name.empty() || name.find("..") != std::string::npos) return {};
    std::string path = std::string(prefix) + name;
    GErrorHolder error;
    Freed<GBytes, g_bytes_unref> bytes(
        g_resource_lookup_data(brenlo_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
    if (!bytes) return {};
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    std::string out = data ? std::string(data, size) : std::string();
    // With an explicit length a zero byte also counts as invalid, so such a resource yields an
    // empty string.
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return {};
    return out;
}

}  // namespace brenlo::Resources

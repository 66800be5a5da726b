// The update service's feed reply, checked against the installed version 1.2.3 and the service's
// address. Every refusal is the updater's one "invalid" failure; a release it accepts is newer,
// for this build's target, and downloads from the service.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Brenlo/updates/StoreUpdate.h"

using namespace brenlo;

namespace {
constexpr const char* installed = "1.2.3";
constexpr const char* base = "https://store.example/";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    try {
        auto release = StoreUpdate::parse(reply, installed, base);
        if (!release) return 0;
        if (!(StoreUpdate::components(installed) < StoreUpdate::components(release->version))) std::abort();
        if (release->target != build::targetSlug || release->filename != StoreUpdate::archiveName(release->version))
            std::abort();
        if (!release->downloadURL.starts_with(base)) std::abort();
    } catch (const StoreUpdate::Failure& failure) {
        if (failure.kind != StoreUpdate::Failure::invalid) std::abort();
    }
    return 0;
}

// A signed app directory's two texts anyone can write before its signature is checked: the
// manifest and app.json. A manifest that decodes must encode again to one that decodes to itself,
// and nothing about either may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Brenlo/signing/AppInfo.h"
#include "Brenlo/signing/AppManifest.h"

using namespace brenlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto manifest = AppManifest::decode(bytes)) {
        auto again = AppManifest::decode(manifest->encoded());
        if (!again || again->encoded() != manifest->encoded()) std::abort();
    }
    if (auto info = AppInfo::parse(bytes)) {
        (void)info->text(AppInfo::identifierKey);
        (void)info->isTrue(AppInfo::lockwynBridgeKey);
    }
    return 0;
}

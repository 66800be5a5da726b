#pragma once

// The signature of an app directory: "signature/manifest.json" lists every other entry of the
// directory (AppManifest) and "signature/manifest.sig" holds the Ed25519 signature of the
// manifest's exact bytes.
//
// Verifying walks the tree from one directory descriptor (openat, fstatat without following
// links) and accepts it only when the walked entries are exactly the listed ones, no entry is
// setuid, setgid or writable by others, every digest and link target is right, a trusted key
// signed it, and the manifest and app.json name the expected identifier, the manifest the
// expected team, `hardened` and not `debuggable`. For distribution only the release key and a
// manifest marked `distribution` pass; otherwise the development key passes too.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "Brenlo/signing/AppManifest.h"
#include "Brenlo/signing/KeyPair.h"
#include "Brenlo/signing/SignedApp.h"
#include "Brenlo/signing/SigningKeys.h"

namespace brenlo {

class CodeSignature {
public:
    // Largest manifest read.
    static constexpr size_t largestManifest = 16 << 20;

    // Writes "signature/" of the app directory at `app`: a manifest of every entry but
    // "signature/" under the identity and flags of `header` (its `files` are replaced), and its
    // signature by `key`. Throws PlatformError.
    static void sign(const std::filesystem::path& app, AppManifest header, const KeyPair& key);

    // The entries of the tree at `app` as they are now, "signature/" left out, sorted by path.
    // Throws PlatformError.
    static std::vector<AppManifest::Entry> describe(const std::filesystem::path& app);

    // The verified app directory at `app` (see above); none when it fails any check. Throws
    // PlatformError when the directory or one of its entries cannot be opened or read, so that a
    // caller can tell a copy it cannot read from one that is wrong.
    static std::optional<SignedApp> verify(const std::filesystem::path& app, std::string_view identifier,
                                           bool distribution, const SigningKeys& keys = SigningKeys::build());
};

}  // namespace brenlo

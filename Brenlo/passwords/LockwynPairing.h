#pragma once

// Whom the browser pairs with and where it looks for it: Lockwyn's identifier, the keys and
// team its signature must come from, and the folders that may hold its app directory "Lockwyn/".
//
// A development pair is a browser build that works with a development-signed Lockwyn kept in
// the same folder as its own app directory: it looks only there and also accepts the
// development key. Every other build requires a copy signed for distribution and also looks in
// ~/.local/opt and /opt, the user's first.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/signing/AppDirectory.h"
#include "Brenlo/signing/SigningKeys.h"

namespace brenlo {

struct LockwynPairing {
    // The name of Lockwyn's app directory in each folder searched.
    static constexpr const char* appFolder = "Lockwyn";
    // Its executable, relative to the app directory.
    static constexpr const char* executable = "bin/lockwyn";
    // The folders searched after the one beside the browser, relative to the home folder and
    // absolute.
    static constexpr const char* userFolder = ".local/opt";
    static constexpr const char* localFolder = "/opt";

    // The folder that holds the browser's own app directory; none in a build tree.
    std::optional<std::filesystem::path> ownFolder;
    bool developmentPair = false;
    std::vector<std::filesystem::path> installFolders;
    // Lockwyn's identifier.
    std::string identifier;
    SigningKeys keys;

    // The pairing of this build and process, worked out on first use: the running app
    // directory, the build's identifiers and keys, ~/.local/opt and /opt.
    static const LockwynPairing& build();

    // A pairing for a browser running from `own` (none: a build tree) whose expected identifier
    // is `brenloIdentifier`, looking in `installFolders` for Lockwyn as `lockwynIdentifier`
    // signed under `keys`. Tests make their own with it.
    LockwynPairing(const std::optional<AppDirectory>& own, std::vector<std::filesystem::path> installFolders,
                   std::string lockwynIdentifier, const std::string& brenloIdentifier, SigningKeys keys);

    // Where Lockwyn's app directory may be, in the order to try.
    std::vector<std::filesystem::path> candidates() const;
};

}  // namespace brenlo

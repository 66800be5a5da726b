#pragma once

// What a signature vouches for: every entry of an app directory except "signature/", each with
// its path relative to the directory, its type, its mode and its SHA-256 (or, for a symbolic
// link, its target), together with the identifier, team and version of the app and the flags
// `distribution`, `hardened` and `debuggable`. The signature covers the encoded bytes exactly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenlo {

struct AppManifest {
    enum class Kind { file, directory, symlink };

    struct Entry {
        // Relative, "/"-separated, without "." or ".." parts.
        std::string path;
        Kind kind = Kind::file;
        // Permission bits with setuid, setgid and sticky (st_mode & 07777).
        unsigned mode = 0;
        // Files only: the SHA-256 of the content as hex text.
        std::string sha256;
        // Symbolic links only: the target as stored.
        std::string target;

        bool operator==(const Entry&) const = default;
    };

    std::string identifier;
    std::string team;
    std::string version;
    // Signed for handing to users, which only the release key may do.
    bool distribution = false;
    // Built to refuse foreign code at run time; required of every copy that is accepted.
    bool hardened = true;
    // Built to let a debugger attach; never accepted.
    bool debuggable = false;
    // Sorted by path; one entry per path.
    std::vector<Entry> files;

    // The manifest as the bytes that are signed.
    std::string encoded() const;
    // The manifest `bytes` hold; none when anything is missing, of the wrong type, a path is not
    // a plain relative one, lies inside "signature/", or appears twice.
    static std::optional<AppManifest> decode(std::string_view bytes);

    // The entry for `path`, if listed.
    const Entry* find(std::string_view path) const;

    bool operator==(const AppManifest&) const = default;
};

}  // namespace brenlo

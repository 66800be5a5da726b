/*
 * Turns a manifest of an app directory's entries into JSON text and back. encoded() writes the
 * fields as they stand, while decode() refuses the whole text at the first missing, mistyped or
 * malformed field it needs. decode() also leaves `files` sorted by path without duplicates, which
 * the binary search in find() depends on; a manifest filled in another way must be sorted before
 * find() is called.
 */
#include "Brenlo/signing/AppManifest.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "Brenlo/signing/AppDirectory.h"
#include "Brenlo/signing/CodeSignature.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

namespace {

using nlohmann::json;

// Indexed by the numeric value of Kind when encoding and searched for it when decoding, so the
// order here must match the enum.
constexpr const char* kindNames[] = {"file", "directory", "symlink"};

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. The mask
// leaves at most four digits, so the buffer suffices.
std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// Takes exactly the four digits octal() writes: "0755" runs through 0, 7, 61 to 493. The fixed
// length also caps the result at 07777.
std::optional<unsigned> parseOctal(const std::string& text) {
    if (text.size() != 4) return std::nullopt;
    unsigned mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    return mode;
}

// Upper-case digits are refused, so a digest has only one accepted spelling.
bool isHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A path that names one entry below the directory and nothing else: no empty, "." or ".." part,
// no leading or doubled "/", no NUL.
bool isPlainRelative(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        std::string_view part =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        // After a trailing "/" this equals the path's length, the next part comes out empty, and
        // "a/" is refused.
        start = end + 1;
    }
}

bool insideSignature(std::string_view path) {
    std::string_view folder = AppDirectory::signatureFolder;
    // The "/" check keeps a sibling such as "signatures" from counting as inside "signature".
    return path == folder ||
           (path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/');
}

// Checks the type first because get() throws on a mismatch. `out` changes only when the result is
// true.
template <typename T>
bool take(const json& object, const char* key, T& out) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else {
        if (!it->is_string()) return false;
    }
    out = it->get<T>();
    return true;
}

}  // namespace

// Entries keep the order of `files`, while nlohmann::json sorts the keys of each object, so equal
// manifests give equal bytes.
std::string AppManifest::encoded() const {
    json list = json::array();
    for (const auto& entry : files) {
        json item = {
            {"path", entry.path}, {"type", kindNames[static_cast<int>(entry.kind)]}, {"mode", octal(entry.mode)}};
        if (entry.kind == Kind::file) item["sha256"] = entry.sha256;
        if (entry.kind == Kind::symlink) item["target"] = entry.target;
        list.push_back(std::move(item));
    }
    json object = {{"identifier", identifier},     {"team", team},         {"version", version},
                   {"distribution", distribution}, {"hardened", hardened}, {"debuggable", debuggable},
                   {"files", std::move(list)}};
    return object.dump(2) + "\n";
}

std::optional<AppManifest> AppManifest::decode(std::string_view bytes) {
    auto object = BoundedJSON::parseOrDiscard(bytes, CodeSignature::largestManifest);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    AppManifest manifest;
    if (!take(object, "identifier", manifest.identifier) || !take(object, "team", manifest.team) ||
        !take(object, "version", manifest.version) || !take(object, "distribution", manifest.distribution) ||
        !take(object, "hardened", manifest.hardened) || !take(object, "debuggable", manifest.debuggable))
        return std::nullopt;
    auto list = object.find("files");
    if (list == object.end() || !list->is_array()) return std::nullopt;
    std::set<std::string> seen;
    for (const auto& item : *list) {
        if (!item.is_object()) return std::nullopt;
        Entry entry;
        std::string type, mode;
        if (!take(item, "path", entry.path) || !take(item, "type", type) || !take(item, "mode", mode))
            return std::nullopt;
        auto kind = std::find(std::begin(kindNames), std::end(kindNames), type);
        if (kind == std::end(kindNames)) return std::nullopt;
        // The position in the table is the Kind: "symlink" is found at 2.
        entry.kind = static_cast<Kind>(kind - std::begin(kindNames));
        auto bits = parseOctal(mode);
        if (!bits) return std::nullopt;
        entry.mode = *bits;
        // Keeps every entry below the app directory and out of its signature folder.
        if (!isPlainRelative(entry.path) || insideSignature(entry.path)) return std::nullopt;
        // Only a file needs a digest and only a symlink a target; on other kinds these keys are
        // ignored.
        if (entry.kind == Kind::file && (!take(item, "sha256", entry.sha256) || !isHexDigest(entry.sha256)))
            return std::nullopt;
        if (entry.kind == Kind::symlink && (!take(item, "target", entry.target) || entry.target.empty()))
            return std::nullopt;
        // A repeated path would leave it open which entry find() returns. This must come before
        // the move below, which takes the path out of `entry`.
        if (!seen.insert(entry.path).second) return std::nullopt;
        manifest.files.push_back(std::move(entry));
    }
    // Plain byte order, not folder by folder: "a-b" sorts before "a/b". find() must compare the
    // same way.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return manifest;
}

const AppManifest::Entry* AppManifest::find(std::string_view path) const {
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const Entry& e, std::string_view p) { return e.path < p; });
    // The search stops at the first path not less than the wanted one, which may be a different
    // path or the end. The pointer refers into `files` and lasts only until that vector changes.
    return it != files.end() && it->path == path ? &*it : nullptr;
}

}  // namespace brenlo

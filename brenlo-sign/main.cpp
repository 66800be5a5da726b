// brenlo-sign: makes Ed25519 key pairs, signs app directories and release archives, and packs an
// app directory into a signed release archive.
//
//   brenlo-sign keygen SECRET-FILE PUBLIC-FILE
//   brenlo-sign sign-app APP-DIRECTORY --key SECRET-FILE --team TEAM [--distribution]
//   brenlo-sign sign-archive ARCHIVE --key SECRET-FILE
//   brenlo-sign pack APP-DIRECTORY ARCHIVE --key SECRET-FILE
//
// Secret keys are files named on the command line, never compiled in. The identifier and version
// an app directory is signed as come from its own app.json. A release archive is signed in its
// ZIP comment, which must be empty before; `pack` writes a new archive and never replaces a file.

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Brenlo/platform/AppDirectory.h"
#include "Brenlo/platform/ArchiveSignature.h"
#include "Brenlo/platform/CodeSignature.h"
#include "Brenlo/platform/FileAt.h"
#include "Brenlo/platform/KeyPair.h"
#include "Brenlo/platform/PlatformError.h"
#include "brenlo-sign/AppArchive.h"

namespace {

using namespace brenlo;

constexpr const char* usage =
    "usage: brenlo-sign keygen SECRET-FILE PUBLIC-FILE\n"
    "       brenlo-sign sign-app APP-DIRECTORY --key SECRET-FILE --team TEAM [--distribution]\n"
    "       brenlo-sign sign-archive ARCHIVE --key SECRET-FILE\n"
    "       brenlo-sign pack APP-DIRECTORY ARCHIVE --key SECRET-FILE\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "brenlo-sign: %s\n", message.c_str());
    return 1;
}

// Writes `text` and a newline to a new file; an existing file is never replaced, so a key pair
// cannot be lost by running the command twice.
void create(const std::string& path, const std::string& text, mode_t mode) {
    fileAt::createFile(AT_FDCWD, path.c_str(), text + "\n", mode);
}

int keygen(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) return fail("keygen takes a secret-key file and a public-key file");
    KeyPair pair = KeyPair::generate();
    create(arguments[0], pair.encodedSecret(), 0600);
    create(arguments[1], SigningKeys::encodeKey(pair.publicKey()), 0644);
    return 0;
}

int signApp(const std::vector<std::string>& arguments) {
    std::string folder, keyFile, team;
    bool distribution = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--key" && i + 1 < arguments.size())
            keyFile = arguments[++i];
        else if (a == "--team" && i + 1 < arguments.size())
            team = arguments[++i];
        else if (a == "--distribution")
            distribution = true;
        else if (folder.empty() && !a.starts_with("--"))
            folder = a;
        else
            return fail("unexpected argument " + a);
    }
    if (folder.empty() || keyFile.empty() || team.empty())
        return fail("sign-app needs an app directory, --key and --team");
    auto app = AppDirectory::at(folder);
    if (!app) return fail(folder + " holds no readable app.json");
    auto identifier = app->info.identifier();
    if (!identifier || identifier->empty()) return fail(std::string("app.json has no ") + AppInfo::identifierKey);
    auto key = KeyPair::read(keyFile);
    if (!key) return fail(keyFile + " holds no secret key");

    AppManifest header;
    header.identifier = *identifier;
    header.team = team;
    header.version = app->info.text(AppInfo::shortVersionKey).value_or("");
    header.distribution = distribution;
    header.hardened = true;
    header.debuggable = false;
    CodeSignature::sign(folder, header, *key);
    return 0;
}

// The arguments that are not options, and the secret key of "--key"; none when any is missing
// or an argument is unexpected.
struct KeyedArguments {
    std::vector<std::string> paths;
    std::optional<KeyPair> key;
};

std::optional<KeyedArguments> keyed(const std::vector<std::string>& arguments, size_t paths, std::string& problem) {
    KeyedArguments out;
    std::string keyFile;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--key" && i + 1 < arguments.size()) {
            keyFile = arguments[++i];
        } else if (out.paths.size() < paths && !a.starts_with("--")) {
            out.paths.push_back(a);
        } else {
            problem = "unexpected argument " + a;
            return std::nullopt;
        }
    }
    if (out.paths.size() != paths || keyFile.empty()) {
        problem = "missing arguments";
        return std::nullopt;
    }
    out.key = KeyPair::read(keyFile);
    if (!out.key) {
        problem = keyFile + " holds no secret key";
        return std::nullopt;
    }
    return out;
}

std::string readArchive(const std::string& path) {
    Descriptor fd = fileAt::regular(AT_FDCWD, path.c_str());
    if (!fd) throw PlatformError(EINVAL, path + " is no regular file");
    auto bytes = fileAt::readAll(fd.get(), ArchiveSignature::largestArchive);
    if (!bytes) throw PlatformError(EFBIG, path + " is too large for a release archive");
    return std::move(*bytes);
}

int signArchive(const std::vector<std::string>& arguments) {
    std::string problem;
    auto parsed = keyed(arguments, 1, problem);
    if (!parsed) return fail("sign-archive: " + problem);
    const std::string& path = parsed->paths[0];
    std::string signedArchive = ArchiveSignature::sign(readArchive(path), *parsed->key);
    // The signed copy takes the archive's place in one step, so a failure leaves it as it was.
    std::string temporary = path + ".signing";
    fileAt::createFile(AT_FDCWD, temporary.c_str(), signedArchive, 0644);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw PlatformError(error, "Could not replace " + path);
    }
    return 0;
}

int pack(const std::vector<std::string>& arguments) {
    std::string problem;
    auto parsed = keyed(arguments, 2, problem);
    if (!parsed) return fail("pack: " + problem);
    std::string archive = ArchiveSignature::sign(appArchive::pack(parsed->paths[0]), *parsed->key);
    fileAt::createFile(AT_FDCWD, parsed->paths[1].c_str(), archive, 0644);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (arguments.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string command = arguments.front();
    arguments.erase(arguments.begin());
    try {
        if (command == "keygen") return keygen(arguments);
        if (command == "sign-app") return signApp(arguments);
        if (command == "sign-archive") return signArchive(arguments);
        if (command == "pack") return pack(arguments);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    std::fputs(usage, stderr);
    return 2;
}

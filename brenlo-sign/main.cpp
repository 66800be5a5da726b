// brenlo-sign: makes Ed25519 key pairs and signs app directories.
//
//   brenlo-sign keygen SECRET-FILE PUBLIC-FILE
//   brenlo-sign sign-app APP-DIRECTORY --key SECRET-FILE --team TEAM [--distribution]
//
// Secret keys are files named on the command line, never compiled in. The identifier and version
// an app directory is signed as come from its own app.json.

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Brenlo/platform/AppDirectory.h"
#include "Brenlo/platform/CodeSignature.h"
#include "Brenlo/platform/KeyPair.h"
#include "Brenlo/platform/PlatformError.h"

namespace {

using namespace brenlo;

constexpr const char* usage =
    "usage: brenlo-sign keygen SECRET-FILE PUBLIC-FILE\n"
    "       brenlo-sign sign-app APP-DIRECTORY --key SECRET-FILE --team TEAM [--distribution]\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "brenlo-sign: %s\n", message.c_str());
    return 1;
}

// Writes `text` and a newline to a new file; an existing file is never replaced, so a key pair
// cannot be lost by running the command twice.
void create(const std::string& path, const std::string& text, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw PlatformError::last("Could not create " + path);
    std::string line = text + "\n";
    std::string_view rest(line);
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    bool done = rest.empty() && ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    if (!done) throw PlatformError(error, "Could not write " + path);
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
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    std::fputs(usage, stderr);
    return 2;
}

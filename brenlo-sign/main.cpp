// brenlo-sign: makes Ed25519 key pairs, signs app directories and release archives, packs an app
// directory into a signed release archive and writes the update feed's reply for it.
//
// Secret keys are files named on the command line, never compiled in. The identifier and version
// an app directory is signed as come from its own app.json. A release archive is signed in its
// ZIP comment, which must be empty before; `pack` writes a new archive and never replaces a file.
//
// This program is built with the public keys and team of its build, and refuses a key or team
// that build would not accept before anything is written: a mistake shows here, on the maker's
// machine, instead of as a refused update on a user's. `--unchecked` leaves those checks out on
// purpose (tests, copies for a build of other keys).

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Brenlo/signing/AppDirectory.h"
#include "Brenlo/signing/ArchiveSignature.h"
#include "Brenlo/signing/CodeSignature.h"
#include "Brenlo/signing/FileAt.h"
#include "Brenlo/signing/KeyPair.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/signing/Sha256.h"
#include "BuildConfig.h"
#include "brenlo-sign/AppArchive.h"

namespace {

using namespace brenlo;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* overview =
    "usage: brenlo-sign COMMAND ARGUMENTS...\n"
    "       brenlo-sign --help [COMMAND]\n"
    "\n"
    "Makes key pairs, signs app directories and release archives, packs a release and writes\n"
    "the update feed's reply for it. This brenlo-sign belongs to the build it was built in and\n"
    "refuses a key or team that build does not accept (its BRENLO_RELEASE_PUBLIC_KEY,\n"
    "BRENLO_DEVELOPMENT_PUBLIC_KEY, BRENLO_UPDATE_PUBLIC_KEY and BRENLO_SIGNING_TEAM).\n"
    "RELEASING.md walks through a release.\n"
    "\n"
    "Commands:\n";

struct Command {
    const char* name;
    const char* synopsis;
    const char* details;
};

// The one source for command names and help texts. A new entry also needs its own line in main,
// where the last command is reached without a comparison.
const Command commands[] = {
    {"keygen", "keygen SECRET-FILE PUBLIC-FILE",
     "Makes a new Ed25519 key pair: the secret half (mode 0600) and the public half, 44\n"
     "characters of Base64 to give the build as BRENLO_RELEASE_PUBLIC_KEY,\n"
     "BRENLO_DEVELOPMENT_PUBLIC_KEY or BRENLO_UPDATE_PUBLIC_KEY. Never replaces a file.\n"
     "Keep secret halves out of the source tree.\n"},
    {"sign-app", "sign-app APP-DIRECTORY --key SECRET-FILE --team TEAM [--distribution]",
     "Signs an installed app directory (the folder holding app.json and bin/) as the\n"
     "identifier and version its app.json names.\n"
     "  --key            the release key (a copy for users, with --distribution) or the\n"
     "                   development key (a development copy, without it)\n"
     "  --team           must equal the build's BRENLO_SIGNING_TEAM\n"
     "  --distribution   required with the release key: only such a copy installs as an\n"
     "                   update; refused with the development key\n"},
    {"pack", "pack APP-DIRECTORY ARCHIVE --key SECRET-FILE",
     "Packs an app directory signed for distribution into a new release archive under\n"
     "\"Brenlo/\" and signs it in its ZIP comment. Name the archive as the feed serves it:\n"
     "Brenlo-VERSION-TARGET.zip (see feed). Never replaces a file.\n"
     "  --key            the update key (BRENLO_UPDATE_PUBLIC_KEY)\n"},
    {"sign-archive", "sign-archive ARCHIVE --key SECRET-FILE",
     "Signs a release archive whose ZIP comment is empty, in place.\n"
     "  --key            the update key (BRENLO_UPDATE_PUBLIC_KEY)\n"},
    {"feed", "feed ARCHIVE --id N [--base URL] [--notes FILE] [--digest-file FILE]\n"
             "            [--previous ARCHIVE --patch PATCH --patch-id M]",
     "Writes to standard output the update service's reply offering the packed ARCHIVE to the\n"
     "copies of the previous release, with its size and digest; the version comes from the\n"
     "archive's app.json.\n"
     "  --id             the release's number in the service's download addresses\n"
     "  --base           the service's address (default: the build's BRENLO_UPDATE_BASE)\n"
     "  --notes          a text file of release notes\n"
     "  --digest-file    also writes the digest text the service serves (SHA-256 and a line feed)\n"
     "  --previous       the previous release's archive: the version the reply answers\n"
     "  --patch          a bsdiff patch from the previous archive to ARCHIVE, offered with\n"
     "                   --patch-id as its number\n"},
};

// Added to the general usage only. A command accepts --unchecked because its parse call lists that
// flag, so the two have to be changed together.
constexpr const char* untrustedNote =
    "\nsign-app, pack, sign-archive and feed take --unchecked to leave out the checks against\n"
    "this build on purpose (tests, copies for a build of other keys).\n";

std::string usage() {
    std::string text = overview;
    for (const auto& c : commands) text += std::string("  brenlo-sign ") + c.synopsis + "\n";
    return text + untrustedNote;
}

// Each turn searches from the start again, so the loop ends only if the target slug does not
// itself contain "TARGET". The synopsis is printed without this replacement.
std::string usage(const Command& command) {
    std::string details = command.details;
    // The target as the build names release files.
    for (std::size_t at; (at = details.find("TARGET")) != std::string::npos;)
        details.replace(at, 6, build::targetSlug);
    return std::string("usage: brenlo-sign ") + command.synopsis + "\n\n" + details;
}

// The returned pointer refers to the static table, so it stays valid for the whole run; null means
// an unknown name.
const Command* find(std::string_view name) {
    for (const auto& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "brenlo-sign: %s\n", message.c_str());
    return 1;
}

// A refusal of what the command line asks: its sentence goes to the user as it stands.
struct Refusal {
    // Refusal does not derive from std::exception, so main needs a separate handler for it, which
    // prints the command's usage and exits with 2.
    std::string message;
};

// Writes `text` and a newline to a new file; an existing file is never replaced, so a key pair
// cannot be lost by running the command twice.
void create(const std::string& path, const std::string& text, mode_t mode) {
    fileAt::createFile(AT_FDCWD, path.c_str(), text + "\n", mode);
}

// The options of one command: paths in order and the values of the named options.
struct Arguments {
    std::vector<std::string> paths;
    // Holds the options that were given, each with its last value. Asking count tells an option
    // that is absent from one given an empty value, which value() cannot do.
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;

    std::string value(const std::string& option) const {
        auto it = values.find(option);
        return it == values.end() ? "" : it->second;
    }
    bool flag(const std::string& option) const { return flags.count(option) > 0; }
};

// Sorts the arguments into options with a value, flags and paths, and demands exactly `paths` of
// the latter. Names must match in full, so "--key=file" is refused as an unknown option. Options
// may stand before, between or after the paths.
Arguments parse(const std::vector<std::string>& arguments, std::size_t paths, const std::vector<std::string>& options,
                const std::vector<std::string>& flags, const char* command) {
    Arguments out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        bool known = false;
        for (const auto& o : options)
            if (a == o) {
                if (i + 1 >= arguments.size()) throw Refusal{a + " needs a value"};
                // The next argument is taken as the value whatever it looks like: "--key --team"
                // makes "--team" the key file. Moving i on keeps it from being read again as an
                // option or a path.
                out.values[o] = arguments[++i];
                known = true;
            }
        for (const auto& f : flags)
            if (a == f) {
                out.flags[f] = true;
                known = true;
            }
        if (known) continue;
        // Comes after the known names, so everything else that begins with "-" is refused,
        // including a path; such a file can be named as "./-name".
        if (a.starts_with("-")) throw Refusal{std::string(command) + " has no option " + a};
        if (out.paths.size() >= paths) throw Refusal{"unexpected argument " + a};
        out.paths.push_back(a);
    }
    if (out.paths.size() != paths) throw Refusal{std::string(command) + " is missing arguments"};
    return out;
}

// An empty name means that --key was left out or given an empty value. A file that cannot be
// opened and one that holds no key are told apart in the message, and both are refusals.
KeyPair readKey(const std::string& file) {
    if (file.empty()) throw Refusal{"--key names no secret-key file"};
    std::optional<KeyPair> key;
    try {
        key = KeyPair::read(file);
    } catch (const std::system_error& error) {
        throw Refusal{"cannot read the secret key " + file + ": " + error.code().message()};
    }
    if (!key) throw Refusal{file + " holds no secret key"};
    return *key;
}

// What this build knows `key` as.
std::string roleOf(const KeyPair& key) {
    // A role for which the build has no key is skipped. Should one key serve two roles, the first
    // match wins, in the order release, development, update. An empty result means that this build
    // knows the key under no role.
    const auto& keys = SigningKeys::build();
    if (keys.release && *keys.release == key.publicKey()) return "release";
    if (keys.development && *keys.development == key.publicKey()) return "development";
    if (ArchiveSignature::buildKey() && *ArchiveSignature::buildKey() == key.publicKey()) return "update";
    return "";
}

// Both files come from a single pair. The secret half is readable by its owner alone, while the
// public half is written for everyone to read.
int keygen(const std::vector<std::string>& arguments) {
    auto parsed = parse(arguments, 2, {}, {}, "keygen");
    KeyPair pair = KeyPair::generate();
    create(parsed.paths[0], pair.encodedSecret(), 0600);
    create(parsed.paths[1], SigningKeys::encodeKey(pair.publicKey()), 0644);
    return 0;
}

// Gathers and checks everything before the last step writes the signature, so a refusal leaves the
// app directory as it was.
int signApp(const std::vector<std::string>& arguments) {
    auto parsed = parse(arguments, 1, {"--key", "--team"}, {"--distribution", "--unchecked"}, "sign-app");
    const std::string& folder = parsed.paths[0];
    const std::string team = parsed.value("--team");
    const bool distribution = parsed.flag("--distribution");
    if (team.empty()) throw Refusal{"sign-app needs --team: the build's BRENLO_SIGNING_TEAM"};
    auto key = readKey(parsed.value("--key"));
    auto app = AppDirectory::at(folder);
    if (!app) throw Refusal{folder + " holds no readable app.json: sign the app directory an install made"};
    // The identifier comes from app.json and not from the command line, so the signature cannot
    // name another app than the directory does.
    auto identifier = app->info.identifier();
    if (!identifier || identifier->empty()) throw Refusal{std::string("app.json has no ") + AppInfo::identifierKey};

    // Only the comparisons with this build are left out by --unchecked: a team, a readable key and
    // an identifier are needed in any case.
    if (!parsed.flag("--unchecked")) {
        const std::string own = SigningKeys::build().team;
        if (team != own)
            throw Refusal{"--team " + team + " is not this build's BRENLO_SIGNING_TEAM (" + own +
                          "): the copy would be refused"};
        // Two combinations get through the tests below: the release key with --distribution, and
        // the development key without it. The update key and unknown keys are refused first, so
        // the last two tests deal with a known signing key.
        const std::string role = roleOf(key);
        const std::string file = parsed.value("--key");
        if (role == "update")
            throw Refusal{file + " is this build's update key, which signs release archives (pack); sign-app takes "
                                 "the release key, or the development key for a development copy"};
        if (role.empty())
            throw Refusal{file + " is neither this build's release key (BRENLO_RELEASE_PUBLIC_KEY) nor its "
                                 "development key (BRENLO_DEVELOPMENT_PUBLIC_KEY)"};
        if (role == "release" && !distribution)
            throw Refusal{"a copy signed with the release key needs --distribution: without it an installed copy "
                          "refuses to update to it"};
        if (role == "development" && distribution)
            throw Refusal{"--distribution needs the release key; " + file +
                          " is this build's development key, which signs development copies only"};
    }

    AppManifest header;
    header.identifier = *identifier;
    header.team = team;
    // A missing version is no reason to refuse here; the manifest then carries an empty one.
    header.version = app->info.text(AppInfo::shortVersionKey).value_or("");
    header.distribution = distribution;
    // These two values are fixed for every signature this command makes; no option changes them.
    header.hardened = true;
    header.debuggable = false;
    CodeSignature::sign(folder, header, key);
    return 0;
}

// Archive commands take the update key alone.
void checkUpdateKey(const KeyPair& key, const std::string& file) {
    // A key with another role gets a message naming that role, which helps when two key files were
    // mixed up; an unknown key gets the shorter one.
    const std::string role = roleOf(key);
    if (role == "update") return;
    if (!role.empty())
        throw Refusal{file + " is this build's " + role +
                      " key, which signs app directories (sign-app); release archives take the update key "
                      "(BRENLO_UPDATE_PUBLIC_KEY)"};
    throw Refusal{file + " is not this build's update key (BRENLO_UPDATE_PUBLIC_KEY)"};
}

std::string readArchive(const std::string& path) {
    Descriptor fd = fileAt::regular(AT_FDCWD, path.c_str());
    // These failures are not Refusals, so main does not answer them with the command's usage.
    if (!fd) throw PlatformError(EINVAL, path + " is no regular file");
    auto bytes = fileAt::readAll(fd.get(), ArchiveSignature::largestArchive);
    if (!bytes) throw PlatformError(EFBIG, path + " is too large for a release archive");
    // Moves the bytes out of the optional; returning *bytes itself would copy the whole archive.
    return std::move(*bytes);
}

int signArchive(const std::vector<std::string>& arguments) {
    auto parsed = parse(arguments, 1, {"--key"}, {"--unchecked"}, "sign-archive");
    auto key = readKey(parsed.value("--key"));
    // The key is checked before the archive is read, so a wrong key is reported without touching
    // the file.
    if (!parsed.flag("--unchecked")) checkUpdateKey(key, parsed.value("--key"));
    const std::string& path = parsed.paths[0];
    std::string signedArchive = ArchiveSignature::sign(readArchive(path), key);
    // The signed copy takes the archive's place in one step, so a failure leaves it as it was.
    std::string temporary = path + ".signing";
    // The temporary file lies beside the archive, "a.zip.signing" for "a.zip", and so on the same
    // file system, which rename needs. The signed archive ends up with the mode asked for here,
    // not the one the old file had.
    fileAt::createFile(AT_FDCWD, temporary.c_str(), signedArchive, 0644);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved at once, because the unlink that follows may overwrite errno.
        int error = errno;
        ::unlink(temporary.c_str());
        throw PlatformError(error, "Could not replace " + path);
    }
    return 0;
}

// Checks the key, then the app's signature, then the target, and only then packs. The archive is
// built and signed in memory, so the target is created with its final content.
int pack(const std::vector<std::string>& arguments) {
    auto parsed = parse(arguments, 2, {"--key"}, {"--unchecked"}, "pack");
    auto key = readKey(parsed.value("--key"));
    const std::string& folder = parsed.paths[0];
    const std::string& target = parsed.paths[1];
    if (!parsed.flag("--unchecked")) {
        checkUpdateKey(key, parsed.value("--key"));
        auto app = AppDirectory::at(folder);
        if (!app) throw Refusal{folder + " holds no readable app.json"};
        // A missing identifier is passed on as an empty string, and the outcome of verify decides.
        auto identifier = app->info.identifier().value_or("");
        bool distributable = false;
        try {
            // An empty result and a system_error lead to the same refusal, so an unsigned
            // directory and one signed for another build get the same advice.
            distributable = CodeSignature::verify(folder, identifier, true).has_value();
        } catch (const std::system_error&) {
            // No signature to read is no signature.
        }
        if (!distributable)
            throw Refusal{folder +
                          " is not signed for distribution by this build's release key and team: run sign-app with "
                          "the release key and --distribution first"};
    }
    // symlink_status also sees a link that leads nowhere. Asking before the packing starts spares
    // the work of building an archive that could not be stored.
    if (fs::exists(fs::symlink_status(target))) throw Refusal{target + " exists already; pack never replaces a file"};
    // Signing needs an empty ZIP comment, and pack leaves it empty.
    std::string archive = ArchiveSignature::sign(appArchive::pack(folder), key);
    fileAt::createFile(AT_FDCWD, target.c_str(), archive, 0644);
    return 0;
}

// Reads files named by options, so its failures are refusals, unlike those of readArchive. The
// bytes are returned as they are; feed also loads the binary patch through it.
std::string readText(const std::string& path, std::size_t limit) {
    Descriptor fd = fileAt::regular(AT_FDCWD, path.c_str());
    if (!fd) throw Refusal{path + " is no regular file"};
    auto bytes = fileAt::readAll(fd.get(), limit);
    if (!bytes) throw Refusal{path + " is too large"};
    return std::move(*bytes);
}

// The version the release archive's app.json names.
std::string archiveVersion(const std::string& archive, const std::string& name) {
    // An absent entry, text that does not parse, a missing version and an empty one all fall
    // through to the single refusal below.
    auto info = appArchive::read(archive, std::string(appArchive::topFolder) + "/" + AppDirectory::infoFile);
    auto parsed = info ? AppInfo::parse(*info) : std::nullopt;
    auto version = parsed ? parsed->text(AppInfo::shortVersionKey) : std::nullopt;
    if (!version || version->empty()) throw Refusal{name + " holds no Brenlo/app.json with a version"};
    return *version;
}

// Version 1.4.0 gives "Brenlo-1.4.0-", then the target slug, then ".zip".
std::string releaseName(const std::string& version) {
    return "Brenlo-" + version + "-" + build::targetSlug + ".zip";
}

int decimalId(const std::string& text, const char* option) {
    // At most 9 digits are allowed, so the largest value is 999,999,999 and fits an int; stoi
    // therefore cannot overflow. It runs only after the digit test, which also refuses signs and
    // spaces. "007" passes as 7, while "0" and an option left out are refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1)
        throw Refusal{std::string(option) + " must be a whole number of at least 1"};
    return std::stoi(text);
}

// Needs at least 8 bytes. The loop starts at the most significant byte, index 7: for the bytes 0,
// 1 and six zeros, value is still 0 after index 2, becomes 1 at index 1 and 256 at index 0. The
// cast to an unsigned byte keeps values above 127 from spreading sign bits.
std::uint64_t littleEndian64(std::string_view bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | std::uint8_t(bytes[std::size_t(i)]);
    return value;
}

// Validates the archive, the addresses and the patch before it prints the reply in one piece at
// the end, so a refused command leaves standard output empty.
int feed(const std::vector<std::string>& arguments) {
    auto parsed = parse(arguments, 1, {"--id", "--base", "--notes", "--digest-file", "--previous", "--patch", "--patch-id"},
                        {"--unchecked"}, "feed");
    const std::string& path = parsed.paths[0];
    const std::string archive = readArchive(path);
    const int id = decimalId(parsed.value("--id"), "--id");
    // count is asked so that an explicitly empty --base is refused below and does not quietly
    // become the build's default.
    const std::string base = parsed.values.count("--base") ? parsed.value("--base") : build::updateBase;
    // The scheme with its slashes takes 8 characters and the final slash one more, so a length
    // above 9 leaves at least one character for the host. The final slash is required because the
    // script names are appended directly.
    if (!base.starts_with("https://") || base.size() <= 9 || !base.ends_with("/"))
        throw Refusal{"--base must be an https:// address ending in \"/\", not \"" + base + "\""};
    const auto& updateKey = ArchiveSignature::buildKey();
    // A build without an update key cannot verify anything, so it too refuses unless --unchecked
    // is given.
    if (!parsed.flag("--unchecked") && !(updateKey && ArchiveSignature::verify(archive, *updateKey)))
        throw Refusal{path + " is not signed by this build's update key: pack it with the update key"};
    const std::string version = archiveVersion(archive, path);
    const std::string filename = releaseName(version);
    // Only the last part of the path is compared, so the archive may lie in any folder.
    if (fs::path(path).filename() != filename)
        throw Refusal{path + " must be named " + filename + ": copies look for the previous release under that name"};
    // Taken over the complete file, signature included. The same digest goes into the release
    // entry, the patch's target and the digest file, so the three agree.
    const std::string sha256 = Sha256::of(archive);

    json latest = {
        {"version", version},
        {"target", build::targetSlug},
        {"release_notes", parsed.values.count("--notes") ? readText(parsed.value("--notes"), 1 << 20) : ""},
        {"filename", filename},
        {"size", archive.size()},
        {"sha256", sha256},
        {"download_url", base + "download.php?id=" + std::to_string(id)},
        {"sha256_url", base + "sha256.php?id=" + std::to_string(id)},
    };
    std::optional<json> patch;
    // Set from the previous archive; the reply names it as the current version, and a patch names
    // it as its source.
    std::string installed;
    if (parsed.values.count("--previous")) {
        const std::string previousPath = parsed.value("--previous");
        const std::string previous = readArchive(previousPath);
        installed = archiveVersion(previous, previousPath);
        if (parsed.values.count("--patch")) {
            const std::string patchBytes = readText(parsed.value("--patch"), ArchiveSignature::largestArchive);
            const int patchId = decimalId(parsed.value("--patch-id"), "--patch-id");
            // A bsdiff header is 32 bytes: the magic, then three 8-byte numbers, the last of
            // which, at offset 24, is the size of the file the patch makes. For an archive of
            // 10,000,000 bytes it begins 80 96 98 in hexadecimal, followed by zeros. The length is
            // tested first so that substr has its 8 bytes. The size shows a patch made for another
            // archive only if the sizes differ.
            if (patchBytes.size() < 33 || !patchBytes.starts_with("BSDIFF40") ||
                littleEndian64(std::string_view(patchBytes).substr(24, 8)) != archive.size())
                throw Refusal{parsed.value("--patch") + " is no bsdiff patch that makes " + path};
            // A patch of equal size is refused as well, since it would save no download.
            if (patchBytes.size() >= archive.size())
                throw Refusal{parsed.value("--patch") + " is not smaller than the archive: offer no patch"};
            // Carries digests of the source, the target and the patch itself, so each of the three
            // files can be checked on its own.
            patch = json{
                {"algorithm", "bsdiff"},
                {"format_version", 1},
                {"source_version", installed},
                {"target_version", version},
                {"source_sha256", Sha256::of(previous)},
                {"target_sha256", sha256},
                {"sha256", Sha256::of(patchBytes)},
                {"size", patchBytes.size()},
                {"download_url", base + "patch-download.php?id=" + std::to_string(patchId)},
                {"platform", build::targetSlug},
                {"target", build::targetSlug},
                {"app_slug", "brenlo"},
            };
        }
    } else if (parsed.values.count("--patch")) {
        // Both branches refuse, so a reply that is printed always has a previous version; this one
        // merely explains the more specific mistake.
        throw Refusal{"--patch needs --previous, the archive it was made from"};
    } else {
        throw Refusal{"feed needs --previous: the reply answers the copies of the previous release"};
    }

    // The library sorts an object's keys by default, so the order written here does not show in
    // the output.
    json reply = {
        {"status", "success"},
        {"app", {{"slug", "brenlo"}, {"name", "Brenlo"}}},
        {"target", build::targetSlug},
        {"current_version", installed},
        {"update_available", true},
        {"latest", latest},
    };
    // The member is left out entirely when there is no patch; it is not written as null.
    if (patch) reply["preferred_patch"] = *patch;
    if (parsed.values.count("--digest-file"))
        create(parsed.value("--digest-file"), sha256, 0644);
    // dump throws on text that is not UTF-8, such as release notes in another encoding, and does
    // so before printf has written anything.
    std::printf("%s\n", reply.dump(2).c_str());
    // printf may only fill the buffer, so a full disk or a closed pipe can first show in the
    // flush, and the exit status has to report it.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

bool isHelp(std::string_view a) { return a == "--help" || a == "-h" || a == "help"; }

}  // namespace

int main(int argc, char** argv) {
    // argc can be 0, and then starting at argv + 1 would lie beyond the end of the range.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (arguments.empty()) {
        std::fputs(usage().c_str(), stderr);
        // Usage shown for lack of a command goes to standard error with status 2; help that was
        // asked for goes to standard output with 0.
        return 2;
    }
    std::string name = arguments.front();
    arguments.erase(arguments.begin());
    if (isHelp(name)) {
        // After the help word only the next argument is looked at; without one the general usage
        // is printed.
        const Command* command = arguments.empty() ? nullptr : find(arguments.front());
        if (!arguments.empty() && !command) return fail("there is no command " + arguments.front());
        std::fputs(command ? usage(*command).c_str() : usage().c_str(), stdout);
        return 0;
    }
    const Command* command = find(name);
    if (!command) {
        std::fprintf(stderr, "brenlo-sign: there is no command %s\n\n%s", name.c_str(), usage().c_str());
        return 2;
    }
    // Runs before the arguments are parsed, so "--help" works even when others are missing. The
    // bare word "help" is left alone here because it may be a file's name.
    for (const auto& a : arguments)
        if (isHelp(a) && a != "help") {
            std::fputs(usage(*command).c_str(), stdout);
            return 0;
        }
    try {
        if (name == "keygen") return keygen(arguments);
        if (name == "sign-app") return signApp(arguments);
        if (name == "sign-archive") return signArchive(arguments);
        if (name == "pack") return pack(arguments);
        // find has already accepted the name, so what remains is feed. A command added to the
        // table without a line above would run feed instead.
        return feed(arguments);
    } catch (const Refusal& refusal) {
        std::fprintf(stderr, "brenlo-sign %s: %s\n\n%s", name.c_str(), refusal.message.c_str(),
                     usage(*command).c_str());
        // Status 2 marks a command line that was refused, status 1 a failure while carrying it
        // out.
        return 2;
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

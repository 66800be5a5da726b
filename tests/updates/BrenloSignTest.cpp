// brenlo-sign as a release engineer runs it: its help, the mistakes it refuses before anything
// is written, and the feed reply it writes, read back by the update client's own parser. It signs
// with the key pairs this build made for itself (the keys it accepts).

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/ChildProcess.h"
#include "Brenlo/signing/KeyPair.h"
#include "Brenlo/updates/StoreUpdate.h"
#include "BuildConfig.h"
#include "SigningConfig.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"

using namespace brenlo;
using brenlo::testing::readFile;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* bsdiff = "/usr/bin/bsdiff";
// Given to the feed command and to the parser alike; the tests here start no server at this
// address.
const std::string base = "https://127.0.0.1:8443/";

// What one run of the tool left behind: its exit code and the full text of both streams.
struct Ran {
    int status = -1;
    std::string output, error;
};

// Reads until end of file, which comes once no process holds the writing end any more. A read
// error ends the loop too and keeps the text gathered so far.
std::string drain(Descriptor& from) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(from.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    return text;
}

// Runs the built tool to its end with the given arguments. Both streams are read to end of file
// before the exit code is collected, so the texts are complete when a test looks at them.
Ran sign(const std::vector<std::string>& arguments) {
    ChildProcess::Launch launch;
    launch.executable = BRENLO_SIGN;
    launch.arguments = arguments;
    launch.output = ChildProcess::Stream::pipe;
    launch.error = ChildProcess::Stream::pipe;
    auto child = ChildProcess::start(launch);
    Ran ran;
    // Both are far smaller than a pipe holds, so reading one after the other cannot block.
    ran.output = drain(child->output());
    ran.error = drain(child->error());
    ran.status = child->wait().code;
    return ran;
}

// Creates missing parent folders and replaces an existing file. Binary mode keeps the bytes as
// given, which matters for content that is hashed or signed.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test an empty folder of its own and the means to build app directories and turn them
// into release archives. All tests are skipped when one of the three secret keys is missing, since
// each of them signs something or expects an answer about a key's role.
class BrenloSign : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* role : {"release", "development", "update"})
            if (!fs::exists(key(role))) GTEST_SKIP() << "this build holds no secret key to sign with";
        root_ = brenlo::testing::TestHome::current().root() / "brenlo-sign" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Leftovers of an earlier run would break the checks that a refused command wrote no
        // signature and no archive.
        fs::remove_all(root_);
        fs::create_directories(root_);
        // A well-formed key pair made afresh for each test, so it matches none of the build's
        // roles: a refusal is then about the role and not about an unreadable file.
        other_ = root_ / "other.key";
        writeFile(other_, KeyPair::generate().encodedSecret() + "\n");
    }

    static std::string key(const std::string& role) {
        return (fs::path(BRENLO_BINARY_DIR) / "signing" / (role + ".key")).string();
    }

    // An app directory of `version` as an install writes it.
    fs::path app(const std::string& name, const std::string& version) {
        // The name keeps several app directories apart while each still ends in "Brenlo": "a"
        // gives a/Brenlo and "b" gives b/Brenlo under the test's folder.
        auto folder = root_ / name / "Brenlo";
        writeFile(folder / "app.json", json{{"CFBundleIdentifier", build::appID},
                                            {"CFBundleShortVersionString", version},
                                            {"CFBundleVersion", version},
                                            {"CFBundleExecutable", "brenlo"}}
                                           .dump());
        // The version is part of this script and of app.json, so 1.1.0 and 1.2.0 differ in a few
        // bytes here and there and a patch between them has something to change.
        writeFile(folder / "bin" / "brenlo", "#!/bin/sh\necho Brenlo " + version + "\n");
        fs::permissions(folder / "bin" / "brenlo", fs::perms(0755));
        // The same bytes in every version, which do not compress: a patch is then far smaller
        // than the archive, as between real releases.
        std::mt19937 random(7);
        std::string data(64 * 1024, '\0');
        // The generator starts from the same seed on every call, so the 65536 bytes repeat
        // exactly; the conversion keeps the low byte of each number.
        for (auto& c : data) c = char(random());
        writeFile(folder / "share" / "data.bin", data);
        return folder;
    }

    // `app` signed and packed as a release, under its published name.
    fs::path release(const fs::path& app, const std::string& version) {
        // Signing comes first because pack refuses a directory that is not signed for
        // distribution. These are EXPECT checks because the ASSERT forms return without a value
        // and do not compile in a function that returns one.
        EXPECT_EQ(sign({"sign-app", app, "--key", key("release"), "--team", build::signingTeam, "--distribution"}).status,
                  0);
        // The feed command refuses an archive under any other name, so the name comes from the
        // same function the update client's code provides.
        auto zip = root_ / StoreUpdate::archiveName(version);
        auto packed = sign({"pack", app, zip, "--key", key("update")});
        EXPECT_EQ(packed.status, 0) << packed.error;
        return zip;
    }

    fs::path root_, other_;
};

// General help is asked for in three spellings and the help of each command in two, as "help pack"
// and "pack --help". All must succeed with the usage on standard output; only a call without
// arguments is an error.
TEST_F(BrenloSign, HelpGoesToStandardOutputAndNamesTheKeyAndSettingsOfEachCommand) {
    for (const std::vector<std::string>& asked : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
        auto ran = sign(asked);
        EXPECT_EQ(ran.status, 0) << asked[0];
        EXPECT_TRUE(ran.output.starts_with("usage: brenlo-sign")) << ran.output;
        EXPECT_EQ(ran.error, "");
        for (const char* command : {"keygen", "sign-app", "pack", "sign-archive", "feed"})
            EXPECT_NE(ran.output.find(std::string("brenlo-sign ") + command), std::string::npos) << command;
    }
    // Each entry lists words that the command's own help must contain: the keys it takes, its
    // options and the build settings it depends on. A renamed option or setting has to be changed
    // here too.
    struct Case {
        std::string command;
        std::vector<std::string> names;
    } cases[] = {
        {"sign-app", {"--key", "release key", "development key", "BRENLO_SIGNING_TEAM", "--distribution"}},
        {"pack", {"update key", "BRENLO_UPDATE_PUBLIC_KEY", "Brenlo-VERSION-" + std::string(build::targetSlug) + ".zip"}},
        {"sign-archive", {"update key", "BRENLO_UPDATE_PUBLIC_KEY"}},
        {"keygen", {"BRENLO_RELEASE_PUBLIC_KEY", "BRENLO_UPDATE_PUBLIC_KEY", "source tree"}},
        {"feed", {"--previous", "--patch", "BRENLO_UPDATE_BASE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        for (const auto& asked : {std::vector<std::string>{"help", c.command}, {c.command, "--help"}}) {
            auto ran = sign(asked);
            EXPECT_EQ(ran.status, 0);
            EXPECT_TRUE(ran.output.starts_with("usage: brenlo-sign " + c.command)) << ran.output;
            for (const auto& name : c.names) EXPECT_NE(ran.output.find(name), std::string::npos) << name;
        }
    }
    // Without a command it is a mistake: the usage goes to standard error.
    auto none = sign({});
    // Status 2 with an empty standard output keeps a script that captures the output from taking
    // the usage for a result.
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.output, "");
    EXPECT_TRUE(none.error.starts_with("usage: brenlo-sign"));
}

// Each case runs one command with a single mistake and expects a failing status, a first error
// line that names the command and the reason, and no signature or archive on disk. Three
// directories serve as input: one unsigned, one signed for development and one signed for
// distribution.
TEST_F(BrenloSign, MistakesAreRefusedWithASentenceBeforeAnythingIsWritten) {
    const auto plain = app("plain", "1.2.0");
    auto development = app("development", "1.2.0");
    ASSERT_EQ(sign({"sign-app", development, "--key", key("development"), "--team", build::signingTeam}).status, 0);
    auto signedRelease = app("signed", "1.2.0");
    ASSERT_EQ(sign({"sign-app", signedRelease, "--key", key("release"), "--team", build::signingTeam, "--distribution"})
                  .status,
              0);
    // No case may create this file. The sign-archive case names it although it does not exist, so
    // its expected sentence also shows that the key's role is judged before the archive is needed.
    const std::string zip = (root_ / "out.zip").string();
    const std::string team = build::signingTeam;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {"release key without --distribution",
         {"sign-app", plain, "--key", key("release"), "--team", team},
         "a copy signed with the release key needs --distribution"},
        {"development key with --distribution",
         {"sign-app", plain, "--key", key("development"), "--team", team, "--distribution"},
         "--distribution needs the release key"},
        {"update key for an app directory",
         {"sign-app", plain, "--key", key("update"), "--team", team, "--distribution"},
         "is this build's update key, which signs release archives"},
        {"a key of no role",
         {"sign-app", plain, "--key", other_, "--team", team, "--distribution"},
         "is neither this build's release key (BRENLO_RELEASE_PUBLIC_KEY) nor its development key"},
        {"another team",
         {"sign-app", plain, "--key", key("release"), "--team", "OTHERTEAM1", "--distribution"},
         "--team OTHERTEAM1 is not this build's BRENLO_SIGNING_TEAM (" + team + ")"},
        {"no team", {"sign-app", plain, "--key", key("release"), "--distribution"}, "sign-app needs --team"},
        {"no key file",
         {"sign-app", plain, "--key", (root_ / "none.key").string(), "--team", team, "--distribution"},
         "cannot read the secret key"},
        {"release key for an archive",
         {"pack", signedRelease, zip, "--key", key("release")},
         "is this build's release key, which signs app directories (sign-app); release archives take the update key"},
        {"a directory not signed for distribution",
         {"pack", development, zip, "--key", key("update")},
         "is not signed for distribution by this build's release key and team"},
        {"an unsigned directory", {"pack", plain, zip, "--key", key("update")}, "is not signed for distribution"},
        {"a key of no role for an archive",
         {"sign-archive", zip, "--key", other_},
         "is not this build's update key (BRENLO_UPDATE_PUBLIC_KEY)"},
        {"an unknown option", {"pack", signedRelease, zip, "--key", key("update"), "--force"}, "pack has no option --force"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = sign(c.arguments);
        EXPECT_NE(ran.status, 0);
        // Only the first line has to carry the reason; further lines may follow. Without a
        // newline, find gives npos and the whole text is taken.
        const std::string first = ran.error.substr(0, ran.error.find('\n'));
        EXPECT_TRUE(first.starts_with("brenlo-sign " + c.arguments[0])) << first;
        EXPECT_NE(first.find(c.says), std::string::npos) << first;
        // The unsigned directory is shared by the cases, so a signature written by one of them
        // would also fail the ones after it.
        EXPECT_FALSE(fs::exists(plain / "signature")) << "the plain directory was signed";
        EXPECT_FALSE(fs::exists(zip)) << "an archive was written";
    }
    // What was asked for on purpose goes through.
    EXPECT_EQ(sign({"pack", development, zip, "--key", key("update"), "--unchecked"}).status, 0);
}

// Builds two releases and a patch between them, has the tool write the feed reply, and reads it
// with the client's parser. The expected sizes and digests are computed here from the files
// themselves, so the reply is not compared with its own claims.
TEST_F(BrenloSign, TheFeedReplyIsWhatTheUpdateClientAccepts) {
    const auto previous = release(app("a", "1.1.0"), "1.1.0");
    const auto current = release(app("b", "1.2.0"), "1.2.0");
    const auto patch = root_ / "update.bsdiff";
    // The arguments are the old file, the new file and then the patch to write; swapped, the patch
    // would lead from 1.2.0 back to 1.1.0.
    ASSERT_EQ(brenlo::testing::runCommand({bsdiff, previous, current, patch}), 0);
    writeFile(root_ / "notes.txt", "Faster tabs.\n");
    const auto digestFile = root_ / "sha256.txt";
    auto ran = sign({"feed", current, "--id", "2", "--base", base, "--previous", previous, "--patch", patch,
                     "--patch-id", "1", "--notes", root_ / "notes.txt", "--digest-file", digestFile});
    ASSERT_EQ(ran.status, 0) << ran.error;

    const std::string archive = readFile(current);
    // Parsed as a client that runs 1.1.0, the version of the --previous archive, since the patch
    // applies only to that one.
    auto offered = StoreUpdate::parse(ran.output, "1.1.0", base);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->version, "1.2.0");
    EXPECT_EQ(offered->filename, StoreUpdate::archiveName("1.2.0"));
    EXPECT_EQ(offered->size, std::int64_t(archive.size()));
    EXPECT_EQ(offered->sha256, StoreUpdate::digest(archive));
    EXPECT_EQ(offered->releaseNotes, "Faster tabs.\n");
    ASSERT_TRUE(offered->patch);
    // The patch carries two digests: one of the archive it starts from and one of the patch file
    // itself. The digest checked above belongs to the complete new archive.
    EXPECT_EQ(offered->patch->sourceSha256, StoreUpdate::digest(readFile(previous)));
    EXPECT_EQ(offered->patch->sha256, StoreUpdate::digest(readFile(patch)));
    EXPECT_EQ(readFile(digestFile), offered->sha256 + "\n");

    // Without a patch, for copies of an older version.
    auto full = sign({"feed", current, "--id", "2", "--base", base, "--previous", previous});
    ASSERT_EQ(full.status, 0) << full.error;
    auto plain = StoreUpdate::parse(full.output, "1.1.0", base);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->patch);

    // An archive under another name, or one this build's update key did not sign, gets no reply.
    const auto renamed = root_ / "release.zip";
    // The bytes and their signature stay the same, so the file name is the only possible reason
    // for the refusal.
    fs::copy_file(current, renamed);
    auto misnamed = sign({"feed", renamed, "--id", "2", "--base", base, "--previous", previous});
    EXPECT_NE(misnamed.status, 0);
    EXPECT_NE(misnamed.error.find("must be named " + StoreUpdate::archiveName("1.2.0")), std::string::npos)
        << misnamed.error;
    EXPECT_EQ(misnamed.output, "");
    // A folder of its own lets this archive bear the correct published name next to the real one,
    // which leaves the signing key as the only thing wrong with it.
    const auto foreign = root_ / "foreign" / StoreUpdate::archiveName("1.2.0");
    fs::create_directories(foreign.parent_path());
    // The directory was already signed by release() above. --unchecked is needed because pack
    // would otherwise refuse a key that is not the update key.
    ASSERT_EQ(sign({"pack", root_ / "b" / "Brenlo", foreign, "--key", other_, "--unchecked"}).status, 0);
    auto unsigned_ = sign({"feed", foreign, "--id", "2", "--base", base, "--previous", previous});
    EXPECT_NE(unsigned_.status, 0);
    EXPECT_NE(unsigned_.error.find("is not signed by this build's update key"), std::string::npos) << unsigned_.error;
}

}  // namespace

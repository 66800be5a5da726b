// `brenlo --check-lockwyn` as a user runs it: the real executable, from the build tree and from
// an app directory made by the install step and brenlo-sign, in a fresh home, against the
// stand-in password manager signed with the keys this build made for itself.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "Brenlo/signing/CodeSignature.h"
#include "Brenlo/signing/KeyPair.h"
#include "BuildConfig.h"
#include "SigningConfig.h"
#include "tests/support/LockwynStandin.h"
#include "tests/support/TestHome.h"

using namespace brenlo;
using brenlo::testing::LockwynStandin;
namespace fs = std::filesystem;

// POSIX leaves this declaration to the program. run() only copies from it, so the test process
// keeps its own HOME while each child gets another one.
extern char** environ;

namespace {

// These three are compared whole, final newline included, so one extra line on standard output
// fails a test as surely as a wrong word.
const std::string paired = "Authenticated both apps. No vault operation requested.\n";
const std::string missingApp = "Install the compatible signed edition of Lockwyn in ~/.local/opt or /opt.\n";
const std::string missingPair = "Keep the signed Brenlo and Lockwyn apps together in the same folder.\n";

// The status stays -1 when the program could not be started or was ended by a signal, so neither
// case can pass for the 0 or 1 that the tests expect.
struct Outcome {
    int status = -1;
    std::string output;
};

// Runs `argv` with HOME and the XDG folders in `home`; its exit status and standard output.
Outcome run(const std::vector<std::string>& argv, const fs::path& home) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The old values are left out rather than overridden later: with the same name twice in
        // the list, it would be up to the child which one counts.
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
        environment.push_back(entry);
    }
    environment.push_back("HOME=" + home.string());
    for (const char* name : {"XDG_CONFIG_HOME=config", "XDG_DATA_HOME=data", "XDG_CACHE_HOME=cache"}) {
        std::string entry = name;
        // The text is split just after the equals sign. "XDG_CONFIG_HOME=config" keeps
        // "XDG_CONFIG_HOME=" as it is, and "config" becomes the folder of that name in `home`.
        environment.push_back(entry.substr(0, entry.find('=') + 1) +
                              (home / entry.substr(entry.find('=') + 1)).string());
    }
    // Both arrays hold pointers into the strings of `argv` and `environment`, so neither list may
    // change between here and the spawn. Each needs a null at its end, which is how the callee
    // finds its length.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    gchar* out = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    Outcome result;
    // The call blocks until the child has ended. The path search lets a bare "cmake" be found,
    // while a name with a slash is used as it stands. Errors printed by the child are dropped, so
    // the tests judge standard output alone.
    if (!g_spawn_sync(nullptr, args.data(), envp.data(), GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &out, nullptr, &wait, &error)) {
        ADD_FAILURE() << "could not run " << argv[0] << ": " << error->message;
        g_error_free(error);
        return result;
    }
    result.output = out ? out : "";
    g_free(out);
    // `wait` is the raw wait status, not the exit code, and has to be unpacked: only a normal exit
    // carries a code.
    result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return result;
}

class LockwynSelfTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys_ = fs::path(BRENLO_BINARY_DIR) / "signing";
        // Both keys are needed because the tests sign with one or the other, and key() reads them
        // without asking again. Skipping in SetUp also keeps the test body from running.
        if (!fs::exists(keys_ / "release.key") || !fs::exists(keys_ / "development.key"))
            GTEST_SKIP() << "this build was given its public keys; it holds no secret key to sign with";
        home_ = brenlo::testing::TestHome::current().root() / "self-test" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Whatever an earlier run left under the same name goes first, or an old app in the folder
        // could be found and change the result.
        fs::remove_all(home_);
        fs::create_directories(home_ / ".local" / "opt");
        LockwynStandin::reset(home_);
    }

    static KeyPair key(const char* role) {
        return *KeyPair::read(fs::path(BRENLO_BINARY_DIR) / "signing" / (std::string(role) + ".key"));
    }

    // The identifier and team are the ones this build was configured with. Only `distribution`
    // varies: the tests pass true with the release key and false with the development key.
    static LockwynStandin::Signing signing(bool distribution) {
        LockwynStandin::Signing s;
        s.identifier = build::lockwynID;
        s.team = build::signingTeam;
        s.distribution = distribution;
        return s;
    }

    // The default is the executable in the build tree; the test of the installed app passes its
    // own copy instead.
    Outcome check(const fs::path& brenlo = fs::path(BRENLO_BINARY_DIR) / "brenlo") const {
        return run({brenlo.string(), "--check-lockwyn"}, home_);
    }

    fs::path keys_, home_;
};

TEST_F(LockwynSelfTest, AuthenticatesAStandinSignedWithTheReleaseKeyInLocalOpt) {
    auto app = LockwynStandin::install(home_ / ".local" / "opt", key("release"), signing(true));
    auto good = check();
    EXPECT_EQ(good.output, paired);
    EXPECT_EQ(good.status, 0);

    // An answer that is not ready fails without a word, although its code is 0. In the next case
    // the answer says ready but the code is 3, and that code wins and appears in the message.
    LockwynStandin::play({R"({"ready":false})", 0, false, false}, home_);
    auto notReady = check();
    EXPECT_EQ(notReady.output, "");
    EXPECT_EQ(notReady.status, 1);

    LockwynStandin::play({R"({"ready":true})", 3, false, false}, home_);
    auto refused = check();
    EXPECT_EQ(refused.output, "Lockwyn could not authorize this request (3).\n");
    EXPECT_EQ(refused.status, 1);

    // The log is checked for emptiness below, so the two runs above must be cleared from it first.
    LockwynStandin::reset(home_);
    {
        // Opening for both reading and writing keeps the rest of the file, where writing alone
        // would truncate it. The inner block closes the stream before check() runs, so the changed
        // byte is in the file by then.
        std::fstream program(app / "bin" / "lockwyn", std::ios::in | std::ios::out | std::ios::binary);
        program.seekg(4096);
        char byte = static_cast<char>(program.get());
        program.seekp(4096);
        // XOR with 1 flips the lowest bit, so the byte differs whatever it was: 0x41 becomes 0x40
        // and 0x40 becomes 0x41. The file's size stays the same.
        program.put(static_cast<char>(byte ^ 1));
    }
    auto changed = check();
    EXPECT_EQ(changed.output, missingApp);
    EXPECT_EQ(changed.status, 1);
    EXPECT_TRUE(LockwynStandin::log(home_).empty()) << "the changed copy never ran";
}

// The executable of the build tree is no development pair, so it reports a development-signed copy
// just as it reports no copy at all.
TEST_F(LockwynSelfTest, AStandinSignedForDevelopmentOnlyPairsWithADevelopmentPair) {
    LockwynStandin::install(home_ / ".local" / "opt", key("development"), signing(false));
    auto outcome = check();
    EXPECT_EQ(outcome.output, missingApp);
    EXPECT_EQ(outcome.status, 1);
}

TEST_F(LockwynSelfTest, AnInstalledDevelopmentPairUsesTheCopyBesideItAndNoOther) {
    // The install step makes the app directory.
    auto apps = home_ / "apps";
    auto brenlo = apps / "Brenlo";
    auto install = run({"cmake", "--install", BRENLO_BINARY_DIR, "--prefix", brenlo.string()}, home_);
    ASSERT_EQ(install.status, 0) << install.output;
    for (const char* file : {"bin/brenlo", "bin/brenlo-mcp", "app.json"})
        EXPECT_TRUE(fs::exists(brenlo / file)) << file;
    std::ifstream infoFile(brenlo / "app.json");
    auto info = nlohmann::json::parse(infoFile, nullptr, false);
    EXPECT_EQ(info["CFBundleIdentifier"], build::appID);
    EXPECT_EQ(info["CFBundleExecutable"], "brenlo");
    EXPECT_EQ(info["CFBundleShortVersionString"], build::version);

    // Installed as it is built by default: no development pair. A release-signed copy beside it
    // comes before the one in ~/.local/opt.
    auto beside = LockwynStandin::install(apps, key("release"), signing(true));
    // Both copies are signed alike and would print the same text, so only the path in the log
    // tells which of them ran.
    LockwynStandin::install(home_ / ".local" / "opt", key("release"), signing(true));
    EXPECT_EQ(check(brenlo / "bin" / "brenlo").output, paired);
    auto ran = LockwynStandin::log(home_);
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.back()["exe"], fs::canonical(beside / "bin" / "lockwyn").string());

    // What a build configured with BRENLO_LOCKWYN_BRIDGE writes, signed with brenlo-sign, and a
    // development-signed stand-in beside it.
    info[AppInfo::lockwynBridgeKey] = true;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before brenlo-sign starts. The edit has to come before the signing, which should cover the
    // app directory as it will run.
    std::ofstream(brenlo / "app.json", std::ios::trunc) << info.dump(2);
    auto sign = run({BRENLO_SIGN, "sign-app", brenlo.string(), "--key", (keys_ / "development.key").string(), "--team",
                     build::signingTeam},
                    home_);
    ASSERT_EQ(sign.status, 0);
    EXPECT_TRUE(CodeSignature::verify(brenlo, build::appID, false).has_value())
        << "a signed app directory of the build";
    // This goes into the same folder as the release-signed copy, so `beside` still names it. The
    // release-signed one in ~/.local/opt stays where it is, as the copy that must not be chosen.
    LockwynStandin::install(apps, key("development"), signing(false));
    LockwynStandin::reset(home_);
    auto pair = check(brenlo / "bin" / "brenlo");
    EXPECT_EQ(pair.output, paired);
    EXPECT_EQ(pair.status, 0);
    ran = LockwynStandin::log(home_);
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.back()["exe"], fs::canonical(beside / "bin" / "lockwyn").string());

    // Without the copy beside it, the good one in ~/.local/opt is not used.
    fs::remove_all(beside);
    LockwynStandin::reset(home_);
    auto alone = check(brenlo / "bin" / "brenlo");
    EXPECT_EQ(alone.output, missingPair);
    EXPECT_EQ(alone.status, 1);
    // An empty log shows that the other copy was not even started, which the message alone would
    // not prove.
    EXPECT_TRUE(LockwynStandin::log(home_).empty());
}

}  // namespace

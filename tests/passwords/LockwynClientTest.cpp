// The real client against the stand-in password manager, installed in folders of a temporary home
// as a signed app directory; the keys are made here and handed over through a pairing of the
// test's own.

#include <csignal>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Brenlo/passwords/LockwynClient.h"
#include "Brenlo/passwords/PasswordFeatures.h"
#include "Brenlo/platform/ChildProcess.h"
#include "Brenlo/signing/CodeSignature.h"
#include "agentwire/BrenloError.h"
#include "tests/support/LockwynStandin.h"
#include "tests/support/LockwynStandinCodes.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SessionDescriptions.h"
#include "tests/support/TestHome.h"

using namespace brenlo;
using brenlo::testing::LockwynStandin;
using LockwynWire::Action;
using LockwynWire::Request;
namespace fs = std::filesystem;

namespace {

constexpr const char* lockwynID = "app.lockwyn.Test";
constexpr const char* brenloID = "app.brenlo.Test";
constexpr const char* team = "TEAMTEST01";

const std::string missingApp = "Install the compatible signed edition of Lockwyn in ~/.local/opt or /opt.";
const std::string missingPair = "Keep the signed Brenlo and Lockwyn apps together in the same folder.";

// Signal 0 only asks whether the process exists. A zombie still does, so ESRCH means that the
// child has ended and has also been waited for.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The entries of the stand-in's log that record a request it read.
std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> found;
    for (auto& entry : LockwynStandin::log())
        if (entry.value("event", "") == "request") found.push_back(entry);
    return found;
}

// Gives each test its own folder tree, named after the test, and builds pairings over it: user_
// and local_ are the two install folders that are searched, and apps_ holds the browser's own
// directory together with a copy of Lockwyn beside it.
class LockwynClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = brenlo::testing::TestHome::current().root() / "pairing" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Copies left by an earlier run would be found as installed apps, so the tree is emptied
        // before the folders are made.
        fs::remove_all(root_);
        user_ = root_ / "home" / ".local" / "opt";
        local_ = root_ / "opt";
        apps_ = root_ / "apps";
        for (const auto& folder : {user_, local_, apps_}) fs::create_directories(folder);
        LockwynStandin::reset();
    }

    static SigningKeys keys() { return brenlo::testing::TestSigners::keys(team); }

    // The flag goes with the key that signs: the tests pass true with the release key and false
    // with the development key.
    static LockwynStandin::Signing signing(bool distribution = true) {
        LockwynStandin::Signing s;
        s.identifier = lockwynID;
        s.team = team;
        s.distribution = distribution;
        return s;
    }

    // A release-signed stand-in in `folder`.
    static fs::path install(const fs::path& folder) { return LockwynStandin::install(folder, *release_, signing()); }

    // The browser's own app directory "Brenlo/" in `apps_` (only its app.json matters here).
    std::optional<AppDirectory> brenlo(bool bridge, const std::string& identifier = brenloID) const {
        // Each call rewrites the same app.json, so a test can turn its browser into a development
        // pair by calling this again with other values.
        fs::create_directories(apps_ / "Brenlo" / "bin");
        nlohmann::json info = {{AppInfo::identifierKey, identifier}, {AppInfo::lockwynBridgeKey, bridge}};
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before AppDirectory::at reads it.
        std::ofstream(apps_ / "Brenlo" / "app.json") << info.dump();
        return AppDirectory::at(apps_ / "Brenlo");
    }

    // Without `own` the pairing has no directory of the browser's, which leaves just the two
    // install folders to search.
    LockwynPairing pairing(const std::optional<AppDirectory>& own = std::nullopt) const {
        return LockwynPairing(own, {user_, local_}, lockwynID, brenloID, keys());
    }

    static LockwynWire::Answer send(const Request& request, const LockwynPairing& pairing) {
        return brenlo::testing::runTask(LockwynClient::send(request, pairing), 20000);
    }

    // The sentence the exchange fails with; empty when it succeeds.
    static std::string failure(const Request& request, const LockwynPairing& pairing) {
        // Only a BrenloError becomes a sentence. An exception of an unrelated type passes through
        // and fails the test, so it cannot be mistaken for an expected refusal.
        try {
            send(request, pairing);
        } catch (const BrenloError& error) {
            return error.message;
        }
        return "";
    }

    // These point at the signers that TestSigners hands out by reference; the fixture does not own
    // them.
    static inline const KeyPair* release_ = &brenlo::testing::TestSigners::release();
    static inline const KeyPair* development_ = &brenlo::testing::TestSigners::development();
    fs::path root_, user_, local_, apps_;
};

TEST_F(LockwynClientTest, TheRequestReachesTheCheckedLockwynAloneAndItsAnswerComesBack) {
    auto app = install(user_);
    // A descriptor opened without close-on-exec, and loader variables that would make the
    // checked program load code nobody checked.
    int leaked = ::open("/dev/null", O_RDONLY);
    ::setenv("LD_PRELOAD", "/nonexistent/libforeign.so", 1);
    ::setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.check=3", 1);
    // The loader reads these variables when a program starts, so setting them leaves the running
    // test as it is and matters just for the processes it starts from here on.
    Request request{Action::fill, "https://a.example", "login/1", {}, {}, {}, {}, {}, {}, {}, {}};
    auto answer = send(request, pairing());
    // Taken back before the checks, so that programs started later in this test process do not
    // inherit them.
    for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "GLIBC_TUNABLES"}) ::unsetenv(name);
    ::close(leaked);

    EXPECT_EQ(answer.ready, std::optional<bool>(true));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    // Compared with the encoding itself, byte for byte, so a prefix, a suffix or a reordered key
    // would show.
    EXPECT_EQ(seen[0]["received"], *request.encoded());
    EXPECT_EQ(seen[0]["arguments"], nlohmann::json::array({"--brenlo-request-v1"}));
    // The path is resolved first, so a temporary home reached through a symbolic link still
    // compares equal to the file that ran.
    EXPECT_EQ(seen[0]["exe"], fs::canonical(app / "bin" / "lockwyn").string());
    // `leaked` has no close-on-exec flag, so its absence here shows that the start itself keeps
    // other descriptors from the child.
    EXPECT_EQ(seen[0]["descriptors"], nlohmann::json::array({0, 1, 2}));
    for (const auto& entry : seen[0]["environment"]) {
        std::string text = entry;
        EXPECT_FALSE(text.starts_with("LD_") || text.starts_with("GLIBC_TUNABLES")) << text;
    }
    EXPECT_EQ(LockwynClient::provider(pairing()), std::optional<fs::path>(app));
}

TEST_F(LockwynClientTest, ARequestOfUpTo131072BytesIsSentAndOneByteMoreNeverStartsLockwyn) {
    install(user_);
    // Measures the request with an empty password and fills up the rest with x, which takes one
    // byte each in JSON. If the empty form took 80 bytes, 131072 would need 130992 of them. The
    // password has to be empty rather than unset, so that its key and quotes are already counted.
    auto sized = [](size_t bytes) {
        Request request{Action::save, "https://a.example", {}, "ann", "", {}, {}, {}, {}, {}, {}};
        request.password = std::string(bytes - request.encoded()->size(), 'x');
        return request;
    };
    ASSERT_EQ(sized(131072).encoded()->size(), 131072u);
    EXPECT_EQ(failure(sized(131072), pairing()), "");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0]["received"].get<std::string>().size(), 131072u);

    // Clears the log of the first exchange, so an empty log afterwards speaks for the oversized
    // request alone.
    LockwynStandin::reset();
    EXPECT_EQ(failure(sized(131073), pairing()), "Login is too large.");
    EXPECT_TRUE(LockwynStandin::log().empty()) << "no process was started";

    // The byte 0xFF occurs nowhere in valid UTF-8. The escape ends before the w, which is not a
    // hexadecimal digit, so the literal holds that single byte between the two words.
    Request typed{Action::save, "https://a.example", {}, "ann", "pass\xFFword", {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(failure(typed, pairing()), "The request holds text that is not valid UTF-8.");
    EXPECT_TRUE(LockwynStandin::log().empty());
}

TEST_F(LockwynClientTest, WhatLockwynAnswersDecidesTheOutcome) {
    install(user_);
    // The head takes 21 bytes and the closing quote and brace take 2, so an answer of 131072 bytes
    // holds 131049 times x and stays valid JSON.
    auto padded = [](size_t bytes) {
        std::string head = R"({"ready":true,"pad":")";
        return head + std::string(bytes - head.size() - 2, 'x') + "\"}";
    };
    ASSERT_EQ(padded(131072).size(), 131072u);
    struct Case {
        const char* name;
        LockwynStandin::Scenario scenario;
        std::string failure;
    };
    // An answer over the size limit gives the sentence for a missing app, not the one for an
    // invalid response. The error of 100,000 characters stays below that limit, so it is accepted
    // as an answer and then shortened for display: the ellipsis counts as one character, which
    // leaves largestErrorText - 1 for the text.
    const Case cases[] = {
        {"an answer of 131072 bytes", {padded(131072), 0, false, false}, ""},
        {"an answer of 131073 bytes", {padded(131073), 0, false, false}, missingApp},
        {"exit 3, whatever was written",
         {R"({"ready":true})", 3, false, false},
         "Lockwyn could not authorize this request (3)."},
        {"exit 0 without output", {"", 0, true, false}, "Lockwyn returned an invalid response."},
        {"a text for a Boolean", {R"({"ready":"true"})", 0, false, false}, "Lockwyn returned an invalid response."},
        {"no JSON", {"ready", 0, false, false}, "Lockwyn returned an invalid response."},
        {"choices and an error",
         {R"({"choices":[{"id":"a","username":"ann","title":"","device":true}],"error":"Lockwyn is locked."})", 0,
          false, false},
         "Lockwyn is locked."},
        // Parsing would stop at the NUL and take what came before it.
        {"an answer followed by a NUL and garbage",
         {std::string(R"({"ready":true})") + std::string(1, '\0') + "garbage", 0, false, false},
         "Lockwyn returned an invalid response."},
        // What the user is shown is one line, without characters that turn text around.
        {"an error over several lines, turned around",
         {nlohmann::json{{"error", "Lockwyn is locked.\n\nUnlock it \u202Eto go on\u202C.\u2066"}}.dump(), 0, false,
          false},
         "Lockwyn is locked. Unlock it to go on."},
        {"an error of 100,000 characters",
         {nlohmann::json{{"error", std::string(100'000, 'E')}}.dump(), 0, false, false},
         std::string(LockwynClient::largestErrorText - 1, 'E') + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockwynStandin::play(c.scenario);
        EXPECT_EQ(failure(Request{}, pairing()), c.failure);
    }

    // In this raw string the backslash reaches the JSON parser, where \/ is an escape for a slash.
    // The id therefore has to come back as a/1.
    LockwynStandin::play(
        {R"({"choices":[{"id":"a\/1","username":"ann","title":"Work","device":false}]})", 0, false, false});
    Request request{Action::signIn, "https://a.example", {}, {}, {}, {}, {}, {}, {}, {}, {}};
    auto answer = send(request, pairing());
    ASSERT_TRUE(answer.choices);
    EXPECT_EQ(*answer.choices, (std::vector<LockwynWire::Choice>{{"a/1", "ann", "Work", false}}));
}

// A Live call whose key Lockwyn holds hands it the offer, the timing and the three flags; the
// provider's answer comes back as the answer's "liveAnswer".
TEST_F(LockwynClientTest, ALiveSessionCarriesTheCallsOfferAndSettingsAndBringsBackTheAnswer) {
    install(user_);
    const std::string offer = brenlo::testing::sessionOffer();
    const std::string providerAnswer = brenlo::testing::sessionAnswer();
    LockwynStandin::play({nlohmann::json{{"liveAnswer", providerAnswer}}.dump(), 0, false, false});
    // The last three values are control, fast and priority. Fast differs from both of its
    // neighbours, so an exchange with either of them would show in the request.
    LiveKeyRequest live{"https://api.openai.com", "key/7", false, offer, "high", true, false, true};
    auto answer = send(passwords::liveSessionRequest(live), pairing());
    EXPECT_EQ(answer.liveAnswer, std::optional<std::string>(providerAnswer));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    auto sent = nlohmann::json::parse(seen[0]["received"].get<std::string>());
    // The whole object is compared, so a key too many fails the test just as a missing one does.
    EXPECT_EQ(sent, (nlohmann::json{{"action", "liveSession"},
                                    {"site", "https://api.openai.com"},
                                    {"account", "key/7"},
                                    {"deviceKeys", false},
                                    {"offer", offer},
                                    {"timing", "high"},
                                    {"control", true},
                                    {"fast", false},
                                    {"priority", true}}))
        << "no user name or password goes with it";

    // A copy of Lockwyn that knows no Live sessions answers without one.
    LockwynStandin::play({R"({"ready":true})", 0, false, false});
    // An answer without a session is no failure for send(): it returns normally with liveAnswer
    // unset, and the caller has to look.
    live.deviceKeys = true;
    EXPECT_FALSE(send(passwords::liveSessionRequest(live), pairing()).liveAnswer);
}

TEST_F(LockwynClientTest, TheCopyBesideBrenloComesFirstAndADevelopmentPairLooksNowhereElse) {
    // Beside a browser that is no development pair: a copy without the bridge key is skipped.
    auto beside = LockwynStandin::install(apps_, *release_, [] {
        // The bridge flag is the one thing that differs from what install() signs, so nothing else
        // can be the reason for passing this copy over.
        auto s = signing();
        s.bridge = false;
        return s;
    }());
    auto user = install(user_);
    auto own = brenlo(false);
    ASSERT_TRUE(own);
    EXPECT_FALSE(LockwynClient::developmentPair(pairing(own)));
    EXPECT_EQ(LockwynClient::provider(pairing(own)), std::optional<fs::path>(user));
    // provider() just names a copy. The exchange is run as well, and the path in the log shows
    // that the named copy is the one started.
    EXPECT_EQ(failure(Request{}, pairing(own)), "");
    EXPECT_EQ(requests().back()["exe"], fs::canonical(user / "bin" / "lockwyn").string());

    // With the key, the copy beside wins.
    install(apps_);
    // The new copy went into the same folder, so `beside` is its path too.
    EXPECT_EQ(LockwynClient::provider(pairing(own)), std::optional<fs::path>(beside));

    // A development pair takes a development-signed copy beside it...
    auto pair = brenlo(true);
    // `own` and `pair` were read from the same app.json at different times. Each keeps the values
    // it was read with, so the test can go on using both.
    ASSERT_TRUE(LockwynClient::developmentPair(pairing(pair)));
    LockwynStandin::install(apps_, *development_, signing(false));
    EXPECT_EQ(LockwynClient::provider(pairing(pair)), std::optional<fs::path>(beside));
    // Emptied so that the last request in the log can only come from the exchange that follows.
    LockwynStandin::reset();
    EXPECT_EQ(failure(Request{}, pairing(pair)), "");
    EXPECT_EQ(requests().back()["exe"], fs::canonical(beside / "bin" / "lockwyn").string());
    // ...which nothing else accepts,
    EXPECT_EQ(LockwynClient::provider(pairing(own)), std::optional<fs::path>(user));
    // ...and never uses the good copy in ~/.local/opt.
    fs::remove_all(beside);
    // The release-signed copy in user_ is still there and was accepted for `own`, so the empty
    // result comes from the pair's narrower search.
    EXPECT_EQ(LockwynClient::provider(pairing(pair)), std::nullopt);
    EXPECT_EQ(failure(Request{}, pairing(pair)), missingPair);

    // The bridge key alone makes no development pair: the identifier must be the expected one.
    EXPECT_FALSE(LockwynClient::developmentPair(pairing(brenlo(true, "app.brenlo.Other"))));
    // Without a directory of its own a build cannot be a development pair.
    EXPECT_FALSE(LockwynClient::developmentPair(pairing()));
}

TEST_F(LockwynClientTest, OnlyAGoodCopyIsAcceptedAndTheSearchGoesOn) {
    // The starting point: with both folders empty the sentence is the same one that refused copies
    // lead to further down.
    EXPECT_EQ(failure(Request{}, pairing()), missingApp) << "nothing installed";
    EXPECT_EQ(LockwynClient::provider(pairing()), std::nullopt);

    // In ~/.local/opt: signed with the development key, which a build that is no development pair
    // refuses; in /opt a good copy.
    LockwynStandin::install(user_, *development_, signing(false));
    auto local = install(local_);
    // The refused copy in the first folder does not end the search; the next folder still gets its
    // turn.
    EXPECT_EQ(LockwynClient::provider(pairing()), std::optional<fs::path>(local));

    // One byte of the copy in /opt changed: nothing is left.
    {
        // Opened for reading and writing, because opening for writing alone would empty the file.
        // The block closes the stream, so the changed byte is on disk before the next lookup.
        std::fstream program(local / "bin" / "lockwyn", std::ios::in | std::ios::out | std::ios::binary);
        program.seekp(100);
        program.put('\x55');
    }
    EXPECT_EQ(LockwynClient::provider(pairing()), std::nullopt);
    EXPECT_EQ(failure(Request{}, pairing()), missingApp);
    // The refusal comes before any start: neither the altered program nor the development-signed
    // one has run.
    EXPECT_TRUE(LockwynStandin::log().empty());

    // Signed as another app.
    auto other = signing();
    // Key and team stay right and installing again replaces the altered program, so the identifier
    // is all that is wrong with this copy.
    other.identifier = "app.lockwyn.Other";
    LockwynStandin::install(local_, *release_, other);
    EXPECT_EQ(LockwynClient::provider(pairing()), std::nullopt);
}

TEST_F(LockwynClientTest, OnlyAProcessRunningTheCheckedFileIsTrusted) {
    auto app = install(user_);
    auto signed_ = LockwynWire::verify(app, lockwynID, true, keys());
    ASSERT_TRUE(signed_);
    // Holds an open descriptor of the file that was verified. The running processes below are
    // compared with this file, not with whatever the path may name later.
    auto executable = signed_->open("bin/lockwyn");
    ASSERT_TRUE(executable);

    // Starts a program with its input on a pipe. While that pipe stays open the child goes on
    // waiting for a request, which keeps it alive for the checks.
    auto start = [](const fs::path& path, int fd) {
        ChildProcess::Launch launch;
        launch.executable = path;
        launch.file = fd;
        launch.arguments = {"--brenlo-request-v1"};
        launch.input = ChildProcess::Stream::pipe;
        return ChildProcess::start(launch);
    };
    auto checked = start(app / "bin" / "lockwyn", executable->descriptor.get());
    // The same bytes, but not the checked file.
    auto copy = root_ / "copy";
    fs::copy_file(app / "bin" / "lockwyn", copy);
    // There is no verified file for the copy, so it is started with -1 in place of a descriptor.
    auto unchecked = start(copy, -1);

    EXPECT_TRUE(LockwynWire::trusted(checked->pid(), lockwynID, true, *executable));
    // Equal contents are not enough: the process has to be running the very file that was checked.
    EXPECT_FALSE(LockwynWire::trusted(unchecked->pid(), lockwynID, true, *executable));
    EXPECT_FALSE(LockwynWire::trusted(checked->pid(), "app.lockwyn.Other", true, *executable));
    // Process 1 exists but runs another program, and 0 is not the id of an ordinary process. Both
    // must be refused without an exception.
    EXPECT_FALSE(LockwynWire::trusted(1, lockwynID, true, *executable));
    EXPECT_FALSE(LockwynWire::trusted(0, lockwynID, true, *executable));

    // A file verified for development does not pass where distribution is required.
    auto development = LockwynWire::verify(app, lockwynID, false, keys());
    auto developmentFile = development->open("bin/lockwyn");
    ASSERT_TRUE(developmentFile);
    EXPECT_TRUE(LockwynWire::trusted(checked->pid(), lockwynID, false, *developmentFile));
    // The copy is release-signed, yet this file was verified with the weaker requirement. The
    // result keeps that, so it cannot be used later where the stronger one is asked for.
    EXPECT_FALSE(LockwynWire::trusted(checked->pid(), lockwynID, true, *developmentFile));

    for (auto* child : {checked.get(), unchecked.get()}) {
        // The input is closed before the wait; a child still waiting for its request would
        // otherwise keep wait() from returning.
        child->input().reset();
        child->wait();
    }
    EXPECT_FALSE(LockwynWire::trusted(checked->pid(), lockwynID, true, *executable)) << "a process that has ended";
}

TEST_F(LockwynClientTest, AProcessThatRunsSomethingElseIsGivenNothing) {
    // A signed, unchanged bin/lockwyn that hands over to a program nobody checked: the running
    // process is that program, not the checked file.
    auto app = install(user_);
    fs::remove(app / "bin" / "lockwyn");
    std::ofstream(app / "bin" / "lockwyn") << "#!" << LockwynStandin::program().string() << "\n";
    // A file made through a stream has no execute permission, and without it the start itself
    // would fail before the running process could be checked.
    fs::permissions(app / "bin" / "lockwyn", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
    // Signed again after the change, so the files on disk pass, as the next line confirms, and
    // only the check of the running process is left to refuse.
    LockwynStandin::sign(app, *release_, signing());
    ASSERT_TRUE(LockwynClient::provider(pairing()));

    Request request{Action::fill, "https://a.example", {}, {}, {}, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(failure(request, pairing()), "The running Lockwyn process could not be verified.");
    // Gives the started process time to log anything it was sent; looking at once could miss a
    // late entry.
    brenlo::testing::settle();
    for (const auto& entry : LockwynStandin::log())
        EXPECT_EQ(entry.value("received", ""), "") << "nothing was written to the process";
}

TEST_F(LockwynClientTest, CancellingBeforeTheStartMeansNoProcessIsEverStarted) {
    install(user_);
    LockwynClient::Child child(pairing());
    // Cancelled before perform() is called, so perform() has to notice a cancellation that came
    // earlier and not just one that arrives while it runs.
    child.cancel();
    EXPECT_THROW(child.perform(Request{}), TaskCancelled);

    // Through `send`: cancelled at once, while the copy on disk is still being checked.
    std::ofstream(user_ / "Lockwyn" / "share.bin", std::ios::binary) << std::string(16 << 20, 'x');
    // The added file changes the app, so it is signed again. Its 16 << 20 = 16,777,216 bytes give
    // the check so much to read that the cancellation can arrive while it is still at work.
    LockwynStandin::sign(user_ / "Lockwyn", *release_, signing());
    auto task = LockwynClient::send(Request{}, pairing());
    task.cancel();
    EXPECT_THROW(brenlo::testing::runTask(task), TaskCancelled);
    // A process started by mistake would log a moment later, so the main loop runs on before the
    // log is checked.
    brenlo::testing::settle();
    EXPECT_TRUE(LockwynStandin::log().empty());
}

TEST_F(LockwynClientTest, CancellingWhileLockwynWaitsEndsAndReapsIt) {
    install(user_);
    LockwynStandin::play({"", 0, false, true});
    auto task = LockwynClient::send(Request{}, pairing());
    // The request must have been read before the cancellation, or this would test the case where
    // no process has started yet.
    ASSERT_TRUE(brenlo::testing::runUntil([] { return !requests().empty(); }, 10000))
        << "Lockwyn never read the request";
    pid_t pid = requests()[0]["pid"];
    task.cancel();
    EXPECT_THROW(brenlo::testing::runTask(task), TaskCancelled);
    auto terminated = [&] {
        for (const auto& entry : LockwynStandin::log())
            if (entry.value("event", "") == "SIGTERM" && entry["pid"] == pid) return true;
        return false;
    };
    EXPECT_TRUE(brenlo::testing::runUntil(terminated, 10000)) << "Lockwyn was not sent SIGTERM";
    // Ending the child is not enough: until it has been waited for, its id still exists and gone()
    // stays false.
    EXPECT_TRUE(brenlo::testing::runUntil([&] { return gone(pid); }, 10000)) << "Lockwyn was not reaped";
}

}  // namespace

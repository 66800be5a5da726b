// RELEASING.md followed as written: every block of it tagged with a step runs here, in order,
// with bash, from keys to the local feed, and then an installed copy of the previous version
// updates itself through its update sheet from that feed and the new version starts. Two things
// stand in for what a test cannot do: the build is this test's own (a release build takes an
// hour), and the update harness (tests/updates/harness) takes the browser's place in the app
// directories the install step makes. It runs the real update worker and the real sheet, and it
// logs how it was started.

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Brenlo/signing/AppInfo.h"
#include "Brenlo/platform/ChildProcess.h"
#include "Brenlo/signing/CodeSignature.h"
#include "Brenlo/updates/StoreInstaller.h"
#include "Brenlo/updates/StoreUpdate.h"
#include "Brenlo/updates/StoreUpdateView.h"
#include "BuildConfig.h"
#include "SigningConfig.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestFiles.h"
#include "tests/updates/harness/Harness.h"

using namespace brenlo;
using brenlo::testing::readFile;
using brenlo::testing::runUntil;
using json = nlohmann::json;
namespace fs = std::filesystem;
namespace harness = brenlo::testing::harness;

namespace {

const std::string previousVersion = "1.1.0";
const std::string newVersion = "1.2.0";
constexpr unsigned stepMs = 120000;

using Variables = std::map<std::string, std::string>;

// The blocks of RELEASING.md tagged "```sh step=NAME", by name.
std::map<std::string, std::string> documentedSteps() {
    std::map<std::string, std::string> steps;
    std::ifstream in(fs::path(BRENLO_SOURCE_DIR) / "RELEASING.md");
    const std::string opening = "```sh step=";
    std::string line, name;
    while (std::getline(in, line)) {
        if (name.empty()) {
            if (line.starts_with(opening)) name = line.substr(opening.size());
        } else if (line == "```") {
            name.clear();
        } else {
            steps[name] += line + "\n";
        }
    }
    return steps;
}

std::string readLine(Descriptor& from) {
    std::string line;
    char c = 0;
    while (::read(from.get(), &c, 1) == 1 && c != '\n') line += c;
    return line;
}

std::string drain(Descriptor& from) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(from.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    return text;
}

std::string versionAt(const fs::path& app) {
    auto info = json::parse(readFile(app / "app.json"), nullptr, false);
    return info.is_object() && info.contains(AppInfo::shortVersionKey) && info[AppInfo::shortVersionKey].is_string()
               ? info[AppInfo::shortVersionKey].get<std::string>()
               : "";
}

class Releasing : public ::testing::Test {
protected:
    void SetUp() override {
        build_ = BRENLO_BINARY_DIR;
        for (const char* role : {"release", "development", "update"})
            if (!fs::exists(build_ / "signing" / (std::string(role) + ".key")))
                GTEST_SKIP() << "this build holds no secret key to sign with";
        std::string pattern = "/tmp/brenlo-releasing-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root_ = pattern;
        home_ = root_ / "home";
        fs::create_directories(home_);
        steps_ = documentedSteps();
    }

    void TearDown() override {
        if (server_) {
            // The shell and the server it started, together.
            ::kill(-server_->pid(), SIGTERM);
            server_->wait();
        }
        std::ifstream in(home_ / harness::logFile);
        for (std::string line; std::getline(in, line);) {
            auto entry = json::parse(line, nullptr, false);
            if (!entry.is_object() || !entry.contains("pid")) continue;
            pid_t pid = entry["pid"];
            if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, WNOHANG);
        }
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    ChildProcess::Launch bash(const std::string& script, const Variables& variables) const {
        ChildProcess::Launch launch;
        launch.executable = "/bin/bash";
        launch.arguments = {"-euo", "pipefail", "-c", "cd \"$BRENLO_SOURCE\"\n" + script};
        auto environment = ChildProcess::environmentWithoutLoaderVariables();
        environment.push_back(std::string("BRENLO_SOURCE=") + BRENLO_SOURCE_DIR);
        for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
        launch.environment = environment;
        launch.output = ChildProcess::Stream::pipe;
        launch.error = ChildProcess::Stream::inherit;
        return launch;
    }

    // Runs the documented step `name`; what it printed on standard output.
    std::string step(const std::string& name, const Variables& variables) {
        auto found = steps_.find(name);
        if (found == steps_.end()) {
            ADD_FAILURE() << "RELEASING.md has no step " << name;
            return "";
        }
        auto child = ChildProcess::start(bash(found->second, variables));
        std::string output = drain(child->output());
        EXPECT_EQ(child->wait(), (ChildProcess::Status{0, false})) << "step " << name;
        return output;
    }

    fs::path build_, root_, home_;
    std::map<std::string, std::string> steps_;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(Releasing, TheDocumentedStepsPublishAReleaseThatAnInstalledCopyInstallsAndStarts) {
    const auto releases = root_ / "releases";
    const auto trial = root_ / "trial";
    fs::create_directories(releases);
    Variables common = {{"BUILD", build_.string()},   {"TEAM", build::signingTeam},       {"TARGET", build::targetSlug},
                        {"RELEASES", releases.string()}, {"PREVIOUS", previousVersion}, {"TRIAL", trial.string()}};

    // 1. Keys, in a folder of their own.
    auto made = common;
    made["KEYS"] = (root_ / "keys").string();
    step("keys", made);
    for (const char* role : {"release", "development", "update"}) {
        const auto secret = root_ / "keys" / (std::string(role) + ".key");
        ASSERT_TRUE(fs::exists(secret)) << role;
        EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms(0600)) << role;
        EXPECT_EQ(readFile(root_ / "keys" / (std::string(role) + ".pub")).size(), 45u) << role;
    }
    // The build under test accepts the pairs it made for itself: the rest is signed with those.
    common["KEYS"] = (build_ / "signing").string();

    // 3 to 5, for the previous release and the new one.
    for (const auto& version : {previousVersion, newVersion}) {
        SCOPED_TRACE(version);
        const auto app = root_ / ("copy-" + version) / "Brenlo";
        auto variables = common;
        variables["APP"] = app.string();
        variables["VERSION"] = version;
        step("install", variables);
        ASSERT_TRUE(fs::exists(app / "bin" / "brenlo"));
        ASSERT_TRUE(fs::exists(app / "bin" / "brenlo-mcp"));
        // What raising the version gives the install, and the harness in the browser's place.
        auto info = json::parse(readFile(app / "app.json"));
        info[AppInfo::shortVersionKey] = version;
        info[AppInfo::versionKey] = version;
        std::ofstream(app / "app.json", std::ios::trunc) << info.dump(2);
        fs::copy_file(BRENLO_UPDATE_HARNESS, app / "bin" / "brenlo", fs::copy_options::overwrite_existing);
        // As the install step leaves the browser.
        ASSERT_EQ(brenlo::testing::runCommand({"/usr/bin/strip", "--strip-debug", (app / "bin" / "brenlo").string()}),
                  0);
        step("sign", variables);
        EXPECT_TRUE(CodeSignature::verify(app, build::appID, true)) << "not signed for distribution";
        step("pack", variables);
        ASSERT_TRUE(fs::exists(releases / StoreUpdate::archiveName(version)));
    }
    auto variables = common;
    variables["VERSION"] = newVersion;
    step("patch", variables);

    // 8. The local service, started before the feed is written: its address is in the feed.
    step("authority", variables);
    fs::create_directories(trial / "site");
    variables["PORT"] = "0";
    auto serving = bash(steps_["serve"], variables);
    serving.newSession = true;
    server_ = ChildProcess::start(serving);
    const std::string base = readLine(server_->output());
    ASSERT_TRUE(base.starts_with("https://127.0.0.1:")) << base;

    // 7. The feed, and the service laid out from it.
    std::ofstream(releases / ("notes-" + newVersion + ".txt")) << "Faster tabs.";
    variables["BASE"] = base;
    step("feed", variables);
    step("site", variables);
    auto offered = StoreUpdate::parse(readFile(releases / ("update-" + previousVersion + ".json")), previousVersion,
                                      base);
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->patch);
    // The copy that kept the previous archive needs only the patch: the full archive is not even
    // served, so only a rebuilt archive can get the update installed.
    fs::remove(trial / "site" / "download.php");

    // The user's copy of the previous version, with its archive in the Downloads folder.
    const auto installed = root_ / ("copy-" + previousVersion) / "Brenlo";
    fs::create_directories(home_ / "Downloads");
    fs::copy_file(releases / StoreUpdate::archiveName(previousVersion),
                  home_ / "Downloads" / StoreUpdate::archiveName(previousVersion));
    ChildProcess::Launch launch;
    launch.executable = installed / "bin" / "brenlo";
    launch.arguments = {harness::sheetArgument, base, (trial / "ca.pem").string()};
    auto environment = ChildProcess::environmentWithoutLoaderVariables();
    std::erase_if(environment, [](const std::string& entry) {
        return entry.starts_with("HOME=") || entry.starts_with("XDG_");
    });
    environment.push_back("HOME=" + home_.string());
    launch.environment = environment;
    launch.output = ChildProcess::Stream::pipe;
    launch.error = ChildProcess::Stream::inherit;
    auto browser = ChildProcess::start(launch);
    ASSERT_TRUE(runUntil([&] { return browser->poll().has_value(); }, stepMs));
    std::vector<std::string> lines;
    for (std::string line; !(line = readLine(browser->output())).empty();) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], StoreUpdateView::preparingText);
    EXPECT_EQ(lines[1], "quit");
    EXPECT_EQ(readFile(home_ / "Downloads" / StoreUpdate::archiveName(newVersion)),
              readFile(releases / StoreUpdate::archiveName(newVersion)));

    // The worker swaps the new version in once the browser has gone, and starts it.
    auto swapped = [&] {
        for (const auto& entry : fs::directory_iterator(installed.parent_path()))
            if (entry.path().filename().string().starts_with(StoreInstaller::stagingPrefix)) return false;
        return versionAt(installed) == newVersion;
    };
    EXPECT_TRUE(runUntil(swapped, stepMs));
    EXPECT_TRUE(runUntil(
        [&] {
            std::ifstream in(home_ / harness::logFile);
            for (std::string line; std::getline(in, line);) {
                auto entry = json::parse(line, nullptr, false);
                if (entry.is_object() && entry.value("event", "") == "start" && entry.value("version", "") == newVersion)
                    return true;
            }
            return false;
        },
        stepMs))
        << "the new version did not start";
}

TEST_F(Releasing, AReleaseConfigurationWithoutTheMakersKeysStopsAtConfigureTime) {
    const auto folder = root_ / "release-build";
    auto child = ChildProcess::start(bash("cmake -S \"$BRENLO_SOURCE\" -B \"$FOLDER\" -DCMAKE_BUILD_TYPE=Release 2>&1",
                                          {{"FOLDER", folder.string()}}));
    const std::string output = drain(child->output());
    EXPECT_NE(child->wait().code, 0);
    EXPECT_NE(output.find("A release build needs the maker's BRENLO_RELEASE_PUBLIC_KEY"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder / "signing")) << "a key pair was made";
}

}  // namespace

// Installing in place as a user's copy does it: the harness program (tests/updates/harness),
// installed as signed app directories "Brenlo/" of two versions in a temporary folder, plays the
// browser that prepares the install, runs the real worker, and is the copy the worker starts
// afterwards. Releases are packed and signed by brenlo-sign with the keys this build made for
// itself; the worker and the copies it starts speak on a bus of the test's own.

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Brenlo/signing/ArchiveSignature.h"
#include "Brenlo/platform/ChildProcess.h"
#include "Brenlo/signing/CodeSignature.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/signing/KeyPair.h"
#include "Brenlo/updates/StoreInstaller.h"
#include "Brenlo/updates/StoreUpdate.h"
#include "Brenlo/updates/StoreUpdateView.h"
#include "BuildConfig.h"
#include "SigningConfig.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/UpdateServiceStandIn.h"
#include "tests/updates/harness/Harness.h"

using namespace brenlo;
using brenlo::testing::readFile;
using brenlo::testing::runUntil;
using brenlo::testing::UpdateServiceStandIn;
using Failure = StoreUpdate::Failure;
using json = nlohmann::json;
namespace fs = std::filesystem;
namespace harness = brenlo::testing::harness;

namespace {

const std::string versionA = "1.1.0";
const std::string versionB = "1.2.0";
// Long enough for every wait of the worker, shortened as the harness has them.
constexpr unsigned workerEndMs = 30000;
constexpr const char* setpriv = "/usr/bin/setpriv";

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readLine(Descriptor& from) {
    std::string line;
    char c = 0;
    while (::read(from.get(), &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int run(const std::vector<std::string>& command) { return brenlo::testing::runCommand(command); }

std::vector<std::string> stagingFolders(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(StoreInstaller::stagingPrefix))
            found.push_back(entry.path().filename().string());
    return found;
}

std::string versionAt(const fs::path& app) {
    auto info = json::parse(readFile(app / "app.json"), nullptr, false);
    return info.is_object() && info.contains(AppInfo::shortVersionKey) ? info[AppInfo::shortVersionKey].dump() : "";
}

// A session bus of the test's own that every user may connect to (the copies run as another
// uid in some cases), with a stand-in file manager on it that records what it is asked to show.
class TestBus {
public:
    explicit TestBus(const fs::path& folder) {
        auto config = folder / "bus.conf";
        writeFile(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        ChildProcess::Launch launch;
        launch.executable = "/usr/bin/dbus-daemon";
        launch.arguments = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
        launch.output = ChildProcess::Stream::pipe;
        launch.error = ChildProcess::Stream::inherit;
        daemon_ = ChildProcess::start(launch);
        address_ = readLine(daemon_->output());
    }
    ~TestBus() {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        daemon_->terminate();
        daemon_->wait();
    }
    const std::string& address() const { return address_; }

    // Owns org.freedesktop.FileManager1 and records the items of every ShowItems call.
    void serveFileManager() {
        GError* error = nullptr;
        connection_ =
            g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        ASSERT_TRUE(connection_) << error->message;
        static const char* xml = R"(<node><interface name="org.freedesktop.FileManager1">
            <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
            </interface></node>)";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable table = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                GVariantIter* items = nullptr;
                const gchar* startup = nullptr;
                g_variant_get(parameters, "(as&s)", &items, &startup);
                const gchar* item = nullptr;
                while (g_variant_iter_next(items, "&s", &item)) static_cast<TestBus*>(self)->shown.emplace_back(item);
                g_variant_iter_free(items);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0], &table,
                                          this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        ASSERT_TRUE(reply) << error->message;
        g_variant_unref(reply);
    }

    std::vector<std::string> shown;

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
    GDBusConnection* connection_ = nullptr;
};

// What the harness playing the browser printed, and the worker it started.
struct Played {
    std::string outcome;
    std::optional<pid_t> worker;
    std::unique_ptr<ChildProcess> browser;
};

// What the harness updating through its sheet printed: the sheet's last status, whether a quit
// was asked for, the buttons a user could press, and what came of dismissing the sheet.
struct SheetRun {
    std::vector<std::string> lines;
    ChildProcess::Status status;
};

class StoreInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys_ = fs::path(BRENLO_BINARY_DIR) / "signing";
        for (const char* key : {"release.key", "development.key", "update.key"}) {
            if (!fs::exists(keys_ / key)) GTEST_SKIP() << "this build holds no secret key to sign with";
        }
        // Orphaned workers and the copies they start come back to this process, which then sees
        // how they end.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // A folder every user can reach (the test home is private to this user).
        std::string pattern = "/tmp/brenlo-installer-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root_ = pattern;
        fs::permissions(root_, fs::perms(0755));
        apps_ = root_ / "apps";
        home_ = root_ / "home";
        releases_ = root_ / "releases";
        for (const auto& folder : {apps_, home_, releases_}) fs::create_directories(folder);
        bus_ = std::make_unique<TestBus>(root_);
    }

    void TearDown() override {
        if (root_.empty()) return;
        for (const auto& entry : log()) {
            pid_t pid = entry["pid"];
            if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
        bus_.reset();
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(root_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    fs::path key(const std::string& role) const { return keys_ / (role + ".key"); }

    // Makes `folder`/Brenlo: the harness as bin/brenlo and an app.json of `version` (with `extra`
    // keys), signed by `role`'s key, for distribution when the role is "release".
    fs::path install(const fs::path& folder, const std::string& version, const json& extra = json::object(),
                     const std::string& role = "release") {
        auto app = folder / "Brenlo";
        fs::create_directories(app / "bin");
        fs::copy_file(BRENLO_UPDATE_HARNESS, app / "bin" / "brenlo", fs::copy_options::overwrite_existing);
        fs::permissions(app / "bin" / "brenlo", fs::perms(0755));
        json info = {{AppInfo::identifierKey, build::appID},
                     {AppInfo::shortVersionKey, version},
                     {AppInfo::versionKey, version},
                     {AppInfo::executableKey, "brenlo"}};
        info.update(extra);
        writeFile(app / "app.json", info.dump(2));
        fs::permissions(app / "app.json", fs::perms(0644));
        std::vector<std::string> sign = {BRENLO_SIGN,        "sign-app", app.string(),      "--key",
                                         key(role).string(), "--team",   build::signingTeam};
        if (role == "release") sign.push_back("--distribution");
        EXPECT_EQ(run(sign), 0);
        return app;
    }

    // The release archive of the app directory `app`, as the maker packs and signs it. brenlo-sign
    // refuses to pack a directory that is not signed for distribution unless told `unchecked`, as
    // a careless or hostile publisher would.
    fs::path pack(const fs::path& app, const std::string& name, bool unchecked = false) {
        auto zip = releases_ / name;
        std::vector<std::string> command = {BRENLO_SIGN, "pack", app.string(), zip.string(), "--key",
                                            key("update").string()};
        if (unchecked) command.push_back("--unchecked");
        EXPECT_EQ(run(command), 0);
        return zip;
    }

    // The environment of the harness: this one's, with the case's home and bus.
    std::vector<std::string> environment() const {
        auto entries = ChildProcess::environmentWithoutLoaderVariables();
        std::erase_if(entries, [](const std::string& entry) {
            return entry.starts_with("HOME=") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
                   entry.starts_with("XDG_");
        });
        entries.push_back("HOME=" + home_.string());
        entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_->address());
        return entries;
    }

    // The harness of the app directory `app` started with `arguments`, as the unprivileged user
    // when asked and this process is root (everything under the case's folder is then theirs).
    ChildProcess::Launch harnessOf(const fs::path& app, const std::vector<std::string>& arguments, bool unprivileged) {
        ChildProcess::Launch launch;
        if (unprivileged && ::geteuid() == 0) {
            const std::string id = std::to_string(brenlo::testing::Unprivileged::user);
            ::chown(root_.c_str(), brenlo::testing::Unprivileged::user, brenlo::testing::Unprivileged::user);
            for (const auto& entry : fs::recursive_directory_iterator(root_))
                ::lchown(entry.path().c_str(), brenlo::testing::Unprivileged::user,
                         brenlo::testing::Unprivileged::user);
            launch.executable = setpriv;
            launch.arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                (app / "bin" / "brenlo").string()};
            launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
        } else {
            launch.executable = app / "bin" / "brenlo";
            launch.arguments = arguments;
        }
        launch.environment = environment();
        launch.output = ChildProcess::Stream::pipe;
        launch.error = ChildProcess::Stream::inherit;
        return launch;
    }

    // The harness of the app directory `app` playing the browser that installs `archive`.
    Played play(const fs::path& app, const fs::path& archive, const std::string& sha256, const std::string& version,
                bool stay = false, bool unprivileged = false) {
        std::vector<std::string> arguments = {harness::browserArgument, archive.string(), sha256, version};
        if (stay) arguments.push_back(harness::stayArgument);
        auto launch = harnessOf(app, arguments, unprivileged);
        Played played;
        played.browser = ChildProcess::start(launch);
        played.outcome = readLine(played.browser->output());
        auto worker = readLine(played.browser->output());
        if (!worker.empty()) played.worker = std::stoi(worker.substr(0, worker.find(' ')));
        if (!stay) {
            EXPECT_EQ(played.browser->wait(), (ChildProcess::Status{0, false}));
        }
        return played;
    }

    // Waits for the worker to end (it is this process's once the browser has gone) and returns
    // its exit status.
    std::optional<ChildProcess::Status> workerEnd(pid_t worker) {
        std::optional<ChildProcess::Status> status;
        runUntil(
            [&] {
                int raw = 0;
                if (::waitpid(worker, &raw, WNOHANG) != worker) return false;
                status = WIFSIGNALED(raw) ? ChildProcess::Status{WTERMSIG(raw), true}
                                          : ChildProcess::Status{WEXITSTATUS(raw), false};
                return true;
            },
            workerEndMs);
        return status;
    }

    void expectWorkerEndsWell(const Played& played) {
        ASSERT_TRUE(played.worker) << "no worker was started";
        EXPECT_EQ(workerEnd(*played.worker), (ChildProcess::Status{0, false}));
    }

    std::vector<json> log() const {
        std::vector<json> entries;
        std::ifstream in(home_ / harness::logFile);
        for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
        return entries;
    }
    std::vector<json> starts() const {
        std::vector<json> found;
        for (auto& entry : log())
            if (entry["event"] == "start") found.push_back(entry);
        return found;
    }

    void scenario(const json& byVersion) { writeFile(home_ / harness::scenarioFile, byVersion.dump()); }

    // Copy A installed, copy B built beside and packed as a signed release.
    struct Setup {
        fs::path a, zip;
        std::string sha256;
        std::vector<AppManifest::Entry> before;
    };
    Setup standard() {
        Setup s;
        s.a = install(apps_, versionA);
        auto b = install(releases_ / "b", versionB);
        s.zip = pack(b, StoreUpdate::archiveName(versionB));
        s.sha256 = StoreUpdate::digest(readFile(s.zip));
        s.before = CodeSignature::describe(s.a);
        return s;
    }

    // The harness of the app directory `app` updating through its update sheet, from a stand-in
    // service that offers `archive` as version B with the archive's own digest.
    SheetRun throughSheet(const fs::path& app, const std::string& archive, bool unprivileged = false) {
        UpdateServiceStandIn service;
        const std::string sha256 = StoreUpdate::digest(archive);
        service.serveFeed(
            UpdateServiceStandIn::feed(versionA, service.release(versionB, 7, std::int64_t(archive.size()), sha256)));
        service.serve(UpdateServiceStandIn::downloadPath, archive);
        service.serve(UpdateServiceStandIn::digestPath, sha256 + "\n");
        // Where every user can read it.
        const auto authority = root_ / "authority.pem";
        fs::copy_file(service.authority().pemFile(), authority, fs::copy_options::overwrite_existing);
        fs::permissions(authority, fs::perms(0644));
        auto browser = ChildProcess::start(
            harnessOf(app, {harness::sheetArgument, service.base(), authority.string()}, unprivileged));
        // The stand-in answers on this thread's main loop while the browser works.
        EXPECT_TRUE(runUntil([&] { return browser->poll().has_value(); }, 120000));
        SheetRun ran;
        if (browser->status()) ran.status = *browser->status();
        for (std::string line; !(line = readLine(browser->output())).empty();) ran.lines.push_back(line);
        return ran;
    }

    fs::path keys_, root_, apps_, home_, releases_;
    std::unique_ptr<TestBus> bus_;
};

TEST_F(StoreInstallerTest, AStandaloneCopyUpdatesToTheSignedReleaseAndStartsIt) {
    auto s = standard();
    auto played = play(s.a, s.zip, s.sha256, versionB);
    EXPECT_EQ(played.outcome, harness::preparedText);
    expectWorkerEndsWell(played);
    EXPECT_EQ(versionAt(apps_ / "Brenlo"), "\"" + versionB + "\"");
    EXPECT_TRUE(CodeSignature::verify(apps_ / "Brenlo", build::appID, true));
    EXPECT_TRUE(stagingFolders(apps_).empty());
    auto started = starts();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["version"], versionB);
    EXPECT_EQ(started[0]["arguments"], json::array());
    auto entries = log();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const json& e) { return e["event"] == "ready"; }));
}

TEST_F(StoreInstallerTest, ACopyWithTheBridgeKeyIsNotStandaloneAndStartsNoWorker) {
    auto a = install(apps_, versionA, {{AppInfo::lockwynBridgeKey, false}});
    auto before = CodeSignature::describe(a);
    auto b = install(releases_ / "b", versionB);
    auto zip = pack(b, StoreUpdate::archiveName(versionB));
    auto played = play(a, zip, StoreUpdate::digest(readFile(zip)), versionB);
    EXPECT_EQ(played.outcome, StoreUpdate::locationText);
    EXPECT_FALSE(played.worker);
    EXPECT_EQ(CodeSignature::describe(a), before);
    EXPECT_TRUE(stagingFolders(apps_).empty());
}

TEST_F(StoreInstallerTest, AnArchiveThatIsNotTheNewerReleaseOfferedGivesChanged) {
    auto s = standard();
    // The installed version offered again, with its own archive.
    auto same = pack(install(releases_ / "same", versionA), "same.zip");
    auto edited = releases_ / "edited.zip";
    auto bytes = readFile(s.zip);
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
    writeFile(edited, bytes);
    struct Case {
        const char* name;
        fs::path zip;
        std::string sha256, version;
    } cases[] = {{"offered = installed", same, StoreUpdate::digest(readFile(same)), versionA},
                 {"edited after download", edited, s.sha256, versionB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto played = play(s.a, c.zip, c.sha256, c.version);
        EXPECT_EQ(played.outcome, StoreUpdate::changedText);
        expectWorkerEndsWell(played);
        EXPECT_TRUE(stagingFolders(apps_).empty());
        EXPECT_EQ(CodeSignature::describe(s.a), s.before);
    }
    EXPECT_TRUE(log().empty());
}

TEST_F(StoreInstallerTest, AWorkerStartedByHandWritesNothingAndCreatesNothing) {
    auto s = standard();
    ChildProcess::Launch launch;
    launch.executable = s.a / "bin" / "brenlo";
    launch.arguments = {StoreInstaller::installUpdateFlag, s.zip.string(), s.sha256, versionB};
    launch.output = ChildProcess::Stream::pipe;
    launch.error = ChildProcess::Stream::inherit;
    auto worker = ChildProcess::start(launch);
    char byte = 0;
    EXPECT_EQ(::read(worker->output().get(), &byte, 1), 0) << "a byte was written";
    EXPECT_EQ(worker->wait(), (ChildProcess::Status{0, false}));
    EXPECT_TRUE(stagingFolders(apps_).empty());
    EXPECT_EQ(CodeSignature::describe(s.a), s.before);
}

// A ZIP holding `entries`, signed as a release.
struct ZipEntry {
    std::string path;
    mode_t type = AE_IFREG;
    std::string data;
    // The link target.
    std::string link;
    // When set, the Unix mode the central directory gives the entry (for kinds the writer cannot
    // write itself).
    unsigned rawMode = 0;
};

ZipEntry file(std::string path, std::string data) { return {std::move(path), AE_IFREG, std::move(data), "", 0}; }
ZipEntry symlink(std::string path, std::string target) { return {std::move(path), AE_IFLNK, "", std::move(target), 0}; }
ZipEntry special(std::string path, unsigned mode) { return {std::move(path), AE_IFREG, "", "", mode}; }

// Sets the Unix mode of the central directory record of `name` in `zip`.
void setMode(std::string& zip, const std::string& name, unsigned mode) {
    for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        auto u16 = [&](size_t offset) {
            return unsigned((unsigned char)zip[at + offset]) | unsigned((unsigned char)zip[at + offset + 1]) << 8;
        };
        if (zip.compare(at + 46, u16(28), name) != 0) continue;
        const unsigned attributes = mode << 16;
        for (int i = 0; i < 4; ++i) zip[at + 38 + i] = char((attributes >> (8 * i)) & 0xff);
    }
}

std::string zipOf(const std::vector<ZipEntry>& entries, const KeyPair& key) {
    std::string buffer(1 << 20, '\0');
    size_t used = 0;
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_open_memory(zip, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        archive_entry_set_size(entry, e.type == AE_IFREG ? la_int64_t(e.data.size()) : 0);
        archive_write_header(zip, entry);
        if (!e.data.empty()) archive_write_data(zip, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(zip);
    archive_write_free(zip);
    buffer.resize(used);
    for (const auto& e : entries)
        if (e.rawMode) setMode(buffer, e.path, e.rawMode);
    return ArchiveSignature::sign(buffer, key);
}

TEST_F(StoreInstallerTest, AnArchiveThatWouldReachOutOfItsFolderIsRefusedWhole) {
    auto s = standard();
    auto updateKey = KeyPair::read(key("update"));
    ASSERT_TRUE(updateKey);
    const auto outside = root_ / "outside";
    const std::string info = readFile(releases_ / "b" / "Brenlo" / "app.json");
    const ZipEntry good = file("Brenlo/app.json", info);
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
    } cases[] = {
        {"top level not Brenlo/", {file("Other/app.json", info)}},
        {"../x", {good, file("../x", "x")}},
        {"Brenlo/../../x", {good, file("Brenlo/../../x", "x")}},
        {"absolute path", {good, file((outside / "x").string(), "x")}},
        {"link out", {good, symlink("Brenlo/out", "../../outside"), file("Brenlo/out/x", "x")}},
        {"absolute link", {good, symlink("Brenlo/out", outside.string())}},
        {"link up after going down", {good, symlink("Brenlo/out", "bin/../../..")}},
        {"duplicate", {good, good}},
        {"device", {good, special("Brenlo/d", S_IFCHR | 0644)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto zip = releases_ / "bad.zip";
        writeFile(zip, zipOf(c.entries, *updateKey));
        auto played = play(s.a, zip, StoreUpdate::digest(readFile(zip)), versionB);
        EXPECT_EQ(played.outcome, StoreUpdate::installText);
        expectWorkerEndsWell(played);
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(root_ / "x"));
        EXPECT_FALSE(fs::exists(apps_ / "x"));
        EXPECT_TRUE(stagingFolders(apps_).empty());
        EXPECT_EQ(CodeSignature::describe(s.a), s.before);
    }
}

TEST_F(StoreInstallerTest, AStagedCopyThatFailsItsCheckGivesAuthenticity) {
    auto s = standard();
    // Signed, then one file changed before packing.
    auto altered = install(releases_ / "altered", versionB);
    writeFile(altered / "bin" / "brenlo", "#!/bin/sh\n");
    fs::permissions(altered / "bin" / "brenlo", fs::perms(0755));
    auto alteredZip = pack(altered, "altered.zip", true);
    struct Case {
        const char* name;
        fs::path zip;
        std::string version;
    } cases[] = {{"staged version differs", s.zip, "1.3.0"}, {"a staged file altered", alteredZip, versionB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto played = play(s.a, c.zip, StoreUpdate::digest(readFile(c.zip)), c.version);
        EXPECT_EQ(played.outcome, StoreUpdate::authenticityText);
        expectWorkerEndsWell(played);
        EXPECT_TRUE(stagingFolders(apps_).empty());
        EXPECT_EQ(CodeSignature::describe(s.a), s.before);
    }
}

TEST_F(StoreInstallerTest, AReleaseSignedWithTheDevelopmentKeyIsBlocked) {
    auto a = install(apps_, versionA);
    auto before = CodeSignature::describe(a);
    auto zip = pack(install(releases_ / "b", versionB, json::object(), "development"), "development.zip", true);
    auto played = play(a, zip, StoreUpdate::digest(readFile(zip)), versionB);
    EXPECT_EQ(played.outcome, StoreUpdate::blockedText);
    expectWorkerEndsWell(played);
    EXPECT_TRUE(stagingFolders(apps_).empty());
    EXPECT_EQ(CodeSignature::describe(a), before);
}

TEST_F(StoreInstallerTest, ABrowserThatNeverQuitsKeepsItsCopyAndTheWorkerLeaves) {
    auto s = standard();
    auto played = play(s.a, s.zip, s.sha256, versionB, true);
    EXPECT_EQ(played.outcome, harness::preparedText);
    ASSERT_TRUE(played.worker);
    // The worker gives up while the browser still runs.
    EXPECT_TRUE(runUntil([&] { return stagingFolders(apps_).empty(); }, workerEndMs));
    played.browser->terminate();
    played.browser->wait();
    EXPECT_EQ(workerEnd(*played.worker), (ChildProcess::Status{0, false}));
    EXPECT_EQ(CodeSignature::describe(s.a), s.before);
    EXPECT_TRUE(log().empty());
}

TEST_F(StoreInstallerTest, AnAppDirectoryReplacedWhileWaitingIsNotSwapped) {
    auto s = standard();
    auto played = play(s.a, s.zip, s.sha256, versionB, true);
    EXPECT_EQ(played.outcome, harness::preparedText);
    // Another folder of the same content takes the app directory's place.
    fs::rename(s.a, apps_ / "Brenlo-moved");
    fs::copy(apps_ / "Brenlo-moved", s.a, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    played.browser->terminate();
    played.browser->wait();
    expectWorkerEndsWell(played);
    EXPECT_EQ(CodeSignature::describe(s.a), s.before);
    EXPECT_EQ(CodeSignature::describe(apps_ / "Brenlo-moved"), s.before);
    EXPECT_TRUE(stagingFolders(apps_).empty());
    EXPECT_TRUE(log().empty());
}

TEST_F(StoreInstallerTest, ANewCopyThatDoesNotComeUpIsSwappedBackAndThePreviousOneReopened) {
    auto s = standard();
    for (const char* what : {harness::crashScenario, harness::hangScenario}) {
        SCOPED_TRACE(what);
        std::error_code ignored;
        fs::remove(home_ / harness::logFile, ignored);
        scenario({{versionB, what}});
        auto played = play(s.a, s.zip, s.sha256, versionB);
        EXPECT_EQ(played.outcome, harness::preparedText);
        expectWorkerEndsWell(played);
        EXPECT_EQ(CodeSignature::describe(s.a), s.before);
        EXPECT_TRUE(stagingFolders(apps_).empty());
        // The previous copy logs its start once it runs.
        EXPECT_TRUE(runUntil([&] { return starts().size() == 2; }));
        auto started = starts();
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[0]["version"], versionB);
        EXPECT_EQ(started[1]["version"], versionA);
        EXPECT_EQ(started[1]["arguments"], json::array({StoreInstaller::updateFailedFlag}));
        // The rejected copy does not run on.
        pid_t rejected = started[0]["pid"];
        EXPECT_TRUE(
            runUntil([&] { return ::kill(rejected, 0) != 0 || ::waitpid(rejected, nullptr, WNOHANG) == rejected; }));
    }
}

TEST_F(StoreInstallerTest, AReadOnlyParentGivesLocation) {
    auto s = standard();
    fs::permissions(apps_, fs::perms(0555));
    auto played = play(s.a, s.zip, s.sha256, versionB, false, true);
    EXPECT_EQ(played.outcome, StoreUpdate::locationText);
    expectWorkerEndsWell(played);
    EXPECT_TRUE(stagingFolders(apps_).empty());
    EXPECT_EQ(CodeSignature::describe(s.a), s.before);
}

TEST_F(StoreInstallerTest, ANewCopyThatBlocksTheSwapBackStaysAndThePreviousOneIsShown) {
    auto s = standard();
    bus_->serveFileManager();
    scenario({{versionB, harness::blockScenario}});
    auto played = play(s.a, s.zip, s.sha256, versionB, false, true);
    EXPECT_EQ(played.outcome, harness::preparedText);
    expectWorkerEndsWell(played);
    EXPECT_EQ(versionAt(s.a), "\"" + versionB + "\"");
    auto kept = stagingFolders(apps_);
    ASSERT_EQ(kept.size(), 1u);
    auto previous = apps_ / kept[0] / "Brenlo";
    EXPECT_EQ(CodeSignature::describe(previous), s.before);
    auto uri = GObjectPtr<GFile>::adopt(g_file_new_for_path(previous.c_str()));
    char* text = g_file_get_uri(uri.get());
    EXPECT_EQ(bus_->shown, std::vector<std::string>{text});
    g_free(text);
    auto started = starts();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["version"], versionB);
}

TEST_F(StoreInstallerTest, TheUpdateSheetOfAStandaloneCopyInstallsTheReleaseTheServiceOffers) {
    auto s = standard();
    auto result = throughSheet(s.a, readFile(s.zip));
    EXPECT_EQ(result.status, (ChildProcess::Status{0, false}));
    // Once the install is under way nothing closes the sheet.
    EXPECT_EQ(result.lines, (std::vector<std::string>{StoreUpdateView::preparingText, "quit", StoreUpdateView::showText,
                                                      "Escape kept, close kept, Done kept"}));

    // The worker takes over once the browser has gone.
    EXPECT_TRUE(runUntil([&] { return stagingFolders(apps_).empty() && versionAt(s.a) == "\"" + versionB + "\""; },
                         workerEndMs));
    EXPECT_TRUE(runUntil([&] { return !starts().empty(); }));
    auto started = starts();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["version"], versionB);
    EXPECT_EQ(started[0]["arguments"], json::array());
}

TEST_F(StoreInstallerTest, TheUpdateSheetStopsAtAReleaseSignedWithAnotherKeyAndLeavesTheCopyAlone) {
    auto s = standard();
    // The feed states this very archive's digest: only its signature gives it away.
    auto other = releases_ / "other.key";
    writeFile(other, KeyPair::generate().encodedSecret() + "\n");
    auto zip = releases_ / "other.zip";
    ASSERT_EQ(run({BRENLO_SIGN, "pack", (releases_ / "b" / "Brenlo").string(), zip.string(), "--unchecked", "--key",
                   other.string()}),
              0);
    auto result = throughSheet(s.a, readFile(zip));
    EXPECT_EQ(result.status, (ChildProcess::Status{0, false}));
    EXPECT_EQ(result.lines,
              (std::vector<std::string>{StoreUpdate::authenticityText, "no quit",
                                        std::string(StoreUpdateView::tryAgainText) + ", " + StoreUpdateView::doneText,
                                        "Escape closed"}));
    EXPECT_EQ(CodeSignature::describe(s.a), s.before);
    EXPECT_TRUE(stagingFolders(apps_).empty());
    EXPECT_TRUE(log().empty());
    // What failed its checks is not left where the user could open it by hand.
    EXPECT_TRUE(fs::is_empty(home_ / "Downloads"));
}

TEST_F(StoreInstallerTest, AfterTheSystemRefusesTheReleaseTheSheetOffersNoInstallUntilTheNextCheck) {
    auto a = install(apps_, versionA);
    auto before = CodeSignature::describe(a);
    auto zip = pack(install(releases_ / "b", versionB, json::object(), "development"), "development.zip", true);
    auto result = throughSheet(a, readFile(zip));
    EXPECT_EQ(result.status, (ChildProcess::Status{0, false}));
    // The saved archive passed its own checks: it stays, and can be shown, but installing it again
    // would only be refused again. (What Escape does is left to the other cases: the harness's
    // confirmation, answered without a click, stays open over the sheet.)
    result.lines.resize(3);
    EXPECT_EQ(result.lines,
              (std::vector<std::string>{StoreUpdate::blockedText, "no quit",
                                        std::string(StoreUpdateView::showText) + ", " + StoreUpdateView::doneText}));
    EXPECT_EQ(readFile(home_ / "Downloads" / StoreUpdate::archiveName(versionB)), readFile(zip));
    EXPECT_EQ(CodeSignature::describe(a), before);
    EXPECT_TRUE(stagingFolders(apps_).empty());
}

TEST_F(StoreInstallerTest, TheUpdateSheetOfACopyInAReadOnlyFolderSaysSoAndKeepsTheSavedArchive) {
    auto s = standard();
    fs::permissions(apps_, fs::perms(0555));
    auto result = throughSheet(s.a, readFile(s.zip), true);
    EXPECT_EQ(result.status, (ChildProcess::Status{0, false}));
    // The install can be asked for again, of the archive still saved. What Escape does is left
    // to the other cases: key presses sent to the X server of a run as another user did not
    // reach its window.
    result.lines.resize(3);
    EXPECT_EQ(result.lines,
              (std::vector<std::string>{StoreUpdate::locationText, "no quit",
                                        std::string(StoreUpdateView::installText) + ", " + StoreUpdateView::showText +
                                            ", " + StoreUpdateView::doneText}));
    EXPECT_EQ(readFile(home_ / "Downloads" / StoreUpdate::archiveName(versionB)), readFile(s.zip));
    EXPECT_EQ(CodeSignature::describe(s.a), s.before);
    EXPECT_TRUE(stagingFolders(apps_).empty());
    EXPECT_TRUE(log().empty());
}

}  // namespace

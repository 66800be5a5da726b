#include "tests/support/LockwynStandin.h"

#include <fstream>
#include <sstream>

#include "Brenlo/signing/AppInfo.h"
#include "tests/support/LockwynStandinCodes.h"
#include "tests/support/TestFiles.h"

namespace brenlo::testing {

namespace fs = std::filesystem;

namespace {

// Creates the folder on first use, so writing, removing and reading can come in whatever order a
// test needs.
fs::path state(const fs::path& home) {
    auto folder = home / standin::stateFolder;
    fs::create_directories(folder);
    return folder;
}

// Truncating replaces the old content whole, so a shorter scenario leaves no tail of a longer one
// behind.
void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

fs::path LockwynStandin::currentHome() { return std::getenv("HOME"); }

fs::path LockwynStandin::program() { return BRENLO_LOCKWYN_STANDIN; }

fs::path LockwynStandin::install(const fs::path& folder, const KeyPair& key, const Signing& signing) {
    auto app = folder / "Lockwyn";
    // Removing the old directory matters for more than stale files: copy_file without options
    // fails when its target exists.
    fs::remove_all(app);
    fs::create_directories(app / "bin");
    fs::copy_file(program(), app / "bin" / "lockwyn");
    nlohmann::json info = {{AppInfo::identifierKey, signing.identifier},
                           {AppInfo::shortVersionKey, "1.0"},
                           {AppInfo::versionKey, "1"},
                           {AppInfo::executableKey, "lockwyn"},
                           {AppInfo::lockwynBridgeKey, signing.bridge}};
    write(app / "app.json", info.dump(2));
    // Whatever the umask: nothing writable by others, which no signed copy may be.
    const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    // These come to mode 0755 for the two directories and the program, and 0644 for app.json
    // below.
    for (const auto& path : {app, app / "bin", app / "bin" / "lockwyn"}) fs::permissions(path, executable);
    fs::permissions(app / "app.json",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Signing comes last, once the contents and permissions have their final form.
    sign(app, key, signing);
    return app;
}

void LockwynStandin::sign(const fs::path& app, const KeyPair& key, const Signing& signing) {
    TestSigners::sign(app, key, signing);
}

void LockwynStandin::play(const Scenario& scenario, const fs::path& home) {
    nlohmann::json object = {{"answer", scenario.answer},         {"exit", scenario.exit},
                             {"silent", scenario.silent},         {"hang", scenario.hang},
                             {"closeInput", scenario.closeInput}, {"hold", scenario.hold.string()}};
    write(state(home) / standin::scenarioFile, object.dump());
}

// fs::remove merely returns false for a file that is not there, so resetting twice, or before the
// first run, does no harm.
void LockwynStandin::reset(const fs::path& home) {
    fs::remove(state(home) / standin::scenarioFile);
    fs::remove(state(home) / standin::logFile);
}

// A field that is not set is left out rather than written as null, so a test can also produce
// incomplete answers.
std::string LockwynStandin::Login::text() const {
    nlohmann::json object = nlohmann::json::object();
    if (account) object["account"] = *account;
    if (username) object["username"] = *username;
    if (password) object["password"] = *password;
    if (code) object["code"] = *code;
    if (error) object["error"] = *error;
    if (expiresIn) {
        // Dates on the wire count from 2001-01-01 UTC.
        double unix = std::chrono::duration<double>(now.time_since_epoch()).count();
        // With `now` at Unix time 978307260 and expiresIn 30, this gives 60 + 30 = 90.
        object["expires"] = unix - 978307200.0 + *expiresIn;
    }
    if (choices) object["choices"] = *choices;
    return object.dump();
}

nlohmann::json LockwynStandin::choice(const std::string& id, const std::string& username, const std::string& title,
                                      bool device) {
    return {{"id", id}, {"username", username}, {"title", title}, {"device", device}};
}

void LockwynStandin::release(const fs::path& hold) { write(hold, "go"); }

std::vector<nlohmann::json> LockwynStandin::log(const fs::path& home) {
    std::vector<nlohmann::json> entries;
    std::istringstream lines(readFile(state(home) / standin::logFile));
    for (std::string line; std::getline(lines, line);) {
        // With exceptions turned off, a line that does not parse comes back discarded and is
        // skipped; the other entries still count.
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded()) entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace brenlo::testing

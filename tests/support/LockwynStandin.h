#pragma once

// The stand-in password manager of the tests (tests/support/lockwyn-standin): installs it as a
// signed app directory "Lockwyn/", tells it what to do and reads what it logged.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/signing/KeyPair.h"
#include "tests/support/TestSigners.h"

namespace brenlo::testing {

class LockwynStandin {
public:
    struct Signing : TestSigners::Header {
        // "BrenloLockwynBridge" true in its app.json.
        bool bridge = true;
    };

    struct Scenario {
        Scenario() = default;
        // The usual scenario: what to answer, and how.
        Scenario(std::string answer, int exit = 0, bool silent = false, bool hang = false)
            : answer(std::move(answer)), exit(exit), silent(silent), hang(hang) {}

        std::string answer = R"({"ready":true})";
        int exit = 0;
        // Write no answer.
        bool silent = false;
        // After reading the request, wait for SIGTERM.
        bool hang = false;
        // Close the input without reading it, then wait for SIGTERM.
        bool closeInput = false;
        // After reading the request, wait until this file exists before going on; see `release`.
        std::filesystem::path hold;
    };

    // An answer to a login action, as Lockwyn writes it.
    struct Login {
        std::optional<std::string> account, username, password, code, error;
        // `expires` as seconds after `now`.
        std::optional<double> expiresIn;
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
        // Each {id, username, title, device}.
        std::optional<std::vector<nlohmann::json>> choices;
        std::string text() const;
    };
    // A choice of a `Login`'s list.
    static nlohmann::json choice(const std::string& id, const std::string& username, const std::string& title,
                                 bool device);

    // Lets a stand-in waiting on `hold` go on.
    static void release(const std::filesystem::path& hold);

    // Makes `folder`/Lockwyn afresh: bin/lockwyn (the stand-in program) and app.json, signed by
    // `key` under `signing`. Returns the app directory.
    static std::filesystem::path install(const std::filesystem::path& folder, const KeyPair& key,
                                         const Signing& signing);
    // Signs the app directory `app` again, as it is now.
    static void sign(const std::filesystem::path& app, const KeyPair& key, const Signing& signing);

    // The stand-in keeps its scenario and log below the HOME it is started with: this process's
    // own, unless a test starts the browser with another.
    static std::filesystem::path currentHome();

    // What every stand-in started from now on does.
    static void play(const Scenario& scenario, const std::filesystem::path& home = currentHome());
    // Forgets the scenario (back to answering {"ready":true}) and the log.
    static void reset(const std::filesystem::path& home = currentHome());
    // One entry per event, oldest first.
    static std::vector<nlohmann::json> log(const std::filesystem::path& home = currentHome());

    // The built stand-in program.
    static std::filesystem::path program();
};

}  // namespace brenlo::testing

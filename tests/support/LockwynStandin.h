#pragma once

// The stand-in password manager of the tests (tests/support/lockwyn-standin): installs it as a
// signed app directory "Lockwyn/", tells it what to do and reads what it logged.

#include <filesystem>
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
        std::string answer = R"({"ready":true})";
        int exit = 0;
        // Write no answer.
        bool silent = false;
        // After reading the request, wait for SIGTERM.
        bool hang = false;
    };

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

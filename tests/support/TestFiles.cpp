/*
 * Wraps file reading, error capture and child processes in short calls that return plain values.
 * freshDefaultsFile() needs a current TestHome.
 */
#include "tests/support/TestFiles.h"

#include <fstream>
#include <sstream>

#include "Brenlo/platform/ChildProcess.h"
#include "agentwire/BrenloError.h"
#include "tests/support/TestHome.h"

namespace brenlo::testing {

std::filesystem::path freshDefaultsFile(const std::string& name) {
    auto dir = TestHome::current().root() / "files" / name;
    std::filesystem::create_directories(dir);
    // Clears what an earlier call with the same name may have left; a file that is absent is no
    // error.
    std::filesystem::remove(dir / "defaults.json");
    return dir / "defaults.json";
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string errorMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const BrenloError& error) {
        return error.message;
    }
    return "";
}

int runCommand(const std::vector<std::string>& command) {
    // `command` must not be empty: front() needs the program's path.
    ChildProcess::Launch launch;
    launch.executable = command.front();
    launch.arguments.assign(command.begin() + 1, command.end());
    launch.error = ChildProcess::Stream::inherit;
    return ChildProcess::start(launch)->wait().code;
}

}  // namespace brenlo::testing

#pragma once

// Small file and error helpers shared by tests.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brenlo::testing {

// A defaults file that does not exist yet, in a folder of its own under the test home:
// <home>/files/<name>/defaults.json.
std::filesystem::path freshDefaultsFile(const std::string& name);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The message of the BrenloError `call` throws; empty when it throws none.
std::string errorMessage(const std::function<void()>& call);

// Runs `command` (the program's path first) with the test's standard error and returns its exit
// status.
int runCommand(const std::vector<std::string>& command);

}  // namespace brenlo::testing

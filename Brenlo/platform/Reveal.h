#pragma once

// Shows a file to the user in the desktop's file manager.

#include <filesystem>
#include <functional>

namespace brenlo {

// Asks the file manager to show `file` selected (org.freedesktop.FileManager1); where no file
// manager answers, opens the folder that holds it. Returns at once; failures are quiet. `done`,
// when given, runs on the main context once the request has been delivered or given up on (a
// process that is about to end waits for it).
void reveal(const std::filesystem::path& file, std::function<void()> done = nullptr);

}  // namespace brenlo

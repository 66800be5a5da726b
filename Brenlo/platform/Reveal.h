#pragma once

// Shows a file to the user in the desktop's file manager.

#include <filesystem>

namespace brenlo {

// Asks the file manager to show `file` selected (org.freedesktop.FileManager1); where no file
// manager answers, opens the folder that holds it. Returns at once; failures are quiet.
void reveal(const std::filesystem::path& file);

}  // namespace brenlo

#pragma once

// Where Brenlo keeps its files, after the XDG base directory rules.

#include <filesystem>

namespace brenlo::paths {

// $XDG_CONFIG_HOME/brenlo (the user defaults live here).
std::filesystem::path config();
// $XDG_DATA_HOME/brenlo, the counterpart of Application Support.
std::filesystem::path data();
// $XDG_CACHE_HOME/brenlo.
std::filesystem::path cache();
// The user's download folder, else ~/Downloads.
std::filesystem::path downloads();
// The user's home folder.
std::filesystem::path home();

// Creates `dir` and its parents with mode 0700 where missing; true when it exists afterwards.
bool ensureDirectory(const std::filesystem::path& dir);

}  // namespace brenlo::paths

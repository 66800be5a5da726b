#pragma once

// A release archive of an app directory: a ZIP holding the directory under the top-level folder
// "Brenlo/", entries sorted by path, each with its permission bits, regular files deflated and
// symbolic links kept as links. Its archive comment is left empty for the signature.

#include <filesystem>
#include <string>

namespace brenlo::appArchive {

inline constexpr const char* topFolder = "Brenlo";

// The archive's bytes. Throws PlatformError when the directory cannot be read, and
// std::runtime_error for an entry a release cannot hold (a device, a FIFO, a socket) or when the
// archive cannot be written.
std::string pack(const std::filesystem::path& app);

}  // namespace brenlo::appArchive

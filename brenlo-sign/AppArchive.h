#pragma once

// A release archive of an app directory: a ZIP holding the directory under the top-level folder
// "Brenlo/", entries sorted by path, each with its permission bits, regular files deflated and
// symbolic links kept as links. Its archive comment is left empty for the signature.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenlo::appArchive {

inline constexpr const char* topFolder = "Brenlo";

// The archive's bytes. Throws PlatformError when the directory cannot be read, and
// std::runtime_error for an entry a release cannot hold (a device, a FIFO, a socket) or when the
// archive cannot be written.
std::string pack(const std::filesystem::path& app);

// The content of the regular file `name` in the ZIP `archive`; none when it holds no such entry
// or cannot be read. Entries over 1 MiB are not read.
std::optional<std::string> read(std::string_view archive, const std::string& name);

}  // namespace brenlo::appArchive

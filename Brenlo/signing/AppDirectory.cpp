/*
 * Finds an app directory and reads its description. running() goes from the executable's link
 * through containing() to at(), and a missing, oversized or malformed piece on the way gives none.
 */
#include "Brenlo/signing/AppDirectory.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace brenlo {

std::optional<AppDirectory> AppDirectory::at(const std::filesystem::path& path) {
    std::error_code error;
    auto file = path / infoFile;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    // Checked before the file is read into memory. A failed size query returns the largest value
    // and sets `error`, so it is refused too.
    if (std::filesystem::file_size(file, error) > largestInfo || error) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto info = AppInfo::parse(bytes);
    if (!info) return std::nullopt;
    return AppDirectory{path, std::move(*info)};
}

std::optional<AppDirectory> AppDirectory::running() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    auto folder = containing(executable);
    if (!folder) return std::nullopt;
    return at(*folder);
}

// Works on the text of the path alone: "/a/bin/x" gives "/a", "/a/build/x" none.
std::optional<std::filesystem::path> AppDirectory::containing(const std::filesystem::path& executable) {
    auto bin = executable.parent_path();
    if (bin.filename() != binFolder) return std::nullopt;
    return bin.parent_path();
}

}  // namespace brenlo
